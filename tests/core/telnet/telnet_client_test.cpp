/*
 * Drives TelnetClient and TelnetChannel end to end against a loopback server whose raw bytes the
 * test reads and writes. It checks the opening offers, option answers, data escaping, window size
 * updates, and how ends and connect failures are reported. connectChannel runs the connect
 * coroutine to completion and hooks the channel's output and ended signals into a Connected record
 * before the event loop runs again. ScriptedServer accepts that one connection on first use and
 * buffers what it receives, so take can return an exact byte count. One test runs against a real
 * telnetd and is skipped when none is installed.
 */
#include "core/telnet/telnet_client.h"
#include "core/channels/telnet_channel.h"

#include "support/run_task.h"
#include "support/telnetd_server.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// Builds raw bytes from integers so that values above 127, such as 255, can be written as plain
// numbers; each value is narrowed to char.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

// A scripted telnet server: the test reads and writes the raw bytes of one connection.
struct ScriptedServer {
    // Port 0 is implied, so the system picks a free loopback port, which port() then reports.
    ScriptedServer() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost)); }
    int port() const { return server.serverPort(); }
    QTcpSocket& peer() {
        // Accepts the client's connection on the first call and keeps it, so every later send or
        // take uses the same socket.
        if (!socket) {
            EXPECT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
            socket = server.nextPendingConnection();
        }
        return *socket;
    }
    // Waits until at least n bytes have arrived and takes them.
    QByteArray take(qsizetype n) {
        // Keeps reading until n bytes are buffered; on timeout the failure shows in hex what did
        // arrive.
        EXPECT_TRUE(waitUntil([&] {
            received += peer().readAll();
            return received.size() >= n;
        })) << "got "
            << received.toHex().toStdString();
        QByteArray out = received.left(n);
        // Bytes past n stay in received for the next take, so a reply can be checked in pieces.
        received.remove(0, out.size());
        return out;
    }
    void send(const QByteArray& b) { peer().write(b); }

    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QByteArray received;
};

// Connects and wraps the client in a channel without returning to the event loop in
// between, as the session does.
struct Connected {
    std::unique_ptr<TelnetChannel> channel;
    QByteArray output;
    std::optional<ChannelEnd> end;
};
std::unique_ptr<Connected> connectChannel(int port, int cols = 80, int rows = 24) {
    auto c = std::make_unique<Connected>();
    // The lambda gets its inputs as parameters rather than captures, and coroutine parameters are
    // copied into the coroutine frame.
    runTask([](Connected& c, int port, int cols, int rows) -> QCoro::Task<void> {
        c.channel = std::make_unique<TelnetChannel>(
            co_await TelnetClient::connect(QStringLiteral("127.0.0.1"), port, cols, rows));
        QObject::connect(c.channel.get(), &TerminalChannel::output,
                         [&c](const QByteArray& b) { c.output += b; });
        QObject::connect(c.channel.get(), &TerminalChannel::ended, [&c](const ChannelEnd& e) { c.end = e; });
        // Called only after both handlers are connected, so output and ended are recorded from the
        // first byte.
        c.channel->startOutput();
    }(*c, port, cols, rows));
    return c;
}

}  // namespace

