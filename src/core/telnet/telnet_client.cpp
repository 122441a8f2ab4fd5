#include "core/telnet/telnet_client.h"

#include <QTcpSocket>

#include <QCoro/QCoroAbstractSocket>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace halvo {

namespace {
// What the socket reads ahead of us; past it the connection itself holds the server back.
constexpr qint64 kReadAhead = 256 * 1024;

// Qt reports a reset connection like an orderly close and closes its descriptor before
// telling us. A second descriptor of the same socket keeps the kernel's view: after
// the server's FIN the connection waits for our close (CLOSE_WAIT); after a reset it
// is already closed.
int watchDescriptor(qintptr descriptor) {
#if defined(Q_OS_LINUX)
    return descriptor < 0 ? -1 : ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

void closeWatch(int& descriptor) {
#if defined(Q_OS_LINUX)
    if (descriptor >= 0) ::close(descriptor);
#endif
    descriptor = -1;
}

bool wasReset(int descriptor) {
#if defined(Q_OS_LINUX)
    if (descriptor < 0) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_state == TCP_CLOSE;
#else
    Q_UNUSED(descriptor);
    return false;
#endif
}
}  // namespace

TelnetFailure telnetConnectFailure(QAbstractSocket::SocketError error, const QString& host, int port,
                                   const QString& detail) {
    switch (error) {
        case QAbstractSocket::SocketTimeoutError:
            return TelnetFailure(QStringLiteral("%1 did not answer on port %2.").arg(host).arg(port), detail);
        case QAbstractSocket::ConnectionRefusedError:
            return TelnetFailure(
                QStringLiteral(
                    "%1 refused the connection on port %2. Check that a Telnet server is running there.")
                    .arg(host)
                    .arg(port),
                detail);
        case QAbstractSocket::HostNotFoundError:
            return TelnetFailure(QStringLiteral("%1 could not be found. Check the host name.").arg(host),
                                 detail);
        default:
            return TelnetFailure(QStringLiteral("No route to %1 on port %2.").arg(host).arg(port), detail);
    }
}

QCoro::Task<std::unique_ptr<TelnetClient>> TelnetClient::connect(QString host, int port, int cols, int rows,
                                                                 std::chrono::milliseconds timeout) {
    auto socket = std::make_unique<QTcpSocket>();
    if (port < 1 || port > 65535)
        throw telnetConnectFailure(QAbstractSocket::UnknownSocketError, host, port,
                                   QStringLiteral("Invalid port"));
    socket->connectToHost(host, quint16(port));
    const bool connected = co_await qCoro(socket.get()).waitForConnected(timeout);
    if (!connected) {
        QAbstractSocket::SocketError error = socket->error();
        QString detail = socket->errorString();
        if (socket->state() != QAbstractSocket::UnconnectedState ||
            error == QAbstractSocket::UnknownSocketError) {
            error = QAbstractSocket::SocketTimeoutError;
            detail = QStringLiteral("Connection timed out");
        }
        socket->abort();
        throw telnetConnectFailure(error, host, port, detail);
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    co_return std::unique_ptr<TelnetClient>(new TelnetClient(std::move(socket), cols, rows));
}

TelnetClient::TelnetClient(std::unique_ptr<QTcpSocket> socket, int cols, int rows)
    : _socket(std::move(socket)),
      _protocol(cols, rows),
      _watch(watchDescriptor(_socket->socketDescriptor())) {
    _socket->setReadBufferSize(kReadAhead);
    QObject::connect(_socket.get(), &QTcpSocket::readyRead, this, &TelnetClient::onReadyRead);
    QObject::connect(_socket.get(), &QTcpSocket::errorOccurred, this, &TelnetClient::onSocketError);
    QObject::connect(_socket.get(), &QTcpSocket::disconnected, this,
                     [this] { finishWith(Finish::remoteClosed); });
    send(_protocol.greeting());
    // Anything that arrived with the connection is parsed on the next turn, once the
    // caller has connected to output().
    if (_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TelnetClient::onReadyRead, Qt::QueuedConnection);
}

TelnetClient::~TelnetClient() {
    closeWatch(_watch);
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

void TelnetClient::onReadyRead() {
    if (!_paused) readSocket();
}

void TelnetClient::setPaused(bool paused) {
    if (_paused == paused) return;
    _paused = paused;
    // What came meanwhile was not read: read it on the next turn.
    if (!paused) QMetaObject::invokeMethod(this, &TelnetClient::onReadyRead, Qt::QueuedConnection);
}

void TelnetClient::readSocket() {
    if (_finish || !_socket) return;
    const QByteArray chunk = _socket->readAll();
    if (chunk.isEmpty()) return;
    const TelnetProtocol::Received got =
        _protocol.receive(std::string_view(chunk.constData(), size_t(chunk.size())));
    send(got.answers);
    if (!got.data.empty()) Q_EMIT output(QByteArray(got.data.data(), qsizetype(got.data.size())));
}

void TelnetClient::onSocketError(QAbstractSocket::SocketError error) {
    if (_finish) return;
    readSocket();
    if (error == QAbstractSocket::RemoteHostClosedError && !wasReset(_watch)) {
        finishWith(Finish::remoteClosed);
        return;
    }
    const QString detail = error == QAbstractSocket::RemoteHostClosedError
                               ? QStringLiteral("Connection reset by peer")
                               : _socket->errorString();
    finishWith(Finish::failed, detail);
}

void TelnetClient::send(const std::string& bytes) {
    // Send errors surface as socket errors and end the client there.
    if (_finish || bytes.empty() || !_socket) return;
    _socket->write(bytes.data(), qint64(bytes.size()));
}

void TelnetClient::write(const QByteArray& bytes) {
    send(TelnetProtocol::escape(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

void TelnetClient::resize(int cols, int rows) {
    send(_protocol.resize(cols, rows));
}

void TelnetClient::close() {
    finishWith(Finish::closedHere);
}

void TelnetClient::finishWith(Finish how, QString detail) {
    if (_finish) return;
    if (how == Finish::remoteClosed) readSocket();
    _finish = how;
    _failureDetail = std::move(detail);
    closeWatch(_watch);
    // The socket may be the sender of the signal being handled: let it go later.
    _socket->disconnect(this);
    _socket->abort();
    _socket.release()->deleteLater();
    Q_EMIT finished();
}

}  // namespace halvo
