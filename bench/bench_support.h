#pragma once
// Helpers for the benchmarks that run against the test fixtures' private sshd.
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

namespace halvo::bench {

// A file of `bytes` bytes of printable lines, readable by the sshd's session user.
inline void makeFile(const QString& path, qint64 bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray line;
    for (int i = 0; i < 127; ++i) line.append(char('!' + i % 94));
    line.append('\n');
    QByteArray block;
    while (block.size() < 1 << 20) block.append(line);
    while (f.size() < bytes) f.write(block.left(int(std::min<qint64>(block.size(), bytes - f.size()))));
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
}

// A new empty file under /tmp named after `prefix`.
inline QString temporaryFile(const char* prefix) {
    QByteArray path = QByteArray("/tmp/") + prefix + "-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return QString::fromLocal8Bit(path);
}

// Public-key sign-in that accepts the server's host key.
inline SshConnectRequest signInRequest(const test::SshdServer& sshd) {
    SshConnectRequest r;
    r.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    r.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    r.credentials.username = test::SshdServer::userName().toStdString();
    r.credentials.privateKey = sshd.keys().ed25519;
    r.host = sshd.host();
    r.port = sshd.port();
    r.options.keepAliveSeconds = 0;
    return r;
}

// Waits on the event loop the way the application does. runTask's timed processEvents
// never sleeps, and its polling would be counted against us.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> out;
    auto runner = test::detail::capture<T>(std::move(task), out, error, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void awaitTask(QCoro::Task<void> task) {
    bool done = false;
    std::exception_ptr error;
    auto runner = test::detail::captureVoid(std::move(task), error, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
}

inline double seconds(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

inline double mebibytesPerSecond(qint64 bytes, double s) {
    return double(bytes) / (1024.0 * 1024.0) / s;
}

// What our client negotiates with this sshd, for OpenSSH runs on equal terms (by default
// OpenSSH picks sntrup761x25519 and chacha20-poly1305, which we do not offer).
inline const QStringList kOurAlgorithms = {"-o", "KexAlgorithms=curve25519-sha256",
                                           "-o", "Ciphers=aes128-ctr",
                                           "-o", "MACs=hmac-sha2-256-etm@openssh.com"};

}  // namespace halvo::bench
