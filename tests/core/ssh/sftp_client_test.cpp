/*
 * Drives SftpClient uploads and downloads over a real SSH session against the shared sshd and two
 * scripted SFTP servers, one giving short and reordered replies, one sending replies to no request
 * in flight. openSession connects with the server's ed25519 key and opens the client; content
 * builds per-seed pseudo-random bytes, and expectTransferred checks both the returned byte count
 * and the SHA-256 of the target. Failure tests check the fixed message and a detail fragment, that
 * existing files are left untouched, and that a later transfer on the same client still succeeds.
 */
#include "ssh_peers.h"

#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

using namespace halvo;
using namespace halvo::test;

namespace {

// That is 48 full 64 KiB chunks, 3,145,728 bytes, then a last chunk of 12,345.
constexpr qint64 kOddSize = 3LL * 1024 * 1024 + 12345;  // not a multiple of the 64 KiB chunk
// Every transfer failure carries this message; the cases tell them apart by the detail.
const QString kFailed = QStringLiteral("The file operation failed.");

struct Session {
    std::unique_ptr<SshConnection> connection;
    SftpClient* sftp = nullptr;
};

Session openSession(const SshdServer& server) {
    SshCredentials key;
    key.privateKey = server.keys().ed25519;
    Session s;
    s.connection =
        runTask(SshService::connect(acceptingRequest(std::make_shared<Questions>(), key, server.port())));
    s.sftp = runTask(s.connection->sftp());
    return s;
}

// Different bytes in every chunk, so a chunk written at the wrong offset shows.
QByteArray content(qint64 size, uint32_t seed = 2463534242u) {
    // Xorshift steps on a 32-bit state, each byte being the state's low eight bits. The seed is a
    // copy, so equal seeds give equal bytes and seeds 1 to 4 give the four distinct files of the
    // concurrent test.
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes,
               QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    f.setPermissions(perms);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A placeholder rather than empty bytes, so a missing target never matches an expected empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

std::string digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A folder on the server that the session user may write into.
struct RemoteFolder {
    QTemporaryDir dir;
    // Qt permission flags 0x7777 grant read, write and execute to owner, user, group and others.
    RemoteFolder() { QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)); }
    QString path(const QString& name) const { return dir.filePath(name); }
};

SftpProgress record(std::vector<std::uint64_t>& seen) {
    // The callback holds seen by reference, so the vector must outlive the transfer.
    return [&seen](std::uint64_t done) { seen.push_back(done); };
}

void expectRisesTo(const std::vector<std::uint64_t>& seen, qint64 size) {
    // An empty file still needs one report, of 0; reports may repeat but never go down.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), static_cast<std::uint64_t>(size));
}

// The transfer counts every byte, and `target` then holds exactly `bytes`.
void expectTransferred(QCoro::Task<std::uint64_t> task, const QString& target, const QByteArray& bytes) {
    // Waits for the task here; comparing digests keeps a mismatch in a multi-megabyte file down to
    // two short strings.
    EXPECT_EQ(runTask(std::move(task)), static_cast<std::uint64_t>(bytes.size()));
    EXPECT_EQ(digest(readFile(target)), digest(bytes));
}

SshFailure failureOf(QCoro::Task<std::uint64_t> task) {
    try {
        runTask(std::move(task));
    } catch (const SshFailure& f) {
        return f;
    }
    // Returns an empty failure so the caller's own checks fail too, rather than the helper
    // throwing.
    ADD_FAILURE() << "the transfer succeeded";
    return SshFailure(QString());
}

void expectFailed(QCoro::Task<std::uint64_t> task, const QString& detail) {
    const SshFailure f = failureOf(std::move(task));
    EXPECT_EQ(f.message(), kFailed);
    EXPECT_TRUE(f.detail().contains(detail)) << f.detail().toStdString();
}

}  // namespace

