#pragma once
// The sshd of this program and an SFTP session on it, for the file source tests.
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QTemporaryDir>

#include <memory>

namespace halvo::test {

SshdServer& plainSftpServer();
// An sshd whose SFTP server shows "..%x" as "../x" and "a%b" as "a/b" in every reply, and
// cannot write files past kHostileFileLimit.
SshdServer& hostileSftpServer();
constexpr qint64 kHostileFileLimit = 4LL * 1024 * 1024;

struct SftpSession {
    std::unique_ptr<SshConnection> connection;
    SftpClient* sftp = nullptr;
};
SftpSession openSftp(const SshdServer& server);

// A folder on this machine that the server's session user may write into.
struct SharedFolder {
    QTemporaryDir dir;
    SharedFolder();
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir.path() : dir.filePath(name); }
};

QByteArray patterned(qint64 size, uint32_t seed = 2463534242u);
void writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

}  // namespace halvo::test
