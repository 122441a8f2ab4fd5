/*
 * Exercises the local and SFTP file sources through the same operations: listing with a parent
 * entry first, name and path checks, rename, remove, make-directory, chunked reads and writes with
 * progress, and the sentences their failures carry. SFTP tests connect to the shared sshd servers
 * and work in SharedFolder directories on this machine, so results can be checked with plain local
 * file calls. Writes are fed by the FileChunks classes defined here, and runTask drives each
 * coroutine to its end. Several tests check that a write replaces its target only once it is
 * complete, going through a hidden .part file.
 */
#include "file_peers.h"

#include "core/async/async.h"
#include "core/files/local_file_source.h"
#include "core/files/sftp_file_source.h"
#include "core/ssh/sftp_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Chunks from memory, optionally failing after some of them.
class MemoryChunks : public FileChunks {
  public:
    // failAfter counts chunks. With failAfter = 2, the first two calls return data and the third
    // throws before giving any bytes.
    MemoryChunks(QByteArray bytes, qint64 chunk, std::optional<int> failAfter = std::nullopt)
        : _bytes(std::move(bytes)), _chunk(chunk), _failAfter(failAfter) {}
    // Past the end, mid returns an empty array, which callers take as the end of data. Empty bytes
    // therefore give the end on the first call.
    QCoro::Task<QByteArray> next() override {
        if (_failAfter && _given == *_failAfter) throw FileOpFailure(QStringLiteral("The source broke."));
        ++_given;
        const QByteArray out = _bytes.mid(_at, _chunk);
        _at += out.size();
        co_return out;
    }

  private:
    QByteArray _bytes;
    // _at is the offset of the next chunk. It moves only by what was actually returned, so a short
    // last chunk ends exactly at the size.
    qint64 _chunk, _at = 0;
    std::optional<int> _failAfter;
    // Counts successful calls; this is the number failAfter is compared with.
    int _given = 0;
};

// Reads a whole file by pulling chunks until the first empty one.
QByteArray readAll(FileSource& source, const QString& path) {
    auto chunks = runTask(source.read(path));
    QByteArray out;
    for (;;) {
        const QByteArray chunk = runTask(chunks->next());
        if (chunk.isEmpty()) return out;
        out += chunk;
    }
}

// Returns the FileOpFailure sentence, or a marker when the task finished without one. Any other
// exception still escapes and fails the test.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const FileOpFailure& f) {
        return f.message();
    }
    return QStringLiteral("(no failure)");
}

// The pointer points into entries, so it is valid only while that vector lives. It is null when no
// entry has the name.
const FileEntry* named(const std::vector<FileEntry>& entries, const QString& name) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

QStringList namesOf(const std::vector<FileEntry>& entries) {
    QStringList out;
    for (const FileEntry& e : entries) out << e.name;
    return out;
}

// Files and folders both sides list alike, plus links.
void makeTree(const QString& root) {
    // Five entries plus the parent: a folder, a five-byte file, a link to each of them, and a link
    // to a name that never exists.
    QDir(root).mkdir("sub");
    writeBytes(root + "/file.txt", "hello");
    QFile::link(root + "/sub", root + "/to-sub");
    QFile::link(root + "/file.txt", root + "/to-file");
    QFile::link(root + "/gone", root + "/broken");
}

QStringList leftovers(const QString& folder) {
    // Hidden entries are included, so dot-named .part files left by a write are counted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(FilePaths, RemoteJoinAndParentUseSlashesOnly) {
    struct Case {
        QString folder, name, joined;
    } joins[] = {{"/", "a", "/a"}, {"/home/u", "a b", "/home/u/a b"}, {"/home/u/", "x", "/home/u/x"}};
    for (const Case& c : joins) EXPECT_EQ(joinRemotePath(c.folder, c.name), c.joined);
    struct Parent {
        QString path, parent;
    } parents[] = {{"/", "/"}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"a", "/"}};
    for (const Parent& p : parents) EXPECT_EQ(remoteParentOf(p.path), p.parent) << p.path.toStdString();
}