TEST(TelnetClient, NegotiatesAndCarriesDataBothWays) {
    ScriptedServer server;
    auto c = connectChannel(server.port(), 80, 24);
    // The client offers WILL NAWS and WILL TTYPE unprompted, as IAC WILL 31 and IAC WILL 24.
    EXPECT_EQ(server.take(6), bytes({255, 251, 31, 255, 251, 24}));

    // A negotiation split across two reads, unknown options, a terminal-type request.
    server.send(bytes({255, 251, 1, 255}));
    // The trailing 255 is the start of a command cut short; flushing sends it alone, so the client
    // must keep a half-read IAC across reads.
    server.peer().flush();
    // Only the completed WILL ECHO is answered, with DO ECHO.
    EXPECT_EQ(server.take(3), bytes({255, 253, 1}));
    // DO NAWS, DO of unknown option 39, WILL of unknown option 40, DO TTYPE, and then a
    // terminal-type request (SB 24 1 SE).
    server.send(bytes({253, 31, 255, 253, 39, 255, 251, 40, 255, 253, 24, 255, 250, 24, 1, 255, 240}));
    // Answers come in order: the size as two big-endian 16-bit values (0 80, 0 24), WONT 39, DONT
    // 40, then IS (0) and the terminal name. DO TTYPE gets no separate WILL because it was already
    // offered.
    const QByteArray expected =
        bytes({255, 250, 31, 0, 80, 0, 24, 255, 240, 255, 252, 39, 255, 254, 40, 255, 250, 24, 0}) +
        "xterm-256color" + bytes({255, 240});
    EXPECT_EQ(server.take(expected.size()), expected);

    // 0xFF in data, both ways, and CR NUL.
    server.send(QByteArray("a") + bytes({255, 255}) + "b\r" + bytes({0}) + "c");
    // A doubled 255 arrives as one byte and CR NUL as a bare CR, so the terminal gets five bytes:
    // a, 255, b, CR, c.
    ASSERT_TRUE(waitUntil([&] { return c->output.size() >= 5; }));
    EXPECT_EQ(c->output, QByteArray("a") + bytes({255}) + "b\rc");
    c->channel->write(QByteArray("x") + bytes({255}) + "y");
    // An outgoing 255 is doubled, so three written bytes take four on the wire.
    EXPECT_EQ(server.take(4), QByteArray("x") + bytes({255, 255}) + "y");

    c->channel->resize(255, 50, 1000, 800);
    // A width of 255 must be escaped inside the subnegotiation: 0 255 becomes 0 255 255, for 10
    // bytes in all. The last two resize arguments do not appear in the message.
    EXPECT_EQ(server.take(10), bytes({255, 250, 31, 0, 255, 255, 0, 50, 255, 240}));

    c->channel->close();
    ASSERT_TRUE(waitUntil([&] { return c->end.has_value(); }));
    // A close asked for locally counts as a clean end.
    EXPECT_EQ(*c->end, ChannelEnd::cleanEnd());
    ASSERT_TRUE(waitUntil([&] { return server.peer().state() == QAbstractSocket::UnconnectedState; }));
}

