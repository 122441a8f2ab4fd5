#pragma once
// A telnet connection for a terminal: negotiates echo, go-ahead suppression, terminal
// type and window size, strips commands from what the server sends and escapes what
// the user types.
#include "core/errors/failure.h"
#include "core/telnet/telnet_protocol.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

namespace halvo {

class TelnetFailure : public Failure {
  public:
    using Failure::Failure;
};

constexpr std::chrono::milliseconds kTelnetConnectTimeout{20000};

// The sentence for a failed connect, chosen by the kind of socket error.
TelnetFailure telnetConnectFailure(QAbstractSocket::SocketError error, const QString& host, int port,
                                   const QString& detail);

class TelnetClient : public QObject {
    Q_OBJECT
  public:
    enum class Finish {
        remoteClosed,  // the server ended the connection
        failed,        // the connection broke (reset, network error)
        closedHere,    // close() was called
    };

    // Throws TelnetFailure when the connection cannot be made within the limit.
    static QCoro::Task<std::unique_ptr<TelnetClient>> connect(
        QString host, int port, int cols, int rows,
        std::chrono::milliseconds timeout = kTelnetConnectTimeout);
    ~TelnetClient() override;

    void write(const QByteArray& bytes);
    void resize(int cols, int rows);
    void close();
    // Paused, the socket is not read beyond a small buffer, so the server's sending waits
    // on the connection; negotiation that arrives meanwhile waits too. Writes go on.
    // Should the connection end while paused, the little that was buffered comes first.
    void setPaused(bool paused);

    std::optional<Finish> finish() const { return _finish; }
    // The socket's reason, for a failed finish.
    const QString& failureDetail() const { return _failureDetail; }

  Q_SIGNALS:
    void output(const QByteArray& data);
    // Emitted once, after the last output.
    void finished();

  private:
    TelnetClient(std::unique_ptr<QTcpSocket> socket, int cols, int rows);
    void onReadyRead();
    void readSocket();
    void onSocketError(QAbstractSocket::SocketError error);
    void send(const std::string& bytes);
    void finishWith(Finish how, QString detail = {});

    std::unique_ptr<QTcpSocket> _socket;
    TelnetProtocol _protocol;
    std::optional<Finish> _finish;
    bool _paused = false;
    QString _failureDetail;
    int _watch = -1;  // a second descriptor of the socket, to tell a reset from a close
};

}  // namespace halvo