TEST(FilePaths, OnlyPlainNamesAreJoinable) {
    // Names that are empty, are . or .., or hold a slash or a NUL character must all be refused.
    for (const QString& bad : {QString(), QString("."), QString(".."), QString("../x"), QString("a/b"),
                               QString("/etc"), QString("a") + QChar(0) + "b"})
        EXPECT_FALSE(isPlainFileName(bad, true)) << bad.toStdString();
    // Dots are special only as . and .., so three dots and names starting with a dot pass.
    for (const QString& good : {QString("a"), QString("..."), QString(".hidden"), QString("a b.txt")})
        EXPECT_TRUE(isPlainFileName(good, true)) << good.toStdString();
}

TEST(LocalFileSource, ListsParentFirstFollowsLinksAndSurvivesABrokenOne) {
    QTemporaryDir root;
    makeTree(root.path());
    LocalFileSource source;
    const auto entries = runTask(source.list(root.path()));
    ASSERT_FALSE(entries.empty());
    // The parent entry points at the folder above and carries neither a size nor a time.
    EXPECT_TRUE(entries[0].isParent());
    EXPECT_EQ(entries[0].path, QFileInfo(root.path()).path());
    EXPECT_FALSE(entries[0].size || entries[0].modified);
    // The five entries from makeTree plus the parent.
    EXPECT_EQ(entries.size(), 6u);

    // Local listings follow links. to-sub counts as a folder and to-file has its target's five
    // bytes, while broken has nothing to follow and so has neither a size nor a time.
    struct Expect {
        QString name;
        bool isDir, isLink;
        std::optional<std::int64_t> size;
        bool hasTime;
    } expected[] = {
        {"sub", true, false, std::nullopt, true},     {"file.txt", false, false, 5, true},
        {"to-sub", true, true, std::nullopt, true},   {"to-file", false, true, 5, true},
        {"broken", false, true, std::nullopt, false},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name.toStdString());
        const FileEntry* e = named(entries, x.name);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->path, root.filePath(x.name));
        EXPECT_EQ(e->isDir, x.isDir);
        EXPECT_EQ(e->isLink, x.isLink);
        EXPECT_EQ(e->size, x.size);
        EXPECT_EQ(e->modified.has_value(), x.hasTime);
    }
    // The root has no folder above it, so its listing does not start with a parent entry.
    EXPECT_TRUE(runTask(source.list("/"))[0].name != "..");
}

TEST(LocalFileSource, FailuresAreSentences) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("full/inside");
    writeBytes(root.filePath("file"), "x");
    LocalFileSource source;
    const QString missing = root.filePath("missing");
    // Listing a path that is missing, or that is a file, gives the same sentence naming the path.
    EXPECT_EQ(failureOf(source.list(missing)), "There is no folder at " + missing + ".");
    EXPECT_EQ(failureOf(source.list(root.filePath("file"))),
              "There is no folder at " + root.filePath("file") + ".");

    FileEntry full{.name = "full", .path = root.filePath("full"), .isDir = true};
    // Other local failures carry the system's own error text, and a refused remove leaves the
    // folder's contents in place.
    EXPECT_EQ(failureOf(source.remove(full)), "Directory not empty");
    EXPECT_TRUE(QFileInfo(root.filePath("full/inside")).isDir());
    EXPECT_EQ(failureOf(source.makeDirectory(root.filePath("no/such"))), "No such file or directory");
    EXPECT_EQ(failureOf(source.makeDirectory(root.filePath("full"))), "File exists");
    EXPECT_EQ(failureOf(source.rename(missing, root.filePath("other"))), "No such file or directory");
    EXPECT_EQ(failureOf(source.read(missing)), "No such file or directory");
}

TEST(LocalFileSource, RenameRemoveAndMakeDirectoryChangeTheFolder) {
    QTemporaryDir root;
    LocalFileSource source;
    runTask(source.makeDirectory(root.filePath("made")));
    writeBytes(root.filePath("a"), "a");
    runTask(source.rename(root.filePath("a"), root.filePath("b")));
    runTask(source.rename(root.filePath("made"), root.filePath("moved")));
    EXPECT_EQ(leftovers(root.path()), QStringList({"b", "moved"}));
    // remove takes a FileEntry: the file's entry leaves isDir false, while the folder's sets it.
    runTask(source.remove({.name = "b", .path = root.filePath("b")}));
    runTask(source.remove({.name = "moved", .path = root.filePath("moved"), .isDir = true}));
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
}