TEST(TelnetClient, HowTheConnectionEndsDecidesACleanEnd) {
    {
        ScriptedServer server;
        auto c = connectChannel(server.port());
        // Discards the six bytes of the opening offers.
        server.take(6);
        server.send("bye\r\n");
        server.peer().flush();
        // An orderly close after the data counts as a clean end, and the data before it is still
        // delivered in full.
        server.peer().disconnectFromHost();
        ASSERT_TRUE(waitUntil([&] { return c->end.has_value(); }));
        EXPECT_EQ(*c->end, ChannelEnd::cleanEnd());
        EXPECT_EQ(c->output, "bye\r\n");
    }
    {
        ScriptedServer server;
        auto c = connectChannel(server.port());
        server.take(6);
        server.send("partial");
        server.peer().flush();
        // Waits for the data first, so the check below shows that output read before the reset is
        // kept.
        ASSERT_TRUE(waitUntil([&] { return c->output == "partial"; }));
        // SO_LINGER of zero makes the close a reset.
        const linger hard{1, 0};
        ::setsockopt(int(server.peer().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // With SO_LINGER zero, abort resets the connection; the client reports it as lost, with
        // the system's reset text appended to the message.
        server.peer().abort();
        ASSERT_TRUE(waitUntil([&] { return c->end.has_value(); }));
        EXPECT_EQ(*c->end, ChannelEnd::lost(
                               QStringLiteral("The Telnet connection was lost. Connection reset by peer")));
        EXPECT_EQ(c->output, "partial");
    }
}

TEST(TelnetClient, ConnectFailuresNameTheCause) {
    // A closed port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    // Takes a port that was just free and then closes it, so that connecting to it is refused.
    probe.close();
    // A listener whose accept queue is full: further connection attempts get no answer.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of zero leaves almost no room in the accept queue, and nothing ever accepts.
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
    const int silentPort = ntohs(addr.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Four filler connections take up the queue, so a later attempt gets no reply and can only
    // time out.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, quint16(silentPort));
    }
    // The predicate never holds, so this just waits 300 ms for the fillers' attempts to settle.
    waitUntil([] { return false; }, 300ms);

    struct Case {
        QString host;
        int port;
        QString message;
    } cases[] = {
        {QStringLiteral("127.0.0.1"), closedPort,
         QStringLiteral(
             "127.0.0.1 refused the connection on port %1. Check that a Telnet server is running there.")
             .arg(closedPort)},
        {QStringLiteral("no-such-host.invalid"), 23,
         QStringLiteral("no-such-host.invalid could not be found. Check the host name.")},
        {QStringLiteral("127.0.0.1"), silentPort,
         QStringLiteral("127.0.0.1 did not answer on port %1.").arg(silentPort)},
    };
    for (const Case& c : cases) {
        try {
            // The 1 s limit bounds the silent-port case, which only ends by timing out.
            runTask(TelnetClient::connect(c.host, c.port, 80, 24, 1s));
            ADD_FAILURE() << "connected to " << c.host.toStdString();
        } catch (const TelnetFailure& f) {
            EXPECT_EQ(f.message(), c.message);
            // Besides the user-facing message, every failure must also carry a non-empty detail.
            EXPECT_FALSE(f.detail().isEmpty());
        }
    }
    ::close(full);
    // telnetConnectFailure maps a socket error, host and port to a message directly; here the last
    // argument is left empty.
    EXPECT_EQ(telnetConnectFailure(QAbstractSocket::NetworkError, QStringLiteral("h"), 23, {}).message(),
              QStringLiteral("No route to h on port 23."));
}

TEST(TelnetClient, RealServerGetsTheSizeAndTerminalType) {
    if (!test::TelnetdServer::available()) GTEST_SKIP() << "telnetd is not installed";
    test::TelnetdServer telnetd;
    ASSERT_TRUE(telnetd.start()) << telnetd.error().toStdString();
    // stty size prints rows before columns, hence the expected "31 97" for 97 by 31.
    auto c = connectChannel(telnetd.port(), 97, 31);
    // CR ends the line the way the Enter key does, and exit makes the server close, which must
    // count as a clean end.
    c->channel->write("stty size; echo T=$TERM; exit\r");
    ASSERT_TRUE(waitUntil([&] { return c->end.has_value(); }, 15s)) << c->output.toStdString();
    EXPECT_TRUE(c->output.contains("31 97")) << c->output.toStdString();
    EXPECT_TRUE(c->output.contains("T=xterm-256color")) << c->output.toStdString();
    EXPECT_TRUE(c->end->clean);
}

TEST(TelnetClient, PausedTheServerIsHeldBackAndNegotiationWaitsWhileTypingGoesOut) {
    ScriptedServer server;
    auto c = connectChannel(server.port());
    server.take(6);
    // While paused, the client stops reading, so the flood of about 15 MB fills the socket buffers
    // and the server is left holding unsent bytes.
    c->channel->setOutputPaused(true);
    QByteArray flood;
    for (int i = 1; i <= 2'000'000; ++i) flood += QByteArray::number(i) + '\n';  // about 15 MB
    server.send(flood);
    server.send(bytes({255, 251, 1}));  // WILL ECHO, behind the flood
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(c->output.isEmpty()) << c->output.size();
    EXPECT_GT(server.peer().bytesToWrite(), 0) << "the server should be waiting on the connection";
    c->channel->write("typed");
    EXPECT_EQ(server.take(5), "typed");
    // Typing still goes out while paused, but the WILL ECHO queued behind the flood has not been
    // parsed yet, so nothing follows the typed bytes.
    EXPECT_TRUE(server.received.isEmpty()) << "no answer before the flood ahead of it is read";

    c->channel->setOutputPaused(false);
    ASSERT_TRUE(waitUntil([&] { return c->output.size() >= flood.size(); }, 60s)) << c->output.size();
    // Once resumed, the whole flood arrives byte for byte, and only then is WILL ECHO answered
    // with DO ECHO.
    EXPECT_TRUE(c->output == flood);
    EXPECT_EQ(server.take(3), bytes({255, 253, 1}));
    EXPECT_FALSE(c->end.has_value());
}
