/*
 * Tests helpers shared by screens: saveFile writing bytes where a fake file dialog says,
 * savedMessage's text, and the shell destination's labels, icons and provider-held current value.
 * The save tests run the coroutine to its end with runTask and read the file back. The failure
 * case lowers the process file-size limit, so the write fails part-way through. It then checks the
 * thrown StorageFailure, that the old file is kept, and that no temporary file is left. The
 * destination test checks that the icons are in the icon font, differ between selected and not,
 * and paint visible ink, and it saves a sheet of them as a screenshot.
 */
#include "component_fixture.h"
#include "core/errors/user_message.h"
#include "core/state/provider.h"
#include "core/storage/local_store.h"
#include "design/save_file.h"
#include "design/shell_destination.h"
#include "support/platform/fake_platform.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <csignal>

using namespace halvo;
using namespace halvo::testing;

namespace {

// Returns "<missing>" when the file cannot be opened, so a comparison fails with readable output
// instead of matching empty content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Files may grow to `bytes` while it lives (EFBIG past it instead of SIGXFSZ).
class FileSizeLimit {
  public:
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process. Only the soft limit changes, so the saved limits can be put back later.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so no write can trip the old signal behaviour
    // while the lowered limit is still in place.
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
    test::FakeFileDialogs dialogs;
    // The fake dialog hands out one answer per save, in order, and this test saves twice.
    dialogs.answers = {path, path};
    const auto saved = test::runTask(
        saveFile(dialogs, nullptr, QStringLiteral("hosts.txt"), QByteArray("Host a\n"), dir.path()));
    EXPECT_EQ(saved, std::optional<QString>(path));
    EXPECT_EQ(readAll(path), QByteArray("Host a\n"));
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const SaveFileRequest& asked = dialogs.saveRequests.front();
    EXPECT_EQ(asked.suggestedName, QStringLiteral("hosts.txt"));
    EXPECT_EQ(asked.initialDirectory, dir.path());
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Export"));

    // Saving again replaces the whole content, a shorter one too.
    test::runTask(saveFile(dialogs, nullptr, QStringLiteral("hosts.txt"), QByteArray("B")));
    EXPECT_EQ(readAll(path), QByteArray("B"));
}

TEST(SaveFile, CancellingWritesNothing) {
    QTemporaryDir dir;
    test::FakeFileDialogs dialogs;
    // An empty answer stands for the user cancelling the dialog.
    dialogs.answers = {std::nullopt};
    const auto saved =
        test::runTask(saveFile(dialogs, nullptr, QStringLiteral("x.cast"), QByteArray("data")));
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
    test::FakeFileDialogs dialogs;
    // 256 KiB against the 64 KiB limit, so the write fails a quarter of the way through.
    const QByteArray big(256 * 1024, 'x');
    std::exception_ptr error;
    {
        // The disk "fills up" part-way through the new content.
        FileSizeLimit limit(64 * 1024);
        // The limit is lifted when this block ends, before any assertion runs.
        try {
            dialogs.answers = {path};
            test::runTask(saveFile(dialogs, nullptr, QStringLiteral("backup.halvobackup"), big));
        } catch (...) {
            error = std::current_exception();
        }
    }
    ASSERT_TRUE(error);
    QString sentence;
    // An exception of any type other than StorageFailure escapes this catch and fails the test.
    try {
        std::rethrow_exception(error);
    } catch (const StorageFailure& failure) {
        sentence = failure.message();
        EXPECT_TRUE(failure.detail().contains(QStringLiteral("backup.halvobackup")));
    }
    // The form says what went wrong in the store's own words.
    EXPECT_FALSE(sentence.isEmpty());
    // userMessageFor gives the same sentence from the exception pointer that the failure itself
    // carries.
    EXPECT_EQ(userMessageFor(error), sentence);
    EXPECT_EQ(readAll(path), QByteArray("the old backup"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.halvobackup"});

    // A folder that does not exist fails too, and creates nothing.
    const QString nowhere = dir.filePath(QStringLiteral("missing/out.txt"));
    dialogs.answers = {nowhere};
    EXPECT_THROW(test::runTask(saveFile(dialogs, nullptr, QStringLiteral("out.txt"), "x")), StorageFailure);
}

// An absent or empty path gives no message; otherwise the text is "Saved " followed by the last
// path component, and backslash paths are checked only on Windows.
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
    // Each destination's icon code must be a character in the icon font loaded from
    // Icons::fontPath().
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
    // Every destination looks different selected and not: the same ink, another shape.
    QImage sheet(4 * 40, 2 * 40, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    int column = 0;
    for (auto [destination, label] : labels) {
        {
            // The painter is scoped, so it has finished before the sheet is saved.
            QPainter p(&sheet);
            for (bool selected : {false, true})
                paintDestinationIcon(p, QRectF(column * 40 + 4, selected * 40 + 4, 32, 32), destination,
                                     selected, 32, Qt::black);
        }
        ++column;
        // Each destination is painted at 22 px into a 24x24 image in both states; the two images
        // must differ, and each must have more than 20 pixels darker than gray 128.
        QImage shapes[2];
        for (bool selected : {false, true}) {
            QImage& image = shapes[selected];
            image = QImage(24, 24, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            paintDestinationIcon(p, QRectF(0, 0, 24, 24), destination, selected, 22, Qt::black);
        }
        EXPECT_NE(shapes[0], shapes[1]) << label;
        for (const QImage& shape : shapes) {
            int inked = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) inked += qGray(shape.pixel(x, y)) < 128;
            EXPECT_GT(inked, 20) << label << ": the icon shows";
        }
    }
    EXPECT_TRUE(halvo::test::saveShot(sheet, QStringLiteral("design"), QStringLiteral("destination-icons")));

    // Created on first read with hosts, shared by every reader of the container, and a
    // fresh container (a restart) starts on hosts again.
    {
        ProviderContainer container;
        ShellDestinationHolder& holder = container.read(shellDestinationProvider);
        EXPECT_EQ(holder.value(), ShellDestination::hosts);
        // The spy counts changes on the holder shared by every read of the provider.
        QSignalSpy changed(&holder, &Notifier::changed);
        container.read(shellDestinationProvider).set(ShellDestination::sessions);
        EXPECT_EQ(holder.value(), ShellDestination::sessions);
        // Setting the value it already holds emits no signal, so the count stays at one.
        holder.set(ShellDestination::sessions);
        EXPECT_EQ(changed.size(), 1);
    }
    // A new container starts on hosts again.
    ProviderContainer restarted;
    EXPECT_EQ(restarted.read(shellDestinationProvider).value(), ShellDestination::hosts);
}