// What each side is asked to rename onto: a file, an empty folder, a dangling link.
void makeRenameTargets(const QString& root) {
    // The targets are a 256 KiB file, large enough that a replaced copy would show, an 11-byte
    // file, two folders named moving and empty, and a link to a name that does not exist.
    writeBytes(root + "/big", patterned(256 * 1024));
    writeBytes(root + "/small", "eleven byte");
    QDir(root).mkdir("moving");
    QDir(root).mkdir("empty");
    QFile::link(root + "/nowhere", root + "/dangling");
}

void expectRenamesOntoExistingNamesRefused(FileSource& source, const QString& root, bool remote) {
    struct Case {
        const char *from, *to;
    } cases[] = {{"small", "big"}, {"moving", "empty"}, {"small", "moving"}};
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(source.rename(root + "/" + c.from, root + "/" + c.to)),
                  QString("There is already an item named %1 here. Choose another name.").arg(c.to))
            << c.from << " onto " << c.to;
    // A link whose target is gone is still there; the server's stat cannot see it.
    if (!remote) {
        EXPECT_EQ(failureOf(source.rename(root + "/small", root + "/dangling")),
                  "There is already an item named dangling here. Choose another name.");
    }
    // Every target keeps its contents and its kind after the refusals.
    EXPECT_EQ(readBytes(root + "/big"), patterned(256 * 1024));
    EXPECT_EQ(readBytes(root + "/small"), "eleven byte");
    EXPECT_TRUE(QFileInfo(root + "/moving").isDir());
    EXPECT_TRUE(QFileInfo(root + "/empty").isDir());
    EXPECT_TRUE(QFileInfo(root + "/dangling").isSymLink());
}

TEST(FilePaths, TypedNamesThatAreNotOneNameSayWhy) {
    struct Case {
        QString name;
        const char* sentence;
    } cases[] = {
        {"", "Type a name."},
        {".", "\".\" and \"..\" cannot be used as names."},
        {"..", "\".\" and \"..\" cannot be used as names."},
        {"zeta/Alpha-moved", "A name cannot contain \"/\". Type the name alone, without a folder."},
        {"/tmp/out", "A name cannot contain \"/\". Type the name alone, without a folder."},
        {QString("a") + QChar(0) + "b", "A name cannot contain a NUL character."},
    };
    // Both sides give the same sentences for these names.
    for (const Case& c : cases)
        for (bool remote : {false, true})
            EXPECT_EQ(fileNameProblem(c.name, remote).value_or("(none)"), c.sentence) << c.name.toStdString();
    // Three dots are a valid name locally, and a colon is accepted on the remote side.
    EXPECT_FALSE(fileNameProblem("...", false));
    EXPECT_FALSE(fileNameProblem("a:b", true));
}

TEST(LocalFileSource, ARenameNeverReplacesWhatIsThere) {
    QTemporaryDir root;
    makeRenameTargets(root.path());
    LocalFileSource source;
    expectRenamesOntoExistingNamesRefused(source, root.path(), false);
}

TEST(SftpFileSource, ARenameNeverReplacesWhatIsThere) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    // The shared folder is on this machine, so the targets are made locally and then renamed over
    // SFTP.
    makeRenameTargets(folder.path());
    expectRenamesOntoExistingNamesRefused(source, folder.path(), true);
}

