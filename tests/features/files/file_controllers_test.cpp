// The files workspace without its widgets: a pane's controller over this device and over a
// host's SFTP (listing, names, changes), and the transfer controller between them against
// the real sshd (the question before replacing, progress, what each ending tells, saving
// to the device, a controller gone while its question was open).
#include "core/async/async.h"
#include "core/files/local_file_source.h"
#include "core/files/sftp_file_source.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_service.h"
#include "features/files/file_pane_controller.h"
#include "features/files/transfer_controller.h"
#include "files_sshd.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo::test::file_controllers {
namespace {

// Runs the task to its end and returns the FileOpFailure message it threw, or an empty string if
// it finished without throwing; any other exception passes through to the test.
QString failureOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const FileOpFailure& failure) {
        return failure.message();
    }
    return {};
}

// This device's side and a host's, on folders of this machine that the sshd's user may write.
struct Sides {
    // The folders are declared first, so they exist when the constructor body runs and are removed
    // last, after the connection and sources have been destroyed.
    QTemporaryDir localRoot, remoteRoot;
    QString localHome, remote;
    std::unique_ptr<SshConnection> connection;
    std::shared_ptr<FileSource> local, host;

    Sides() {
        localHome = localRoot.filePath("home");
        QDir().mkpath(localHome);
        // HOME is pointed at an empty folder inside localRoot, so anything in this process that
        // reads HOME sees that folder.
        qputenv("HOME", localHome.toUtf8());
        QFile::setPermissions(remoteRoot.path(), QFile::Permissions(0x7777));
        remote = remoteRoot.path();
        connection = connectToFilesSshd();
        local = std::make_shared<LocalFileSource>();
        // "web-1" is the host name that the controllers' sentences use, as the delete and replace
        // messages below show.
        host = std::make_shared<SftpFileSource>(runTask(connection->sftp()), "web-1");
    }
};

// Names are returned in the pane's own order, so the comparisons below also check sorting.
QStringList namesOf(const FilePaneController& pane) {
    QStringList out;
    for (const FileEntry& e : pane.state().entries) out << e.name;
    return out;
}

// Returns false if loading is still set after 20 seconds, and the callers assert on that.
bool settled(const FilePaneController& pane) {
    return waitUntil([&] { return !pane.state().loading; }, std::chrono::seconds(20));
}

// On a miss it records a failure and returns a static empty entry, so the caller still gets a
// valid reference and the test can go on.
const FileEntry& entryNamed(const FilePaneController& pane, const QString& name) {
    for (const FileEntry& e : pane.state().entries)
        if (e.name == name) return e;
    static const FileEntry none;
    ADD_FAILURE() << "no entry " << name.toStdString();
    return none;
}

}  // namespace

TEST(FilePaneController, ListsTheNewestFolderAndKeepsTheLastOneOnAFailure) {
    Sides sides;
    FilePaneController pane(sides.host);
    // Before any listing there is no current folder, so there is no parent either.
    EXPECT_FALSE(pane.parentFolder());
    int listings = 0;
    QObject::connect(&pane, &FilePaneController::listed, [&] { ++listings; });
    pane.start();
    ASSERT_TRUE(settled(pane));
    EXPECT_FALSE(pane.state().error);
    EXPECT_TRUE(pane.state().currentFolder.startsWith("/"));
    // listed counts only listings that were shown.
    EXPECT_EQ(listings, 1);

    const QString work = sides.remote + "/work";
    QDir(work).mkpath("Docs");
    writeSharedFile(work + "/b.txt", "b");
    writeSharedFile(work + "/A.txt", "a");
    // Two listings under way at once: only the second is shown.
    pane.load(sides.remote);
    // The first load is overtaken. Only the work folder is shown, and listed goes from 1 to 2, so
    // the overtaken listing emitted nothing.
    pane.load(work);
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(pane.state().currentFolder, work);
    // ".." comes first, then folders, then files.
    EXPECT_EQ(namesOf(pane), QStringList({"..", "Docs", "A.txt", "b.txt"}));
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(pane.parentFolder(), sides.remote);

    // A failed load keeps the last folder and entries and sets error; listed is not emitted, so
    // the count stays 2 until refresh makes it 3.
    pane.load(work + "/gone");
    ASSERT_TRUE(settled(pane));
    EXPECT_TRUE(pane.state().error);
    EXPECT_EQ(pane.state().currentFolder, work);
    EXPECT_EQ(namesOf(pane), QStringList({"..", "Docs", "A.txt", "b.txt"}));
    pane.refresh();
    ASSERT_TRUE(settled(pane));
    EXPECT_FALSE(pane.state().error);
    EXPECT_EQ(listings, 3);
}

