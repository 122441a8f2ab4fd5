// Two copies of the real program on one data folder: the second says that Halvo is already
// running and leaves the folder as it was; once the first has ended, however it ended, the
// next start opens as usual.
#include "support/die_with_parent.h"
#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString kAlreadyRunning = QStringLiteral(
    "Halvo is already running on this device. Switch to its window, or close it and try again.");

// One run of the program on the offscreen platform, with HOME in `home`; its first painted
// views are logged to `frames`.
struct Copy {
    Copy(const QString& home, const QString& frames) : frames(frames) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* drop : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HALVO_TEST"})
            env.remove(QString::fromLatin1(drop));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), KeyringEnvironment::session()->busAddress());
        env.insert(QStringLiteral("HALVO_FIRST_FRAME_LOG"), frames);
        process.setProcessEnvironment(env);
        process.setChildProcessModifier(dieWithParent);
        process.start(QStringLiteral(HALVO_BINARY), {});
    }
    ~Copy() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }
    // Whether the view of that name has painted.
    bool painted(const char* view) const {
        QFile log(frames);
        if (!log.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.startsWith(QByteArray(view) + ' ')) return true;
        return false;
    }
    QString errors() {
        said += process.readAllStandardError();
        return QString::fromUtf8(said);
    }

    QString frames;
    QProcess process;
    QByteArray said;
};

// Every file in the folder with its size, time and content.
QStringList snapshot(const QString& folder) {
    QStringList files;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile f(info.filePath());
        f.open(QIODevice::ReadOnly);
        files << QStringLiteral("%1 %2 %3 %4")
                     .arg(info.fileName())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(
                         QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    return files;
}

TEST(SecondCopy, SaysHalvoIsRunningTouchesNothingAndTheNextStartAfterTheFirstEndsOpens) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = QDir(home.path()).filePath(QStringLiteral(".local/share/Halvo Labs/Halvo"));
    const QString frames = QDir(home.path()).filePath(QStringLiteral("frames-%1.log"));

    auto first = std::make_unique<Copy>(home.path(), frames.arg(1));
    ASSERT_TRUE(waitUntil([&] { return first->painted("signed-out"); }, 60s))
        << first->errors().toStdString();

    // What a start that reached the folder would change: teams.json goes at every start, and
    // settings.json is read, and kept aside when unreadable.
    {
        QFile teams(QDir(folder).filePath(QStringLiteral("teams.json")));
        ASSERT_TRUE(teams.open(QIODevice::WriteOnly));
        QFile settings(QDir(folder).filePath(QStringLiteral("settings.json")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{\"theme_mode\":");
    }
    const QStringList before = snapshot(folder);

    Copy second(home.path(), frames.arg(2));
    ASSERT_TRUE(waitUntil([&] { return second.painted("start-failed"); }, 60s))
        << second.errors().toStdString();
    EXPECT_TRUE(second.errors().contains(kAlreadyRunning)) << second.errors().toStdString();
    EXPECT_EQ(second.process.state(), QProcess::Running) << "the second copy did not stay to say so";
    EXPECT_FALSE(second.painted("signed-out"));
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(first->process.state(), QProcess::Running);

    // The first copy ends without a chance to clean up: the system lets go of its lock.
    first->process.kill();
    ASSERT_TRUE(first->process.waitForFinished(10'000));
    first.reset();
    Copy third(home.path(), frames.arg(3));
    EXPECT_TRUE(waitUntil([&] { return third.painted("signed-out"); }, 60s)) << third.errors().toStdString();
    EXPECT_FALSE(third.painted("start-failed"));
}

}  // namespace