TEST(LocalFileSource, WriteReplacesOnlyOnceComplete) {
    QTemporaryDir root;
    const QString target = root.filePath("target");
    writeBytes(target, "the old contents");
    LocalFileSource source;
    // 3 MiB + 17 bytes in 1 MiB chunks makes four chunks, the last one 17 bytes long.
    const QByteArray bytes = patterned(3 * 1024 * 1024 + 17);

    std::vector<std::int64_t> seen;
    // Fails on the third chunk, after 2 MiB have been handed over.
    MemoryChunks failing(bytes, 1024 * 1024, 2);
    EXPECT_EQ(failureOf(source.write(target, failing, [&](std::int64_t n) { seen.push_back(n); })),
              "The source broke.");
    // The failed write left the old contents in place and no temporary file beside the target.
    EXPECT_EQ(readBytes(target), "the old contents");
    EXPECT_EQ(leftovers(root.path()), QStringList({"target"}));

    seen.clear();
    MemoryChunks whole(bytes, 1024 * 1024);
    runTask(source.write(target, whole, [&](std::int64_t n) { seen.push_back(n); }));
    EXPECT_EQ(readBytes(target), bytes);
    // Progress reports the running total after each chunk: 1, 2 and 3 MiB, then the full size.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1 << 20, 2 << 20, 3 << 20, bytes.size()}));
    // Reading back through the source gives the same bytes.
    EXPECT_EQ(readAll(source, target), bytes);
}

TEST(LocalFileSource, HomeIsTheHomeVariable) {
    LocalFileSource source;
    EXPECT_EQ(runTask(source.home()), qEnvironmentVariable("HOME"));
}

TEST(SftpFileSource, ListsLinksAsLinksAndParentFirst) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    makeTree(folder.path());
    const auto entries = runTask(source.list(folder.path()));
    // SFTP listings do not follow links, unlike the local ones.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_TRUE(entries[0].isParent());
    EXPECT_EQ(entries[0].path, QFileInfo(folder.path()).path());
    // Links are reported only as links, so to-sub is not a folder and no link has a size. Each
    // link still has a time, even broken, which has none in the local listing.
    struct Expect {
        QString name;
        bool isDir, isLink;
        std::optional<std::int64_t> size;
    } expected[] = {{"sub", true, false, std::nullopt},
                    {"file.txt", false, false, 5},
                    {"to-sub", false, true, std::nullopt},
                    {"to-file", false, true, std::nullopt},
                    {"broken", false, true, std::nullopt}};
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name.toStdString());
        const FileEntry* e = named(entries, x.name);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->path, folder.path() + "/" + x.name);
        EXPECT_EQ(e->isDir, x.isDir);
        EXPECT_EQ(e->isLink, x.isLink);
        EXPECT_EQ(e->size, x.size);
        EXPECT_TRUE(e->modified.has_value());
    }
    // The remote time matches the local file's time to the second.
    EXPECT_EQ(named(entries, "file.txt")->modified->toSecsSinceEpoch(),
              QFileInfo(folder.path("file.txt")).lastModified().toSecsSinceEpoch());
    const auto top = runTask(source.list("/"));
    // The root listing has no parent entry and shows tmp.
    EXPECT_FALSE(named(top, ".."));
    EXPECT_TRUE(named(top, "tmp"));
    const QString home = runTask(source.home());
    // home must be an absolute path other than the root.
    EXPECT_TRUE(home.startsWith("/")) << home.toStdString();
    EXPECT_NE(home, "/");
}

TEST(SftpFileSource, ADetachedSourceSaysTheConnectionIsClosed) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    // After detach, list and write both fail with the same sentence.
    source.detach();
    EXPECT_EQ(failureOf(source.list(folder.path())), "The connection is closed.");
    MemoryChunks chunks("x", 1);
    EXPECT_EQ(failureOf(source.write(folder.path("x"), chunks, {})), "The connection is closed.");
}

// A listing under way when its source goes (a files view closed meanwhile) finishes on what
// it holds itself; the sanitized build sees any read of the source's own members.
TEST(SftpFileSource, AListingOutlivesItsSource) {
    SftpSession s = openSftp(plainSftpServer());
    auto source = std::make_unique<SftpFileSource>(s.sftp, "web-1");
    SharedFolder folder;
    makeTree(folder.path());
    auto listing = source->list(folder.path());
    // The task was taken while the source still lived and is only run after the source has been
    // destroyed.
    source.reset();
    const auto entries = runTask(std::move(listing));
    EXPECT_TRUE(named(entries, "file.txt"));
}

