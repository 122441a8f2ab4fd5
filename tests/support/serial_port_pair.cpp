/*
 * A private mount namespace is entered once per process. After that, SerialPortPair starts socat
 * joining two pseudo-terminals and bind-mounts the near one over a given device path, so whatever
 * opens that path talks to the pseudo-terminal. The far end stays open, non-blocking, for the
 * test's send and receive. pause and resume stop and continue socat. The destructor kills socat,
 * closes the far end and detaches the mount.
 */
#include "support/serial_port_pair.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

namespace halvo::test {

namespace {
// Set only by a successful enterPrivateMountNamespace; start refuses to work until it is true.
bool g_inNamespace = false;
}

bool enterPrivateMountNamespace(QString* reason) {
    if (::unshare(CLONE_NEWNS) != 0) {
        *reason = QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Marking every mount recursively private keeps the later bind mount from propagating back
    // into the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *reason =
            QStringLiteral("mount --make-rprivate: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    g_inNamespace = true;
    return true;
}

bool inPrivateMountNamespace() {
    return g_inNamespace;
}

SerialPortPair::SerialPortPair() = default;

SerialPortPair::~SerialPortPair() {
    stop();
    if (_far >= 0) ::close(_far);
    // MNT_DETACH unmounts lazily, even while the device is still open.
    if (_mounted) ::umount2(_device.toLocal8Bit().constData(), MNT_DETACH);
}

bool SerialPortPair::start(const QString& devicePath) {
    if (!g_inNamespace) {
        _error = QStringLiteral("not in a private mount namespace");
        return false;
    }
    if (!QFileInfo::exists(devicePath)) {
        _error = devicePath + QStringLiteral(" does not exist");
        return false;
    }
    const QString near = _dir.filePath(QStringLiteral("near")), far = _dir.filePath(QStringLiteral("far"));
    _socat = std::make_unique<QProcess>();
    _socat->start(QStringLiteral("socat"), {QStringLiteral("PTY,raw,echo=0,link=") + near,
                                            QStringLiteral("PTY,raw,echo=0,link=") + far});
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms, for up to 5 s, until socat has made both links.
    while (!(QFileInfo::exists(near) && QFileInfo::exists(far)) && clock.elapsed() < 5000)
        QThread::msleep(10);
    if (!QFileInfo::exists(near) || !QFileInfo::exists(far)) {
        _error = QStringLiteral("socat did not make its pseudo-terminals");
        return false;
    }
    _far = ::open(far.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Binds the pseudo-terminal device that the link resolves to, rather than the link itself.
    const QByteArray nearPath = QFileInfo(near).canonicalFilePath().toLocal8Bit();
    // On failure the message carries errno from whichever of open or mount failed. An opened _far
    // is then closed by the destructor.
    if (_far < 0 ||
        ::mount(nearPath.constData(), devicePath.toLocal8Bit().constData(), nullptr, MS_BIND, nullptr) != 0) {
        _error =
            QStringLiteral("binding %1: %2").arg(devicePath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    _mounted = true;
    _device = devicePath;
    return true;
}

void SerialPortPair::send(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Loops until every byte is written. EAGAIN (a full buffer on the non-blocking descriptor)
        // waits 5 ms and tries again; any other error ends the send early.
        const ssize_t n = ::write(_far, bytes.constData() + at, size_t(bytes.size() - at));
        if (n > 0)
            at += n;
        else if (errno == EAGAIN)
            ::poll(nullptr, 0, 5);
        else
            return;
    }
}

QByteArray SerialPortPair::receive(int minimum, int timeoutMs) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Waits in 20 ms polls until at least `minimum` bytes have arrived or the timeout passes. One
    // read can take up to 4096 bytes, so the result may exceed `minimum`, or fall short of it on
    // timeout.
    while (out.size() < minimum && clock.elapsed() < timeoutMs) {
        pollfd p{_far, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(_far, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, n);
    }
    return out;
}

void SerialPortPair::pause() {
    if (_socat) ::kill(pid_t(_socat->processId()), SIGSTOP);
}

void SerialPortPair::resume() {
    if (_socat) ::kill(pid_t(_socat->processId()), SIGCONT);
}

void SerialPortPair::stop() {
    if (!_socat || _socat->state() == QProcess::NotRunning) return;
    resume();
    _socat->kill();
    _socat->waitForFinished(3000);
}

}  // namespace halvo::test