TEST(FilePaneController, ChangesTheHostsFolderAndSaysWhyOne) {
    Sides sides;
    writeSharedFile(sides.remote + "/notes.md", "n");
    QDir(sides.remote).mkpath("full/inner");
    FilePaneController pane(sides.host);
    pane.load(sides.remote);
    ASSERT_TRUE(settled(pane));

    // What the name form refuses before it closes.
    const NameCheck check = pane.nameCheck("notes.md");
    const std::pair<QString, bool> names[] = {
        {"notes.md", true}, {"fresh.md", true}, {"full", false}, {"a/b", false}, {"..", false}};
    for (const auto& [name, allowed] : names)
        EXPECT_EQ(!check(name).has_value(), allowed) << name.toStdString();
    // A check built with no current name refuses an existing name, using the same message as
    // nameTakenFailure.
    EXPECT_EQ(pane.nameCheck()("notes.md").value_or(""), nameTakenFailure("notes.md").message());

    // Blank answers and the same name change nothing and list nothing again.
    int listings = 0;
    QObject::connect(&pane, &FilePaneController::listingStarted, [&] { ++listings; });
    // Blank answers and " notes.md " compare equal to nothing or to the current name after
    // trimming, so none of them starts a listing.
    for (const QString& answer : {QString(), QStringLiteral("   "), QStringLiteral(" notes.md ")})
        runTask(pane.rename(entryNamed(pane, "notes.md"), answer));
    runTask(pane.makeFolder("  "));
    EXPECT_EQ(listings, 0);

    // The padded name is trimmed, and notes.md is stored as renamed.md.
    runTask(pane.rename(entryNamed(pane, "notes.md"), "  renamed.md "));
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(namesOf(pane), QStringList({"..", "full", "renamed.md"}));
    runTask(pane.makeFolder("made"));
    ASSERT_TRUE(settled(pane));
    EXPECT_TRUE(QFileInfo(sides.remote + "/made").isDir());
    runTask(pane.remove(entryNamed(pane, "renamed.md")));
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(namesOf(pane), QStringList({"..", "full", "made"}));

    // A folder with something in it stays, and the sentence says why.
    const QString why = failureOf(pane.remove(entryNamed(pane, "full")));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo(sides.remote + "/full/inner").isDir());
    // The count is 3 for rename, makeFolder and the first remove; the refused remove of a
    // non-empty folder started no listing.
    EXPECT_EQ(listings, 3);
}

TEST(FilePaneController, TakesOtherSidesFilesAndAsksBeforeDeleting) {
    Sides sides;
    FilePaneController local(sides.local), host(sides.host);
    const FileEntry file{.name = "a.txt", .path = "/x/a.txt", .size = 1};
    const FileEntry parent{.name = "..", .path = "/", .isDir = true};
    // A pane accepts only a real entry from the other source. An entry from its own source, the
    // ".." entry and one with no source are all refused.
    EXPECT_TRUE(local.accepts({sides.host, file}));
    EXPECT_FALSE(local.accepts({sides.local, file}));
    EXPECT_FALSE(local.accepts({sides.host, parent}));
    EXPECT_FALSE(local.accepts({nullptr, file}));

    const FileEntry folder{.name = "logs", .path = "/x/logs", .isDir = true};
    struct Case {
        const FilePaneController& pane;
        FileEntry entry;
        QString message;
    } cases[] = {
        {local, file, "The file is removed from this device. This cannot be undone."},
        {host, folder,
         "The folder is removed from web-1. This cannot be undone, and it only works when the folder is "
         "empty."},
    };
    for (const Case& c : cases) {
        const DeleteQuestion q = c.pane.deleteQuestion(c.entry);
        EXPECT_EQ(q.title, "Delete " + c.entry.name + "?");
        EXPECT_EQ(q.message, c.message);
        EXPECT_EQ(q.confirmLabel, "Delete");
    }

    int changes = 0;
    QObject::connect(&local, &FilePaneController::changed, [&] { ++changes; });
    local.setDesktopDragOver(true);
    local.setDesktopDragOver(true);
    EXPECT_TRUE(local.state().desktopDragOver);
    local.setDesktopDragOver(false);
    // Two calls with true and one with false emit changed twice, so setting the same value again
    // emits nothing.
    EXPECT_EQ(changes, 2);
}