TEST(SftpFileSource, OperationsChangeTheRemoteFolder) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    // The folder is made over SFTP and the file locally, and the results are checked both with
    // local calls and with exists.
    runTask(source.makeDirectory(folder.path("made")));
    writeBytes(folder.path("a"), "a");
    runTask(source.rename(folder.path("a"), folder.path("b")));
    EXPECT_EQ(leftovers(folder.path()), QStringList({"b", "made"}));
    EXPECT_TRUE(runTask(source.exists(folder.path("b"))));
    EXPECT_FALSE(runTask(source.exists(folder.path("a"))));
    runTask(source.remove({.name = "b", .path = folder.path("b")}));
    runTask(source.remove({.name = "made", .path = folder.path("made"), .isDir = true}));
    EXPECT_TRUE(leftovers(folder.path()).isEmpty());
}

TEST(SftpFileSource, ServerRefusalsBecomeSentencesByStatus) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    QDir(folder.path()).mkpath("full/inside");
    QTemporaryDir locked;  // root's, 0700: the session user may not enter it
    const QString gone = folder.path("gone");
    // Each failure is taken while the array is built, in order, before the loop compares them. The
    // temporary chunks in the write row live until the end of that row's initializer, which is
    // after failureOf has run the write.
    struct Case {
        const char* name;
        QString failure, expected;
    } cases[] = {
        {"list a vanished folder", failureOf(source.list(gone)),
         "That file or folder is not there any more."},
        {"read a vanished file", failureOf(source.read(gone)), "That file or folder is not there any more."},
        {"rename a vanished file", failureOf(source.rename(gone, folder.path("x"))),
         "That file or folder is not there any more."},
        {"list a closed folder", failureOf(source.list(locked.path())), "The server refused access to that."},
        {"write into a closed folder",
         failureOf(source.write(locked.filePath("x"), *std::make_unique<MemoryChunks>("x", 1), {})),
         "The server refused access to that."},
        {"delete a full folder",
         failureOf(source.remove({.name = "full", .path = folder.path("full"), .isDir = true})),
         "The server could not complete that."},
        {"make a folder that exists", failureOf(source.makeDirectory(folder.path("full"))),
         "The server could not complete that."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.failure.toStdString(), c.expected.toStdString()) << c.name;
    // The refused removal of a non-empty folder left its contents in place.
    EXPECT_TRUE(QFileInfo(folder.path("full/inside")).isDir());
}

TEST(SftpFileSource, StatusCodesOutsideTheTableUseTheServersWords) {
    // An SftpStatusFailure becomes a FileOpFailure that keeps both the SFTP status and the detail.
    const FileOpFailure carried =
        fileOpFailureOf(SftpStatusFailure("The file operation failed.", "detail", 3, "Permission denied"));
    EXPECT_EQ(carried.sftpStatus(), 3u);
    EXPECT_EQ(carried.detail(), "detail");
    // A failure without a status, such as an SshFailure, gives no status and keeps its own
    // message.
    EXPECT_FALSE(fileOpFailureOf(SshFailure("The connection is closed.")).sftpStatus());
    const auto sentence = [](std::uint32_t status, QString server) {
        return fileOpFailureOf(SftpStatusFailure("The file operation failed.", "detail", status, server))
            .message();
    };
    // For status 8, the server's text is shown as it stands, or a fixed sentence when the server
    // sent no text.
    EXPECT_EQ(sentence(8, "Operation unsupported"), "Operation unsupported");
    EXPECT_EQ(sentence(8, ""), "The server refused that.");
    // Status 2 has a fixed sentence whatever the server says.
    EXPECT_EQ(sentence(2, "whatever"), "That file or folder is not there any more.");
    // The generic failure names its cause when the server's text gives one.
    const QString noRoom =
        QStringLiteral("The server has no room left for that: its disk is full or its quota is used up.");
    // Status 4 stays generic when the server's text is empty or only "Failure". It becomes the
    // no-room sentence when the text speaks of space, a full disk or a quota, and otherwise it
    // quotes the text after a colon. Statuses 14 and 15, the SFTP no-space and quota statuses,
    // always give the no-room sentence.
    const struct {
        std::uint32_t status;
        QString server, shown;
    } failures[] = {
        {4, "", "The server could not complete that."},
        {4, "Failure", "The server could not complete that."},
        {4, "No space left on device", noRoom},
        {4, "Disk quota exceeded", noRoom},
        {4, "write failed: disk full", noRoom},
        {4, "Not enough space on the disk", noRoom},
        {4, "Locked by another process", "The server could not complete that: Locked by another process."},
        {14, "", noRoom},
        {15, "whatever", noRoom},
    };
    for (const auto& f : failures)
        EXPECT_EQ(sentence(f.status, f.server), f.shown) << f.status << " " << f.server.toStdString();
    EXPECT_EQ(fileOpFailureOf(SshFailure("The connection is closed.")).message(),
              "The connection is closed.");
}

