#pragma once
// A serial line for tests: a socat pseudo-terminal pair whose one end the product
// opens as a serial port, the other end is the test's device.
//
// The serial library only opens ports it finds under /sys/class/tty, and pseudo-
// terminals are not there. In a private mount namespace (entered before any thread
// starts) the pair's end is bind-mounted over a serial device node that sysfs knows;
// the modem-control ioctls the library also needs are answered by a shim linked into
// the test program. Nothing outside the test process sees either.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace halvo::test {

// Call first thing in the test program (a static initialiser). Returns false, with
// the reason, where namespaces cannot be used (no privilege).
bool enterPrivateMountNamespace(QString* reason);
bool inPrivateMountNamespace();

class SerialPortPair {
  public:
    SerialPortPair();
    ~SerialPortPair();

    // Starts socat and mounts its first end at devicePath (an existing node under /dev
    // that /sys/class/tty lists). Returns false with the reason in error().
    bool start(const QString& devicePath = QStringLiteral("/dev/ttyS0"));

    const QString& device() const { return _device; }
    const QString& error() const { return _error; }

    // The far end.
    void send(const QByteArray& bytes);
    QByteArray receive(int minimum, int timeoutMs = 5000);
    void pause();  // SIGSTOP: the far end stops taking data
    void resume();
    void stop();  // socat ends: the line goes away

  private:
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _socat;
    int _far = -1;
    QString _device;
    bool _mounted = false;
    QString _error;
};

}  // namespace halvo::test
