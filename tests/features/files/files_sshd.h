#pragma once
// The one sshd of the files tests, started on first use and stopped when the program ends,
// and files on this machine that its session user (not this one) may read and write.
#include "core/ssh/ssh_service.h"
#include "support/sshd_fixture.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace halvo::test {

SshdServer& filesSshd();
// A connection to filesSshd() as its session user, its host key taken.
std::unique_ptr<SshConnection> connectToFilesSshd();
// Writes the file open to every user, so that the sshd's session user may change it.
void writeSharedFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or "(missing)".
QByteArray readFileOrMissing(const QString& path);

}  // namespace halvo::test