TEST(SftpFileSource, CopiesBothWaysThroughTheSourcesWithProgress) {
    // The capped server's 4 MiB limit is above the 3 MiB + 12345 bytes copied here, so both
    // servers must copy the file whole.
    for (bool hostile : {false, true}) {
        SCOPED_TRACE(hostile ? "capped server" : "plain server");
        SftpSession s = openSftp(hostile ? hostileSftpServer() : plainSftpServer());
        auto remote = std::make_shared<SftpFileSource>(s.sftp, "web-1");
        LocalFileSource local;
        SharedFolder folder;
        QTemporaryDir here;
        const QByteArray bytes = patterned(3 * 1024 * 1024 + 12345);
        writeBytes(here.filePath("source"), bytes);
        writeBytes(folder.path("copy"), "old remote contents");

        std::vector<std::int64_t> up;
        auto reading = runTask(local.read(here.filePath("source")));
        // For the upload, the local source's chunks are fed straight into the remote write, which
        // reports a rising total that ends at the size.
        runTask(remote->write(folder.path("copy"), *reading, [&](std::int64_t n) { up.push_back(n); }));
        EXPECT_EQ(readBytes(folder.path("copy")), bytes);
        ASSERT_FALSE(up.empty());
        EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
        EXPECT_EQ(up.back(), bytes.size());

        writeBytes(here.filePath("back"), "old local contents");
        std::vector<std::int64_t> down;
        auto fetching = runTask(remote->read(folder.path("copy")));
        // The download goes the other way round, replacing the old local contents.
        runTask(local.write(here.filePath("back"), *fetching, [&](std::int64_t n) { down.push_back(n); }));
        EXPECT_EQ(readBytes(here.filePath("back")), bytes);
        ASSERT_FALSE(down.empty());
        EXPECT_EQ(down.back(), bytes.size());
        // No partial file is left on either side after both copies.
        EXPECT_EQ(leftovers(folder.path()), QStringList({"copy"}));
        EXPECT_EQ(leftovers(here.path()), QStringList({"back", "source"}));

        // An empty source still creates an empty file.
        MemoryChunks empty("", 1);
        runTask(remote->write(folder.path("empty"), empty, {}));
        EXPECT_TRUE(QFileInfo(folder.path("empty")).isFile());
        EXPECT_EQ(QFileInfo(folder.path("empty")).size(), 0);
    }
}

