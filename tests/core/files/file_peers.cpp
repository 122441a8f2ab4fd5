/*
 * Starts and shares the sshd servers the file source tests connect to, and provides small file
 * helpers for those tests. Each server starts on first request and lives in one Peers object,
 * which a global test environment creates before the tests and deletes after them, so every test
 * reuses the same processes. The hostile server runs the real sftp-server behind a Perl filter
 * that rewrites names in its replies, and it runs under a file-size limit.
 */
#include "file_peers.h"

#include "core/ssh/sftp_client.h"

#include <QFile>

#include <gtest/gtest.h>

namespace halvo::test {

namespace {

// The servers start on first use. Members are destroyed in reverse order, so the hostile server
// stops before shimDir, the folder holding its filter script, is deleted.
struct Peers {
    std::unique_ptr<SshdServer> plain;
    std::unique_ptr<QTemporaryDir> shimDir;
    std::unique_ptr<SshdServer> hostile;
};
// This is null outside the global environment's lifetime, so the server getters may only be called
// from within tests.
Peers* shared = nullptr;

class PeersEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { shared = new Peers(); }
    void TearDown() override {
        delete shared;
        shared = nullptr;
    }
};
// Registering in a static initializer makes the environment run around every test in this binary;
// gtest owns and deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// Rewrites what the real sftp-server sends; the names keep their length, so no packet
// length changes.
constexpr const char* kHostileShim = R"(use strict; use warnings;
open(my $server, '-|', '/usr/lib/openssh/sftp-server') or die;
binmode $server; binmode STDOUT;
while (sysread($server, my $bytes, 1 << 16)) {
    $bytes =~ s/\.\.%x/..\/x/g;
    $bytes =~ s/a%b/a\/b/g;
    my $at = 0;
    while ($at < length $bytes) { my $n = syswrite STDOUT, $bytes, length($bytes) - $at, $at; die unless defined $n; $at += $n; }
}
)";

}  // namespace

SshdServer& plainSftpServer() {
    if (!shared->plain) shared->plain = std::make_unique<SshdServer>();
    return *shared->plain;
}

SshdServer& hostileSftpServer() {
    if (!shared->hostile) {
        // The script goes in a temporary folder of its own, which shared keeps alive.
        shared->shimDir = std::make_unique<QTemporaryDir>();
        const QString script = shared->shimDir->filePath("hostile-sftp.pl");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the SFTP shim");
        f.write(kHostileShim);
        f.close();
        // The script is readable by everyone and its folder can be entered by everyone, so the
        // session user can run it with perl.
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup;
        f.setPermissions(readable);
        QFile::setPermissions(shared->shimDir->path(),
                              readable | QFile::ExeOwner | QFile::ExeOther | QFile::ExeGroup);
        // ulimit -f counts 512-byte blocks; an ignored SIGXFSZ makes writes past it fail instead.
        SshdOptions options;
        // With the 4 MiB limit this is ulimit -f 8192. ForceCommand runs this line in every
        // session, so each SFTP session goes through the filter.
        options.extraConfig << QStringLiteral(
                                   "ForceCommand trap '' XFSZ; ulimit -f %1; exec /usr/bin/perl %2")
                                   .arg(kHostileFileLimit / 512)
                                   .arg(script);
        shared->hostile = std::make_unique<SshdServer>(options);
    }
    return *shared->hostile;
}

SftpSession openSftp(const SshdServer& server) {
    SshConnectRequest r;
    // Accepts any host key and stores nothing, so tests never stop on a prompt. Keepalives are
    // turned off.
    r.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    r.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    r.credentials.privateKey = server.keys().ed25519;
    r.credentials.username = SshdServer::userName().toStdString();
    r.host = server.host();
    r.port = server.port();
    r.options.keepAliveSeconds = 0;
    SftpSession s;
    // runTask drives each coroutine to completion. The connection is kept in the session beside
    // the client obtained from it.
    s.connection = runTask(SshService::connect(r));
    s.sftp = runTask(s.connection->sftp());
    return s;
}

SharedFolder::SharedFolder() {
    // 0x7777 sets every Qt permission flag, so the session user may create, rename and delete
    // entries in the folder.
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
}

QByteArray patterned(qint64 size, uint32_t seed) {
    // Fills the array with xorshift32 (shifts 13, 17 and 5), taking the low byte of each state.
    // The same size and seed always give the same bytes, so a test can compare with a fresh call.
    // A seed of zero stays zero and gives all-zero bytes.
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    // Read and write for everyone, so the session user may read or replace the file.
    f.setPermissions(QFile::Permissions(0x6666));
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // Returns a readable marker instead of failing, so a failed read shows up as a mismatch in the
    // assertion.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

}  // namespace halvo::test