namespace {

// The screen's side of a transfer, scripted: answers, a desktop that takes files or not, a
// save dialog, and every note told (kept after the controller has gone).
struct ScriptedPrompts : TransferPrompts {
    struct Question {
        QString title, message, confirmLabel;
    };
    std::vector<Question> questions;
    bool replace = true;
    // Set: the next question waits for this answer.
    std::shared_ptr<QPromise<bool>> pending;
    bool shares = true;
    QStringList shared;
    std::optional<QString> savePath;
    // teller() captures this shared_ptr by value, so a note told after the controller is gone
    // still lands in a vector the test can read.
    std::shared_ptr<std::vector<TransferNote>> notes = std::make_shared<std::vector<TransferNote>>();

    QCoro::Task<bool> confirmReplace(QString title, QString message, QString confirmLabel) override {
        questions.push_back({title, message, confirmLabel});
        // With pending set, the answer comes from the promise, which the test resolves with
        // addResult and finish.
        if (pending) return awaitFuture(pending->future());
        return answerAtOnce(replace);
    }
    QCoro::Task<std::optional<QString>> chooseSavePath(QString) override { return chosenAtOnce(savePath); }
    bool share(const QString& path) override {
        shared << path;
        return shares;
    }
    TransferTell teller() override {
        return [notes = notes](TransferNote note) { notes->push_back(std::move(note)); };
    }
    QStringList texts() const {
        QStringList out;
        for (const TransferNote& n : *notes) out << n.text;
        return out;
    }

    // Wraps a plain value in a Task that completes without suspending.
    static QCoro::Task<bool> answerAtOnce(bool answer) { co_return answer; }
    static QCoro::Task<std::optional<QString>> chosenAtOnce(std::optional<QString> path) { co_return path; }
};

struct TransferFixture {
    Sides sides;
    ScriptedPrompts prompts;
    // The controller is held by unique_ptr so that a test can destroy it mid-run; it is declared
    // after sides and prompts because it is built from them.
    std::unique_ptr<TransferController> transfers =
        std::make_unique<TransferController>(sides.local, sides.host, prompts);

    FileEntry localFile(const QString& name, const QByteArray& bytes) {
        const QString path = sides.localHome + "/" + name;
        writeSharedFile(path, bytes);
        // The entry is read back from disk, so it carries the file's real details.
        return *LocalFileSource::entryOf(path);
    }
    FileEntry remoteFile(const QString& name, const QByteArray& bytes) {
        writeSharedFile(sides.remote + "/" + name, bytes);
        // The entry comes from an SFTP listing, so it is exactly what the host reports.
        for (const FileEntry& e : runTask(sides.host->list(sides.remote)))
            if (e.name == name) return e;
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return {};
    }
};

}  // namespace

TEST(TransferController, CopiesBothWaysWithProgressAndTellsWhichSideChanged) {
    TransferFixture f;
    // 3 * 1024 * 1024 + 17 is 3145745 bytes; the first record's total and the last record's done
    // must both equal it.
    const QByteArray big(3 * 1024 * 1024 + 17, 'u');
    std::vector<TransferRecord> records;
    QObject::connect(f.transfers.get(), &TransferController::transferChanged, [&] {
        // The signal also fires when a transfer ends, and transfer() is empty then, so only live
        // snapshots are recorded.
        if (f.transfers->transfer()) records.push_back(*f.transfers->transfer());
    });

    EXPECT_TRUE(
        runTask(f.transfers->run({f.sides.local, f.localFile("up.bin", big)}, f.sides.host, f.sides.remote)));
    EXPECT_EQ(readFileOrMissing(f.sides.remote + "/up.bin"), big);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().label, "Uploading up.bin");
    EXPECT_EQ(records.front().total, big.size());
    EXPECT_EQ(records.back().done, big.size());
    EXPECT_FALSE(f.transfers->transfer());

    EXPECT_TRUE(runTask(f.transfers->run({f.sides.host, f.remoteFile("down.txt", "down")}, f.sides.local,
                                         f.sides.localHome)));
    EXPECT_EQ(readFileOrMissing(f.sides.localHome + "/down.txt"), "down");
    EXPECT_EQ(records.back().label, "Downloading down.txt");
    // The fourth argument replaces the note's default text.
    EXPECT_TRUE(runTask(f.transfers->run({f.sides.host, f.remoteFile("c.txt", "c")}, f.sides.local,
                                         f.sides.localHome, QStringLiteral("Done with c.txt"))));

    ASSERT_EQ(f.prompts.notes->size(), 3u);
    EXPECT_EQ(f.prompts.texts(), QStringList({"Uploaded up.bin", "Saved down.txt", "Done with c.txt"}));
    // changed names the side that received the file: the host after an upload and the device after
    // a download.
    EXPECT_EQ((*f.prompts.notes)[0].changed, f.sides.host);
    EXPECT_EQ((*f.prompts.notes)[1].changed, f.sides.local);
    for (const TransferNote& n : *f.prompts.notes) EXPECT_EQ(n.kind, TransferNote::Kind::done);
    EXPECT_TRUE(f.prompts.questions.empty());
}

