/*
 * Speaks the SSH agent protocol over a local socket or named pipe. connect() opens the socket
 * within a deadline and hands back a client that owns it. Every message goes through request(),
 * which gives out tickets so exchanges run one at a time in call order. roundTrip() frames each
 * body with a four-byte big-endian length and reads the reply through readExactly(); any transport
 * or framing failure closes the client, so later requests fail at once. identities() and sign()
 * build their messages and turn the replies into results, converting reply errors into
 * AgentFailure.
 */
#include "core/ssh/ssh_agent_client.h"

#include "core/ssh/agent_reply.h"
#include "core/ssh/ssh_fingerprint.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QtEndian>

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroSignal>

#include <algorithm>

namespace halvo {

namespace {

// Borrows the array's bytes without copying, so the view is only valid while `b` lives unchanged.
std::string_view view(const QByteArray& b) {
    return {b.constData(), static_cast<size_t>(b.size())};
}
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QString unavailableSentence() {
#ifdef Q_OS_WIN
    return QStringLiteral(
        "The Windows OpenSSH agent is not running. Start the \"OpenSSH Authentication Agent\" "
        "service and add a key with ssh-add.");
#else
    return QStringLiteral(
        "No SSH agent is running for this session. Start ssh-agent, make sure SSH_AUTH_SOCK "
        "points to it, and add a key with ssh-add.");
#endif
}

}  // namespace

QString AgentIdentity::toString() const {
    return "AgentIdentity(" + type + " " + fingerprint + " " + comment + ")";
}

// Parenting the socket to the client deletes it with the client. Because this constructor is
// private, only connect() creates clients, always with an already connected socket.
SshAgentClient::SshAgentClient(QLocalSocket* socket) : _socket(socket) {
    _socket->setParent(this);
}

// close() is idempotent, so a client closed earlier is not aborted twice.
SshAgentClient::~SshAgentClient() {
    close();
}

QString SshAgentClient::defaultSocketPath() {
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\pipe\\openssh-ssh-agent");
#else
    return qEnvironmentVariable("SSH_AUTH_SOCK");
#endif
}

QCoro::Task<std::unique_ptr<SshAgentClient>> SshAgentClient::connect() {
    return connect(defaultSocketPath());
}

QCoro::Task<std::unique_ptr<SshAgentClient>> SshAgentClient::connect(QString socketPath,
                                                                     std::chrono::milliseconds limit) {
    // On Unix this is the case when SSH_AUTH_SOCK is unset, and it is thrown before any socket
    // exists.
    if (socketPath.isEmpty())
        throw AgentUnavailable(unavailableSentence(), QStringLiteral("SSH_AUTH_SOCK is not set"));
    auto* socket = new QLocalSocket();
    socket->connectToServer(socketPath, QIODevice::ReadWrite);
    // A missing socket or one nobody listens on fails inside connectToServer; only an agent
    // that is slow to accept is waited for, and then only until the limit.
    const QDeadlineTimer deadline(limit);
    // A state change may lead to something other than connected, so the loop checks again after
    // each wake. The wait is at least 1 ms, so the remaining time never turns into a zero or
    // negative timeout.
    while (socket->state() == QLocalSocket::ConnectingState && !deadline.hasExpired()) {
        auto changed = qCoro(socket, &QLocalSocket::stateChanged,
                             std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        co_await changed;
    }
    if (socket->state() != QLocalSocket::ConnectedState) {
        // A socket still connecting means the deadline ran out; any other state carries the
        // socket's own error text.
        const QString reason = socket->state() == QLocalSocket::ConnectingState
                                   ? QStringLiteral("the agent did not accept the connection in time")
                                   : socket->errorString();
        // The socket has no owner yet, so it must be deleted here or it would leak.
        delete socket;
        throw AgentUnavailable(unavailableSentence(), reason);
    }
    co_return std::unique_ptr<SshAgentClient>(new SshAgentClient(socket));
}

void SshAgentClient::close() {
    if (_closed) return;
    _closed = true;
    _socket->abort();
}

QCoro::Task<QByteArray> SshAgentClient::request(QByteArray body) {
    // One exchange at a time, in call order: wait for our ticket to come up.
    const quint64 ticket = _nextTicket++;
    while (_serving != ticket) co_await qCoro(this, &SshAgentClient::turnDone);
    // The error is held and rethrown only after the turn has advanced. Otherwise a failed exchange
    // would leave every later ticket waiting forever.
    std::exception_ptr error;
    QByteArray answer;
    try {
        auto exchange = roundTrip(std::move(body));
        answer = co_await std::move(exchange);
    } catch (...) {
        error = std::current_exception();
    }
    ++_serving;
    Q_EMIT turnDone();
    if (error) std::rethrow_exception(error);
    co_return answer;
}

QCoro::Task<QByteArray> SshAgentClient::roundTrip(QByteArray body) {
    // Once closed, nothing more is written, so a stream left mid-frame is never reused.
    if (_closed) throw AgentFailure(QStringLiteral("The connection to the SSH agent is closed."));
    std::optional<AgentFailure> failure;
    std::optional<QByteArray> answer;
    try {
        // Each frame is a length prefix followed by the body. For example, a 1-byte body becomes
        // 00 00 00 01 followed by that byte.
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
        frame += body;
        // A short write counts as a lost connection.
        if (_socket->write(frame) != frame.size()) {
            throw AgentFailure(QStringLiteral("The connection to the SSH agent was lost."),
                               _socket->errorString());
        }
        const QByteArray head = co_await readExactly(4);
        const quint32 n = qFromBigEndian<quint32>(head.constData());
        // A zero length or one above agentMaxFrame is refused before the body is read, so a bad
        // header can't make the client wait for or gather an oversized body.
        if (n == 0 || n > agentMaxFrame) {
            throw AgentFailure(QStringLiteral("The SSH agent sent a malformed reply."),
                               "length " + QString::number(n));
        }
        auto reading = readExactly(n);
        answer = co_await reading;
    } catch (const AgentFailure& f) {
        failure = f;
    } catch (const std::exception& e) {
        failure = AgentFailure(QStringLiteral("The connection to the SSH agent was lost."),
                               QString::fromUtf8(e.what()));
    }
    if (answer) co_return std::move(*answer);
    // Thrown outside the handlers (GCC 12 mishandles throwing from a coroutine's catch block).
    close();
    throw *failure;
}

QCoro::Task<QByteArray> SshAgentClient::readExactly(qint64 n) {
    QByteArray out;
    while (out.size() < n) {
        // Data already buffered is consumed before any state check, so bytes that arrived just
        // before a disconnect are still read.
        if (_socket->bytesAvailable() == 0) {
            if (_socket->state() != QLocalSocket::ConnectedState) {
                throw AgentFailure(QStringLiteral("The SSH agent closed the connection."));
            }
            // The 30-second limit applies to each wait, so a reply arriving in slow pieces can
            // take longer overall.
            co_await qCoro(*_socket).waitForReadyRead(std::chrono::seconds(30));
            // Still connected with nothing to read means the wait timed out; otherwise the agent
            // hung up.
            if (_socket->bytesAvailable() == 0) {
                if (_socket->state() == QLocalSocket::ConnectedState) {
                    throw AgentFailure(QStringLiteral("The connection to the SSH agent was lost."),
                                       QStringLiteral("the agent did not answer in time"));
                }
                throw AgentFailure(QStringLiteral("The SSH agent closed the connection."));
            }
        }
        // Reads at most the bytes still missing, so bytes of a following frame stay in the socket.
        out += _socket->read(n - out.size());
    }
    co_return out;
}

namespace {

// Plain functions, so the translation's throw happens outside any coroutine.
std::vector<AgentIdentity> identitiesOf(const QByteArray& answer) {
    // Each key entry becomes an identity whose fingerprint is computed from its blob. A reply
    // error surfaces as AgentFailure but does not close the connection, because the framing was
    // intact.
    try {
        std::vector<AgentIdentity> out;
        for (const AgentKeyEntry& e : readIdentitiesAnswer(view(answer))) {
            const QByteArray blob = bytes(e.blob);
            out.push_back({blob, QString::fromUtf8(bytes(e.comment)), QString::fromUtf8(bytes(e.type)),
                           sshFingerprint(blob)});
        }
        return out;
    } catch (const AgentReplyError& e) {
        throw AgentFailure(QString::fromUtf8(e.what()));
    }
}

QByteArray signatureOf(const QByteArray& answer) {
    try {
        return bytes(readSignResponse(view(answer)));
    } catch (const AgentReplyError& e) {
        throw AgentFailure(QString::fromUtf8(e.what()));
    }
}

}  // namespace

QCoro::Task<std::vector<AgentIdentity>> SshAgentClient::identities() {
    // The request body is a single byte, the message type code.
    auto exchange = request(QByteArray(1, static_cast<char>(agentRequestIdentities)));
    const QByteArray answer = co_await std::move(exchange);
    co_return identitiesOf(answer);
}

QCoro::Task<QByteArray> SshAgentClient::sign(QByteArray blob, QByteArray data, quint32 flags) {
    // The blob, data and flags are encoded by signRequest; the reply is reduced to the signature
    // bytes by signatureOf.
    auto exchange = request(bytes(signRequest(view(blob), view(data), flags)));
    const QByteArray answer = co_await std::move(exchange);
    co_return signatureOf(answer);
}

QCoro::Task<QByteArray> SystemAgentForwarder::handleRequest(QByteArray bytes) {
    // Forwarded bytes go through the same ticket queue, so they never interleave with the client's
    // own sign-in requests. The answer comes back without its length frame.
    auto exchange = _client->request(std::move(bytes));
    co_return co_await std::move(exchange);
}

}  // namespace halvo
