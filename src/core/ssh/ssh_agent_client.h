#pragma once
// Our own client of the SSH agent protocol over the local agent's socket (the Unix socket
// in SSH_AUTH_SOCK; the OpenSSH agent's named pipe on Windows). Requests run one at a
// time in call order, so sign-in signatures and forwarded requests never interleave.
#include "core/errors/failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QLocalSocket;

namespace halvo {

class AgentFailure : public Failure {
  public:
    using Failure::Failure;
    // The message, and the detail in brackets when there is one.
    QString text() const { return detail().isEmpty() ? message() : message() + " (" + detail() + ")"; }
};

class AgentUnavailable : public AgentFailure {
  public:
    using AgentFailure::AgentFailure;
};

struct AgentIdentity {
    QByteArray blob;
    QString comment;
    QString type;
    QString fingerprint;
    QString toString() const;
};

class SshAgentClient : public QObject {
    Q_OBJECT
  public:
    ~SshAgentClient() override;

    static bool isSupported() { return true; }
    // SSH_AUTH_SOCK on Unix (empty when unset); the fixed pipe on Windows.
    static QString defaultSocketPath();

    // Throws AgentUnavailable when no agent can be reached: at once for a socket that does
    // not exist or refuses, after `limit` for one that never accepts.
    static QCoro::Task<std::unique_ptr<SshAgentClient>> connect();
    static QCoro::Task<std::unique_ptr<SshAgentClient>> connect(
        QString socketPath, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // One agent message in, its answer out (without the length frame). Throws AgentFailure.
    QCoro::Task<QByteArray> request(QByteArray body);
    QCoro::Task<std::vector<AgentIdentity>> identities();
    QCoro::Task<QByteArray> sign(QByteArray blob, QByteArray data, quint32 flags);

    void close();
    bool isClosed() const { return _closed; }

  Q_SIGNALS:
    void turnDone();

  private:
    explicit SshAgentClient(QLocalSocket* socket);
    QCoro::Task<QByteArray> roundTrip(QByteArray body);
    QCoro::Task<QByteArray> readExactly(qint64 n);

    QLocalSocket* _socket;
    quint64 _nextTicket = 0;
    quint64 _serving = 0;
    bool _closed = false;
};

// Relays every forwarded agent message from a server unchanged to the local agent.
class SystemAgentForwarder {
  public:
    explicit SystemAgentForwarder(SshAgentClient* client) : _client(client) {}
    QCoro::Task<QByteArray> handleRequest(QByteArray bytes);

  private:
    SshAgentClient* _client;
};

}  // namespace halvo