TEST(SftpFileSource, AFailedOverwriteKeepsTheOldFileAndLeavesNoPart) {
    SftpSession s = openSftp(hostileSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    writeBytes(folder.path("kept"), "keep me");
    // This is 5 MiB, one MiB over the size the hostile server lets a file reach.
    const QByteArray large = patterned(kHostileFileLimit + 1024 * 1024);
    MemoryChunks tooLarge(large, 1024 * 1024);
    // The server refuses writes past its limit, which shows up as the generic failure sentence.
    EXPECT_EQ(failureOf(source.write(folder.path("kept"), tooLarge, {})),
              "The server could not complete that.");
    EXPECT_EQ(readBytes(folder.path("kept")), "keep me");
    EXPECT_EQ(leftovers(folder.path()), QStringList({"kept"}));

    // This time the source throws on the third chunk, while the partial file is still small.
    MemoryChunks broken(large, 1024 * 1024, 2);
    EXPECT_EQ(failureOf(source.write(folder.path("kept"), broken, {})), "The source broke.");
    EXPECT_EQ(readBytes(folder.path("kept")), "keep me");
    EXPECT_EQ(leftovers(folder.path()), QStringList({"kept"}));
    // The client still works afterwards.
    EXPECT_EQ(readAll(source, folder.path("kept")), "keep me");
}

// Chunks that hold back after the first one until they are let go.
class HeldChunks : public FileChunks {
  public:
    // The promise is started so its future stays pending until letGo finishes it.
    HeldChunks() { _gate.start(); }
    void letGo() { _gate.finish(); }
    QCoro::Task<QByteArray> next() override {
        // The first call returns data. Every later call waits for the gate and then returns the
        // empty end-of-data chunk.
        if (_given++ == 0) co_return QByteArray("first bytes");
        auto waiting = awaitFuture(_gate.future());
        co_await waiting;
        co_return QByteArray();
    }
    // True once the write has asked for a second chunk, meaning the first chunk has been taken and
    // the partial file exists.
    bool held() const { return _given >= 2; }

  private:
    QPromise<void> _gate;
    int _given = 0;
};

QStringList partialsIn(const QString& folder, const QString& target) {
    // Matches a partial of target: a dot, the name, a dot, eight hex digits and ".part".
    return leftovers(folder).filter(
        QRegularExpression("^\\." + QRegularExpression::escape(target) + "\\.[0-9a-f]{8}\\.part$"));
}

TEST(SftpFileSource, AListingRemovesThePartialThisRunsCutOffUploadLeft) {
    SharedFolder folder;
    {
        SftpSession s = openSftp(plainSftpServer());
        SftpFileSource source(s.sftp, "web-1");
        HeldChunks held;
        auto writing = source.write(folder.path("cut.bin"), held, {});
        // Waits until the write is stuck on the held chunk, so the partial is there to be counted.
        ASSERT_TRUE(waitUntil([&] { return held.held(); })) << "the upload never started";
        ASSERT_EQ(partialsIn(folder.path(), "cut.bin").size(), 1);
        // The connection is cut under the upload: its partial cannot be removed then.
        plainSftpServer().signalSessions(SIGKILL);
        // Releasing the chunk lets the write go on, only to find its connection dead.
        held.letGo();
        EXPECT_NE(failureOf(std::move(writing)), "(no failure)");
        // The detached source and the dead session go at the end of this block, and the partial
        // stays behind.
        source.detach();
    }
    const QStringList cut = partialsIn(folder.path(), "cut.bin");
    ASSERT_EQ(cut.size(), 1);

    // Reconnected, the first listing of the folder removes it.
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    // The first listing after reconnecting neither shows the leftover partial nor leaves it in the
    // folder.
    EXPECT_FALSE(namesOf(runTask(source.list(folder.path()))).contains(cut[0]));
    EXPECT_EQ(leftovers(folder.path()), QStringList());
}

TEST(SftpFileSource, AListingLeavesEveryOtherUploadsPartialAlone) {
    SftpSession s = openSftp(plainSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    QTemporaryDir here;
    const QByteArray report = patterned(2 * 1024 * 1024);
    writeBytes(here.filePath("report.pdf"), report);
    // Names of the form this program's uploads use, written by something else.
    const QStringList others = {".big50.bin.2c56dfde.part", ".a b.00000000.part"};
    for (const QString& name : others) writeBytes(folder.path(name), "partial");

    // Another SFTP client's upload under way: its partial is there, its rename still to come.
    const SshdServer& server = plainSftpServer();
    // A separate sftp command-line client logs in with the test key and reads its commands from
    // standard input, because of "-b -".
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start("sftp", {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                         "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o", "LogLevel=ERROR",
                         "-i", server.keys().ed25519Path, "-P", QString::number(server.port()), "-b", "-",
                         SshdServer::userName() + "@" + QString::fromStdString(server.host())});
    ASSERT_TRUE(other.waitForStarted());
    const QString theirs = ".report.pdf.0badf00d.part";
    // It uploads the report straight to a partial-style name and leaves it there until told to
    // rename it.
    other.write(QStringLiteral("put %1 %2\n").arg(here.filePath("report.pdf"), folder.path(theirs)).toUtf8());
    // Waits until the whole report has arrived, so the listing sees a finished but not yet renamed
    // partial.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(folder.path(theirs)).size() == report.size(); }))
        << "the other client's upload never arrived";

    // And one of this program's own, being written.
    HeldChunks held;
    // The program's own upload is held after its first chunk, so its partial is live while the
    // folder is listed.
    auto writing = source.write(folder.path("live.bin"), held, {});
    ASSERT_TRUE(waitUntil([&] { return held.held(); })) << "the upload never started";
    const QStringList live = partialsIn(folder.path(), "live.bin");
    ASSERT_EQ(live.size(), 1);

    // Opened and reloaded: nothing is removed.
    for (int listing = 0; listing < 2; ++listing) {
        // Two listings, like opening the folder and reloading it, must neither hide nor remove any
        // of the partials.
        const QStringList listed = namesOf(runTask(source.list(folder.path())));
        for (const QString& name : others + live + QStringList{theirs}) {
            EXPECT_TRUE(listed.contains(name)) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(folder.path(name))) << name.toStdString();
        }
    }
    held.letGo();
    // Once released, the held write ends after its first chunk, so the file holds just those
    // bytes.
    runTask(std::move(writing));
    EXPECT_EQ(readBytes(folder.path("live.bin")), "first bytes");

    // The other client finishes its upload as it meant to.
    other.write(
        QStringLiteral("rename %1 %2\nquit\n").arg(folder.path(theirs), folder.path("report.pdf")).toUtf8());
    // Closing its input ends the batch, so the client exits.
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished());
    EXPECT_EQ(other.exitCode(), 0);
    // The other client's rename succeeded, which shows its partial was never removed.
    EXPECT_EQ(readBytes(folder.path("report.pdf")), report);
}