TEST(SftpClient, RoundTripKeepsEveryByteAndCountsIt) {
    struct Case {
        const char* name;
        bool awkward;
        qint64 size;
    } cases[] = {
        {"odd size", false, kOddSize},
        {"empty", false, 0},
        {"odd size, short and reordered replies", true, kOddSize},
        {"empty, short and reordered replies", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own session and folders, so one case's files or client state cannot
        // carry into the next.
        Session s = openSession(c.awkward ? awkwardSftpServer() : *peers().sshd);
        RemoteFolder remote;
        QTemporaryDir local;
        const QByteArray bytes = content(c.size);
        writeFile(local.filePath("source"), bytes);
        std::vector<std::uint64_t> up, down;

        expectTransferred(s.sftp->upload(local.filePath("source"), remote.path("copy"), record(up)),
                          remote.path("copy"), bytes);
        expectRisesTo(up, c.size);
        expectTransferred(s.sftp->download(remote.path("copy"), local.filePath("back"), record(down)),
                          local.filePath("back"), bytes);
        expectRisesTo(down, c.size);
    }
}

TEST(SftpClient, ConcurrentTransfersOnOneClientKeepTheirOwnBytes) {
    constexpr qint64 size = 6LL * 1024 * 1024 + 777;  // several slices each, so they interleave
    for (bool awkward : {false, true}) {
        SCOPED_TRACE(awkward ? "short and reordered replies" : "plain server");
        Session s = openSession(awkward ? awkwardSftpServer() : *peers().sshd);
        RemoteFolder remote;
        QTemporaryDir local;
        const QByteArray a = content(size, 1), b = content(size, 2), c = content(size, 3),
                         d = content(size, 4);
        writeFile(local.filePath("a"), a);
        writeFile(local.filePath("b"), b);
        writeFile(remote.path("c"), c);
        writeFile(remote.path("d"), d);

        // Tasks start at once; each wait below keeps the event loop turning for all four.
        auto upA = s.sftp->upload(local.filePath("a"), remote.path("a"));
        auto upB = s.sftp->upload(local.filePath("b"), remote.path("b"));
        auto downC = s.sftp->download(remote.path("c"), local.filePath("c"));
        auto downD = s.sftp->download(remote.path("d"), local.filePath("d"));
        expectTransferred(std::move(upA), remote.path("a"), a);
        expectTransferred(std::move(upB), remote.path("b"), b);
        expectTransferred(std::move(downC), local.filePath("c"), c);
        expectTransferred(std::move(downD), local.filePath("d"), d);
    }
}

TEST(SftpClient, FailedUploadsSaySoLoseNothingAndLeaveTheClientWorking) {
    RemoteFolder remote;
    QTemporaryDir local, locked;  // the session user may enter `locked` but not write there
    // 0x7755: owner and user keep all rights, group and others may read and enter but not write.
    QFile::setPermissions(locked.path(), QFile::Permissions(0x7755));
    const QByteArray source = content(kOddSize);
    writeFile(local.filePath("source"), source);
    // Exceeds kAwkwardFileLimit by 1 MiB, so the size-limit case expects the upload to stop part
    // way through.
    writeFile(local.filePath("large"), content(kAwkwardFileLimit + 1024 * 1024));
    QDir().mkdir(local.filePath("folder"));
    const QString kept = remote.path("kept");
    // kept is writable by everyone, so its surviving content shows the failed upload left it
    // alone, not that it was protected.
    writeFile(kept, "keep me", QFile::Permissions(0x6666));

    // /dev/full fails every write with no space left, so that upload fails after the remote file
    // opens; the folder case targets kept and must not truncate it.
    struct Case {
        const char* name;
        bool awkward;
        QString from, to;
        QString detail;
        bool midFile = false;  // the server took part of the file first
    } cases[] = {
        {"remote folder not writable", false, local.filePath("source"), locked.filePath("copy"),
         "Permission denied (SFTP status 3)"},
        {"local path is a folder", false, local.filePath("folder"), kept, "Is a directory"},
        {"local file missing", false, local.filePath("missing"), kept, "No such file or directory"},
        {"remote disk full", false, local.filePath("source"), "/dev/full", "writing /dev/full"},
        {"remote file size limit", true, local.filePath("large"), remote.path("large"),
         "writing " + remote.path("large"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = openSession(c.awkward ? awkwardSftpServer() : *peers().sshd);
        std::vector<std::uint64_t> seen;
        expectFailed(s.sftp->upload(c.from, c.to, record(seen)), c.detail);
        EXPECT_EQ(readFile(kept), "keep me");
        // Checked for every case, not only the locked one, so no later case creates it either.
        EXPECT_FALSE(QFile::exists(locked.filePath("copy")));
        // The partial file is nonempty and shorter than the source, and no progress report claimed
        // more bytes than reached the server.
        if (c.midFile) {
            const qint64 written = QFileInfo(c.to).size();
            EXPECT_GT(written, 0);
            EXPECT_LT(written, QFileInfo(c.from).size());
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](std::uint64_t d) {
                return d <= static_cast<std::uint64_t>(written);
            }));
        }

        // Nothing of the failed transfer is left over to confuse the next one.
        expectTransferred(s.sftp->upload(local.filePath("source"), remote.path("after")),
                          remote.path("after"), source);
    }
}

