#include "core/storage/data_folder_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(DataFolderLock, OneHolderAtATimeAndLeftoversOfAnEndedWriteGo) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("data/Halvo"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);
    const QString target = tmp.filePath(QStringLiteral("elsewhere"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    for (const char* name :
         {"vault.json.3f2a9c01d4e5b677.tmp", "settings.json.tmp", "notes.tmp", "vault.json"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("account.json.tmp"))));

    DataFolderLock::Outcome outcome{};
    auto held = DataFolderLock::take(folder, outcome);
    ASSERT_TRUE(held);
    EXPECT_EQ(outcome, DataFolderLock::Outcome::held);
    // What a write left when its process ended goes; the link itself, not what it points at.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("halvo.lock"), QStringLiteral("notes.tmp"),
                           QStringLiteral("vault.json")}));
    QFile original(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("precious"));

    // Another holder (here another open of the lock file) is refused while the first lives.
    EXPECT_FALSE(DataFolderLock::take(folder, outcome));
    EXPECT_EQ(outcome, DataFolderLock::Outcome::taken);
    held.reset();
    EXPECT_TRUE(DataFolderLock::take(folder, outcome));
    EXPECT_EQ(outcome, DataFolderLock::Outcome::held);

    // A folder that cannot be made has no lock; the start says what is wrong with it.
    QFile blocker(tmp.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_FALSE(DataFolderLock::take(tmp.filePath(QStringLiteral("blocker/inner")), outcome));
    EXPECT_EQ(outcome, DataFolderLock::Outcome::unusable);
}

}  // namespace
}  // namespace halvo