TEST(TransferController, ReplacesAnExistingFileOnlyWhenTheAnswerIsYes) {
    TransferFixture f;
    const FileEntry entry = f.localFile("same.txt", "new");
    writeSharedFile(f.sides.remote + "/same.txt", "old");

    f.prompts.replace = false;
    EXPECT_FALSE(runTask(f.transfers->run({f.sides.local, entry}, f.sides.host, f.sides.remote)));
    EXPECT_EQ(readFileOrMissing(f.sides.remote + "/same.txt"), "old");
    EXPECT_TRUE(f.prompts.notes->empty());
    ASSERT_EQ(f.prompts.questions.size(), 1u);
    EXPECT_EQ(f.prompts.questions[0].title, "Replace same.txt?");
    EXPECT_EQ(f.prompts.questions[0].message,
              "There is already a file named same.txt on web-1. Replacing it overwrites that file.");
    EXPECT_EQ(f.prompts.questions[0].confirmLabel, "Replace");

    f.prompts.replace = true;
    EXPECT_TRUE(runTask(f.transfers->run({f.sides.local, entry}, f.sides.host, f.sides.remote)));
    EXPECT_EQ(readFileOrMissing(f.sides.remote + "/same.txt"), "new");
    EXPECT_EQ(f.prompts.texts(), QStringList({"Uploaded same.txt"}));
}

TEST(TransferController, RefusesWhatCannotTravelAndSaysWhatDidNotArrive) {
    TransferFixture f;
    const FileEntry itself = f.localFile("self.txt", "keep");
    struct Case {
        const char* name;
        FileDrag drag;
        std::shared_ptr<FileSource> target;
        QString folder;
        QStringList told;
        TransferNote::Kind kind;
    } cases[] = {
        {"a name that leaves the folder",
         {f.sides.host, {.name = "../escape", .path = f.sides.remote + "/x"}},
         f.sides.local,
         f.sides.localHome,
         {"That file's name cannot be used here."},
         TransferNote::Kind::failed},
        {"a file onto itself",
         {f.sides.local, itself},
         f.sides.local,
         f.sides.localHome,
         {},
         TransferNote::Kind::done},
        {"a file gone from the host",
         {f.sides.host, {.name = "gone.txt", .path = f.sides.remote + "/gone.txt"}},
         f.sides.local,
         f.sides.localHome,
         {"The download of gone.txt did not finish. "},
         TransferNote::Kind::unfinished},
    };
    // Each case returns false, and any note has no changed side. A name with ".." is refused, a
    // file copied onto itself says nothing, and a missing host file gives an unfinished note, of
    // which only the start is compared.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.prompts.notes->clear();
        EXPECT_FALSE(runTask(f.transfers->run(c.drag, c.target, c.folder)));
        ASSERT_EQ(f.prompts.notes->size(), size_t(c.told.size()));
        if (!c.told.isEmpty()) {
            EXPECT_TRUE(f.prompts.notes->front().text.startsWith(c.told.front()))
                << f.prompts.notes->front().text.toStdString();
            EXPECT_EQ(f.prompts.notes->front().kind, c.kind);
            EXPECT_FALSE(f.prompts.notes->front().changed);
        }
        EXPECT_FALSE(f.transfers->transfer());
    }
    // The self-copy left the file intact, and the failed download left nothing behind.
    EXPECT_EQ(readFileOrMissing(f.sides.localHome + "/self.txt"), "keep");
    EXPECT_FALSE(QFileInfo::exists(f.sides.localHome + "/gone.txt"));
}

