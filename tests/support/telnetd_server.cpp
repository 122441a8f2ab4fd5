/*
 * Runs socat on a loopback port that forks one telnetd per connection. start() launches socat on
 * port 0 and reads its diagnostics from standard error until they name the port the kernel chose.
 * The destructor ends socat.
 */
#include "support/telnetd_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace halvo::test {

// Needs both the fixed telnetd path to be executable and socat to be found on PATH.
bool TelnetdServer::available() {
    return QFileInfo(QString::fromLatin1(kTelnetd)).isExecutable() &&
           !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty();
}

TelnetdServer::TelnetdServer() = default;

// Asks socat to terminate, waits up to 3 s, then kills it and waits again.
TelnetdServer::~TelnetdServer() {
    if (_socat && _socat->state() != QProcess::NotRunning) {
        _socat->terminate();
        if (!_socat->waitForFinished(3000)) _socat->kill();
        _socat->waitForFinished(3000);
    }
}

bool TelnetdServer::start() {
    if (!available()) {
        _error = QStringLiteral("telnetd or socat is not installed");
        return false;
    }
    _socat = std::make_unique<QProcess>();
    _socat->setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0: the kernel picks a free port, which socat reports on its log.
    _socat->start(QStringLiteral("socat"),
                  {QStringLiteral("-d"), QStringLiteral("-d"),
                   QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork"),
                   QStringLiteral("EXEC:%1 -h -E /bin/sh,nofork").arg(QString::fromLatin1(kTelnetd))});
    if (!_socat->waitForStarted(5000)) {
        _error = _socat->errorString();
        return false;
    }
    // With -d -d, socat logs its listening address on standard error. A line ending in "…:41235"
    // gives port 41235. Reads for up to 5 s in 100 ms waits, and gives up early once socat has
    // exited; error() then carries the log read so far.
    static const QRegularExpression listening(QStringLiteral("listening on .*:(\\d+)"));
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        _socat->waitForReadyRead(100);
        log += _socat->readAllStandardError();
        const auto m = listening.match(QString::fromLocal8Bit(log));
        if (m.hasMatch()) {
            _port = m.captured(1).toInt();
            return true;
        }
        if (_socat->state() == QProcess::NotRunning) break;
    }
    _error = QStringLiteral("socat did not start listening: ") + QString::fromLocal8Bit(log);
    return false;
}

}  // namespace halvo::test
