#include "component_fixture.h"
#include "core/errors/user_message.h"
#include "core/state/provider.h"
#include "core/storage/local_store.h"
#include "design/save_file.h"
#include "design/shell_destination.h"
#include "support/run_task.h"

#include <QFile>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <csignal>

using namespace halvo;
using namespace halvo::testing;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A dialog that answers with `path` and remembers what it was asked.
SaveFileDialog scripted(std::optional<QString> path, SaveFileRequest* asked) {
    return [path, asked](QWidget*, SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
        *asked = request;
        co_return path;
    };
}

// Files may grow to `bytes` while it lives (EFBIG past it instead of SIGXFSZ).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _handler);
    }

  private:
    rlimit _saved{};
    void (*_handler)(int) = nullptr;
};

}  // namespace

TEST(SaveFile, WritesTheBytesWhereTheUserChose) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hosts.txt"));
    SaveFileRequest asked;
    const auto saved = test::runTask(saveFile(nullptr, QStringLiteral("hosts.txt"), QByteArray("Host a\n"),
                                              dir.path(), scripted(path, &asked)));
    EXPECT_EQ(saved, std::optional<QString>(path));
    EXPECT_EQ(readAll(path), QByteArray("Host a\n"));
    EXPECT_EQ(asked.suggestedName, QStringLiteral("hosts.txt"));
    EXPECT_EQ(asked.initialDirectory, dir.path());
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Export"));

    // Saving again replaces the whole content, a shorter one too.
    test::runTask(
        saveFile(nullptr, QStringLiteral("hosts.txt"), QByteArray("B"), {}, scripted(path, &asked)));
    EXPECT_EQ(readAll(path), QByteArray("B"));
}

TEST(SaveFile, CancellingWritesNothing) {
    QTemporaryDir dir;
    SaveFileRequest asked;
    const auto saved = test::runTask(
        saveFile(nullptr, QStringLiteral("x.cast"), QByteArray("data"), {}, scripted(std::nullopt, &asked)));
    EXPECT_EQ(saved, std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(SaveFile, AFailedWriteLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.halvobackup"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old backup");
    }
    SaveFileRequest asked;
    const QByteArray big(256 * 1024, 'x');
    std::exception_ptr error;
    {
        // The disk "fills up" part-way through the new content.
        FileSizeLimit limit(64 * 1024);
        try {
            test::runTask(
                saveFile(nullptr, QStringLiteral("backup.halvobackup"), big, {}, scripted(path, &asked)));
        } catch (...) {
            error = std::current_exception();
        }
    }
    ASSERT_TRUE(error);
    QString sentence;
    try {
        std::rethrow_exception(error);
    } catch (const StorageFailure& failure) {
        sentence = failure.message();
        EXPECT_TRUE(failure.detail().contains(QStringLiteral("backup.halvobackup")));
    }
    // The form says what went wrong in the store's own words.
    EXPECT_FALSE(sentence.isEmpty());
    EXPECT_EQ(userMessageFor(error), sentence);
    EXPECT_EQ(readAll(path), QByteArray("the old backup"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.halvobackup"});

    // A folder that does not exist fails too, and creates nothing.
    const QString nowhere = dir.filePath(QStringLiteral("missing/out.txt"));
    EXPECT_THROW(
        test::runTask(saveFile(nullptr, QStringLiteral("out.txt"), "x", {}, scripted(nowhere, &asked))),
        StorageFailure);
}

TEST(SavedMessage, NamesTheLastComponent) {
    EXPECT_EQ(savedMessage(std::nullopt), std::nullopt);
    EXPECT_EQ(savedMessage(QString()), std::nullopt);
    EXPECT_EQ(savedMessage(QStringLiteral("/home/me/exports/hosts.txt")), QStringLiteral("Saved hosts.txt"));
    EXPECT_EQ(savedMessage(QStringLiteral("relative.cast")), QStringLiteral("Saved relative.cast"));
#ifdef Q_OS_WIN
    EXPECT_EQ(savedMessage(QStringLiteral("C:\\Data\\hosts.txt")), QStringLiteral("Saved hosts.txt"));
#endif
}

TEST(ShellDestination, LabelsIconsAndTheHolder) {
    const std::pair<ShellDestination, const char*> labels[] = {{ShellDestination::hosts, "Hosts"},
                                                               {ShellDestination::sessions, "Sessions"},
                                                               {ShellDestination::vault, "Vault"},
                                                               {ShellDestination::settings, "Settings"}};
    QRawFont font(Icons::fontPath(), 24);
    ASSERT_TRUE(font.isValid());
    for (auto [destination, label] : labels) {
        EXPECT_EQ(labelOf(destination), QString::fromLatin1(label));
        for (bool selected : {false, true}) {
            const Icon icon = iconOf(destination, selected);
            EXPECT_FALSE(icon.isNull()) << label;
            EXPECT_TRUE(font.supportsCharacter(uint(icon.code))) << icon.name;
        }
    }
    EXPECT_EQ(iconOf(ShellDestination::vault, true), Icons::lock);
    EXPECT_NE(iconOf(ShellDestination::vault, false), Icons::lock);
    EXPECT_EQ(iconOf(ShellDestination::settings, true), Icons::settings);

    // Created on first read with hosts, shared by every reader of the container, and a
    // fresh container (a restart) starts on hosts again.
    {
        ProviderContainer container;
        ShellDestinationHolder& holder = container.read(shellDestinationProvider);
        EXPECT_EQ(holder.value(), ShellDestination::hosts);
        QSignalSpy changed(&holder, &Notifier::changed);
        container.read(shellDestinationProvider).set(ShellDestination::sessions);
        EXPECT_EQ(holder.value(), ShellDestination::sessions);
        holder.set(ShellDestination::sessions);
        EXPECT_EQ(changed.size(), 1);
    }
    ProviderContainer restarted;
    EXPECT_EQ(restarted.read(shellDestinationProvider).value(), ShellDestination::hosts);
}