TEST(SftpClient, FailedDownloadsSaySoLoseNothingAndLeaveTheClientWorking) {
    RemoteFolder remote;
    QTemporaryDir local;
    const QByteArray bytes = content(kOddSize);
    writeFile(remote.path("file"), bytes);
    const QString kept = local.filePath("kept");
    writeFile(kept, "keep me");

    struct Case {
        const char* name;
        QString from, to;
        QString detail;
    } cases[] = {
        {"remote file missing", remote.path("missing"), kept, "No such file (SFTP status 2)"},
        {"remote path is a folder", remote.dir.path(), kept, "reading " + remote.dir.path()},
        {"local folder missing", remote.path("file"), local.filePath("none/file"), "writing"},
    };
    // One session for all cases, so each failure must leave this client able to run the next case
    // and the check after it.
    Session s = openSession(*peers().sshd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailed(s.sftp->download(c.from, c.to), c.detail);
        EXPECT_EQ(readFile(kept), "keep me");

        // Nothing of the failed transfer is left over to confuse the next one.
        expectTransferred(s.sftp->download(remote.path("file"), local.filePath("after")),
                          local.filePath("after"), bytes);
    }
}

TEST(SftpClient, ClosingTheConnectionMidTransferFailsTheTransfer) {
    RemoteFolder remote;
    QTemporaryDir local;
    // 24 MiB, so the first progress report comes long before the end.
    const QByteArray bytes = content(24LL * 1024 * 1024);
    writeFile(local.filePath("file"), bytes);
    writeFile(remote.path("file"), bytes);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        Session s = openSession(*peers().sshd);
        // Closes the connection from inside the first progress report, while the transfer still
        // has requests to send or answers to wait for.
        const SftpProgress closeNow = [&s](std::uint64_t) { s.connection->close(); };
        auto transfer = upload ? s.sftp->upload(local.filePath("file"), remote.path("copy"), closeNow)
                               : s.sftp->download(remote.path("file"), local.filePath("copy"), closeNow);
        EXPECT_EQ(failureOf(std::move(transfer)).message().toStdString(), "The connection is closed.");
    }
}

// Only replies to requests in flight are kept: one under an id never sent, or a second reply
// to a request already answered, fails the transfer at once instead of being held until the
// channel closes. A transfer after it, on a new channel, is unharmed.
TEST(SftpClient, RepliesToNoRequestInFlightFailTheTransfer) {
    RemoteFolder remote;
    QTemporaryDir local;
    const QByteArray bytes = content(kOddSize);
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"reply under an id never sent", "stray"},
        {"second reply to an answered request", "twice"},
    };
    // One session serves both cases, so each failure must leave the client able to start the next.
    Session s = openSession(strayRepliesSftpServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(remote.path(c.file), bytes);
        const QString target = local.filePath(c.file);
        // Each stray reply carries 200,000 bytes: kept, they would add up to megabytes.
        expectFailed(s.sftp->download(remote.path(c.file), target), "which was not waiting");
        // The streaming reader meets the same stray reply and must fail the same way; reading to
        // the end without an exception is a failure.
        auto reading = s.sftp->openRead(remote.path(c.file));
        std::unique_ptr<SftpReader> reader = runTask(std::move(reading));
        try {
            // next() yields an empty array at the end of the file.
            while (!runTask(reader->next()).isEmpty()) {
            }
            ADD_FAILURE() << "the stream read to its end";
        } catch (const SshFailure& f) {
            EXPECT_EQ(f.message(), kFailed);
            EXPECT_TRUE(f.detail().contains("which was not waiting")) << f.detail().toStdString();
        }
        reader.reset();

        // Written inside the loop, so each case downloads a freshly written plain file.
        writeFile(remote.path("plain"), bytes);
        expectTransferred(s.sftp->download(remote.path("plain"), local.filePath("plain")),
                          local.filePath("plain"), bytes);
    }
}
