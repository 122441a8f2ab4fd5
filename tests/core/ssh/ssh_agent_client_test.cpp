// The agent client's framing against an agent socket that answers from a script: the length
// bounds, and an agent that goes away.
#include "core/ssh/ssh_agent_client.h"

#include "support/run_task.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Answers the first complete request on each connection with `answer` (raw bytes, length
// frame included), or closes the connection when `answer` is empty.
class ScriptedAgent {
  public:
    explicit ScriptedAgent(QByteArray answer) : _answer(std::move(answer)) {
        _server.listen(_dir.filePath(QStringLiteral("agent.sock")));
        QObject::connect(&_server, &QLocalServer::newConnection, [this] {
            QLocalSocket* peer = _server.nextPendingConnection();
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                _received += peer->readAll();
                if (_received.size() < 4) return;
                if (_answer.isEmpty()) {
                    peer->disconnectFromServer();
                    return;
                }
                peer->write(_answer);
                peer->flush();
            });
        });
    }
    QString path() const { return _server.fullServerName(); }

  private:
    QTemporaryDir _dir;
    QLocalServer _server;
    QByteArray _answer;
    QByteArray _received;
};

QByteArray framed(quint32 length, qsizetype bodySize) {
    QByteArray out(4, '\0');
    out[0] = char(length >> 24);
    out[1] = char(length >> 16);
    out[2] = char(length >> 8);
    out[3] = char(length);
    QByteArray body(bodySize, 'x');
    if (!body.isEmpty()) body[0] = char(12);
    return out + body;
}

}  // namespace

TEST(SshAgentClient, AnswerLengthsAndAClosedAgent) {
    struct Case {
        const char* name;
        QByteArray answer;
        const char* failure;  // null: the answer is taken whole
        const char* detail = nullptr;
    } cases[] = {
        {"length 0", framed(0, 0), "The SSH agent sent a malformed reply.", "length 0"},
        {"length 262,144", framed(262144, 262144), nullptr},
        {"length 262,145", framed(262145, 16), "The SSH agent sent a malformed reply.", "length 262145"},
        {"agent closes", QByteArray(), "The SSH agent closed the connection."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAgent agent(c.answer);
        auto client = runTask(SshAgentClient::connect(agent.path()));
        try {
            const QByteArray answer = runTask(client->request(QByteArray(1, char(11))));
            EXPECT_EQ(c.failure, nullptr);
            EXPECT_EQ(answer.size(), 262144);
        } catch (const AgentFailure& f) {
            ASSERT_NE(c.failure, nullptr) << f.message().toStdString();
            EXPECT_EQ(f.message().toStdString(), c.failure);
            if (c.detail) {
                EXPECT_EQ(f.detail().toStdString(), c.detail);
            }
            // A failed exchange closes the client: what follows fails at once.
            EXPECT_TRUE(client->isClosed());
            try {
                runTask(client->identities());
                ADD_FAILURE() << "listed after a failure";
            } catch (const AgentFailure& again) {
                EXPECT_EQ(again.message().toStdString(), "The connection to the SSH agent is closed.");
            }
        }
    }
}

// A socket path with no agent behind it fails while connecting, not at the connect limit:
// the limit here is far longer than the test waits.
TEST(SshAgentClient, NoAgentBehindTheSocketFailsAtOnce) {
    QTemporaryDir dir;
    // A socket file whose listener is gone: connecting is refused.
    const QByteArray stale = QFile::encodeName(dir.filePath(QStringLiteral("stale.sock")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    for (const QString& path :
         {dir.filePath(QStringLiteral("missing.sock")), QString::fromLocal8Bit(stale)}) {
        SCOPED_TRACE(path.toStdString());
        try {
            runTask(SshAgentClient::connect(path, std::chrono::minutes(10)), std::chrono::seconds(30));
            ADD_FAILURE() << "connected to no agent";
        } catch (const TaskTimedOut&) {
            ADD_FAILURE() << "connecting to a socket without an agent did not fail within 30 s";
        } catch (const AgentUnavailable& f) {
            EXPECT_TRUE(f.message().startsWith(QStringLiteral("No SSH agent is running")))
                << f.message().toStdString();
            EXPECT_FALSE(f.detail().isEmpty());
        }
    }
}
