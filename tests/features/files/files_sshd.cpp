/*
 * Keeps the one SshdServer that the files tests share. filesSshd creates it on first use, and a
 * gtest environment deletes it in TearDown after all tests. The helpers connect to it as its
 * session user and write files with permissions that user can use.
 */
#include "files_sshd.h"

#include "support/run_task.h"

#include <QFile>

#include <gtest/gtest.h>

namespace halvo::test {

namespace {

SshdServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
// Registration runs during static initialisation; the returned pointer is kept only to force that
// to happen.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

SshdServer& filesSshd() {
    if (!server) server = new SshdServer();
    return *server;
}

std::unique_ptr<SshConnection> connectToFilesSshd() {
    const SshdServer& sshd = filesSshd();
    SshConnectRequest r;
    // Every host key is accepted and trusting stores nothing, so connecting needs no one to
    // answer.
    r.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    r.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    r.credentials.privateKey = sshd.keys().ed25519;
    r.credentials.username = SshdServer::userName().toStdString();
    r.host = sshd.host();
    r.port = sshd.port();
    r.options.keepAliveSeconds = 0;
    return runTask(SshService::connect(r));
}

void writeSharedFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    // The flags give read and write to owner, user, group and others, which lets the sshd's
    // session user change the file.
    f.setPermissions(QFile::Permissions(0x6666));
}

QByteArray readFileOrMissing(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as the marker, so one equality check covers both content
    // and presence.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

}  // namespace halvo::test