TEST(TransferController, CopiesDroppedFilesInOrderAndSkipsTheRest) {
    TransferFixture f;
    QTemporaryDir desktop;
    writeSharedFile(desktop.filePath("one.txt"), "1");
    writeSharedFile(desktop.filePath("two.txt"), "2");
    QDir(desktop.path()).mkdir("folder");
    // The folder and the missing path are skipped without a note, and the two files are copied in
    // the order given: two.txt, then one.txt.
    runTask(f.transfers->copyLocalPaths({desktop.filePath("folder"), desktop.filePath("two.txt"),
                                         desktop.filePath("missing"), desktop.filePath("one.txt")},
                                        f.sides.host, f.sides.remote));
    EXPECT_EQ(f.prompts.texts(), QStringList({"Uploaded two.txt", "Uploaded one.txt"}));
    EXPECT_EQ(readFileOrMissing(f.sides.remote + "/one.txt"), "1");
    EXPECT_FALSE(QFileInfo::exists(f.sides.remote + "/folder"));
}

TEST(TransferController, SavesToTheDeviceThroughTheDesktopOrTheSaveDialog) {
    TransferFixture f;
    const FileEntry report = f.remoteFile("report.txt", "rows");

    runTask(f.transfers->saveToDevice(report));
    ASSERT_EQ(f.prompts.shared.size(), 1);
    const QString privateCopy = f.prompts.shared.front();
    EXPECT_EQ(readFileOrMissing(privateCopy), "rows");
    // The copy's folder has no group or other read or execute bit.
    EXPECT_FALSE(QFileInfo(QFileInfo(privateCopy).path())
                     .permissions()
                     .testAnyFlags(QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther))
        << "open to others";
    EXPECT_EQ(f.prompts.texts(), QStringList({"Downloaded report.txt"}));

    // Nothing takes it: kept where the person chooses, and the private copy goes.
    f.prompts.shares = false;
    f.prompts.notes->clear();
    QTemporaryDir chosen;
    f.prompts.savePath = chosen.filePath("kept.txt");
    runTask(f.transfers->saveToDevice(report));
    EXPECT_EQ(readFileOrMissing(chosen.filePath("kept.txt")), "rows");
    EXPECT_FALSE(QFileInfo::exists(privateCopy));
    EXPECT_EQ(f.prompts.texts(), QStringList({"Saved report.txt"}));

    // Cancelled: nothing kept, nothing said.
    f.prompts.notes->clear();
    // No save path stands for a cancelled dialog.
    f.prompts.savePath.reset();
    runTask(f.transfers->saveToDevice(report));
    EXPECT_FALSE(QFileInfo::exists(privateCopy));
    EXPECT_TRUE(f.prompts.notes->empty());

    // A failed download shares nothing.
    f.prompts.shares = true;
    f.prompts.shared.clear();
    // A missing remote file gives one unfinished note, and share is never called.
    runTask(f.transfers->saveToDevice({.name = "gone", .path = f.sides.remote + "/gone"}));
    EXPECT_TRUE(f.prompts.shared.isEmpty());
    ASSERT_EQ(f.prompts.notes->size(), 1u);
    EXPECT_EQ(f.prompts.notes->front().kind, TransferNote::Kind::unfinished);
}

TEST(TransferController, AControllerGoneWhileItAskedWritesAndTellsNothing) {
    TransferFixture f;
    const FileEntry entry = f.localFile("late.txt", "new");
    writeSharedFile(f.sides.remote + "/late.txt", "old");
    // A started promise makes the replace question wait until the test answers it.
    f.prompts.pending = std::make_shared<QPromise<bool>>();
    f.prompts.pending->start();
    auto running = f.transfers->run({f.sides.local, entry}, f.sides.host, f.sides.remote);
    ASSERT_TRUE(waitUntil([&] { return !f.prompts.questions.empty(); }, std::chrono::seconds(20)));
    // The controller is destroyed while its question is still open, and only afterwards does the
    // answer say yes.
    f.transfers.reset();
    f.prompts.pending->addResult(true);
    f.prompts.pending->finish();
    // The run still completes and returns false, the old bytes stay, and no note is told even
    // though the notes vector outlives the controller.
    EXPECT_FALSE(runTask(std::move(running)));
    EXPECT_EQ(readFileOrMissing(f.sides.remote + "/late.txt"), "old");
    EXPECT_TRUE(f.prompts.notes->empty());
}

}  // namespace halvo::test::file_controllers