TEST(SftpFileSource, NamesThatLeaveTheFolderAreNotListed) {
    SftpSession s = openSftp(hostileSftpServer());
    SftpFileSource source(s.sftp, "web-1");
    SharedFolder folder;
    for (const char* name : {"..%x", "a%b", "fine"}) writeBytes(folder.path(name), "x");
    const auto entries = runTask(source.list(folder.path()));
    // The hostile filter shows "..%x" and "a%b" with slashes in them. Such names would point
    // outside the folder, so the listing drops them and keeps only the parent entry and "fine".
    EXPECT_EQ(namesOf(entries), QStringList({"..", "fine"}));
}

TEST(LocalFileSource, WriteKeepsPermissionsAndWritesThroughLinks) {
    QTemporaryDir root;
    LocalFileSource source;
    writeBytes(root.filePath("private"), "old");
    QFile::setPermissions(root.filePath("private"), QFile::ReadOwner | QFile::WriteOwner);
    // link points at private, so writing to link must replace private's contents and leave link a
    // link.
    QFile::link(root.filePath("private"), root.filePath("link"));
    // Four-byte chunks split the 16 bytes into four.
    MemoryChunks first("through the link", 4);
    runTask(source.write(root.filePath("link"), first, {}));
    EXPECT_TRUE(QFileInfo(root.filePath("link")).isSymLink());
    EXPECT_EQ(readBytes(root.filePath("private")), "through the link");
    // The user, group and other bits: rw-------.
    EXPECT_EQ(QFile::permissions(root.filePath("private")) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);

    // umask 022 is set only for this write and restored after it, so the new file comes out as
    // 0644.
    const mode_t mask = ::umask(022);
    MemoryChunks second("new", 4);
    runTask(source.write(root.filePath("new"), second, {}));
    ::umask(mask);
    EXPECT_EQ(QFile::permissions(root.filePath("new")) & 0x0FFF,
              QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
}
