// The proxy handshakes over real loopback sockets, against a proxy that answers from a script:
// replies that share a packet with the server's banner, oversized, cut short or absent.
#include "core/ssh/proxy_dialer.h"

#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

// One connection: reads `expect` bytes of request (or up to a blank line for HTTP), then sends
// each reply in one write, reading again between them; then holds or closes.
class ScriptedProxy {
  public:
    // One scripted exchange: the proxy reads a request, then sends the whole reply in a single
    // send, so bytes meant to arrive together, such as a reply and the banner, leave in one write.
    struct Step {
        std::size_t read;  // request bytes to take first (0: up to CR LF CR LF)
        std::string reply;
    };
    // The zeroed address binds port 0, so the kernel picks a free loopback port, read back with
    // getsockname; a backlog of one suffices because the thread accepts a single connection.
    ScriptedProxy(std::vector<Step> steps, bool holdOpen) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_listener, 1);
        socklen_t n = sizeof a;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &n);
        _port = ntohs(a.sin_port);
        _thread = std::thread([this, steps = std::move(steps), holdOpen] {
            const int peer = ::accept(_listener, nullptr, nullptr);
            if (peer < 0) return;
            for (const Step& step : steps) {
                std::string got;
                char c;
                // Reading one byte at a time stops exactly at the request's end, so bytes the
                // client sends later stay for the next step; the loop also ends when recv returns
                // 0 or fails, and the reply is still sent.
                while ((step.read ? got.size() < step.read : !got.ends_with("\r\n\r\n")) &&
                       ::recv(peer, &c, 1, 0) == 1)
                    got += c;
                ::send(peer, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
            }
            // Held open, the thread waits up to 30 seconds for the destructor's byte on the pipe,
            // so a silent proxy stays silent until the dialer gives up.
            if (holdOpen) {
                pollfd p{_stop[0], POLLIN, 0};
                ::poll(&p, 1, 30000);
            } else {
                // Closing with the client's next request unread would reset the connection
                // rather than end it: end the sending side and take what still comes.
                ::shutdown(peer, SHUT_WR);
                char sink[256];
                pollfd p{peer, POLLIN, 0};
                while (::poll(&p, 1, 2000) > 0 && ::recv(peer, sink, sizeof sink, 0) > 0) {
                }
            }
            ::close(peer);
        });
    }
    // Order matters: the pipe byte wakes a held poll, shutting the listener ends an accept that
    // never got a client, and the descriptors are closed only after join, so the thread never uses
    // a closed one.
    ~ScriptedProxy() {
        const char one = 1;
        (void)!::write(_stop[1], &one, 1);
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
        ::close(_stop[0]);
        ::close(_stop[1]);
    }
    int port() const { return _port; }

  private:
    int _listener = -1;
    int _port = 0;
    int _stop[2] = {-1, -1};
    // _stop is declared before _pipe, so pipe() fills it after its {-1, -1} default, and the pipe
    // exists before the constructor body starts the thread.
    bool _pipe = ::pipe(_stop) == 0;
    std::thread _thread;
};

// Two-byte big-endian port as SOCKS carries it: 2222 gives 0x08 then 0xAE.
std::string socksPort(int port) {
    return {char(port >> 8), char(port & 0xff)};
}

}  // namespace

TEST(ProxyDialer, HandshakesOverRealSockets) {
    const std::string banner = "SSH-2.0-Scripted\r\n";
    const std::string greeting = std::string("\x05\x00", 2);
    // Each SOCKS5 case takes a 3-byte greeting, then a 21-byte connect request: 4 header bytes, a
    // length byte, the 14 bytes of target.example and 2 port bytes.
    struct Case {
        const char* name;
        ProxyKind kind;
        std::vector<ScriptedProxy::Step> steps;
        bool holdOpen;
        std::string failure;  // empty: connects, and the banner is the first thing read
    } cases[] = {
        {"http 200 with the banner in the same packet",
         ProxyKind::http,
         {{0, "HTTP/1.1 200 Connection established\r\nProxy-agent: x\r\n\r\n" + banner}},
         true,
         ""},
        {"http header past 65,536 bytes",
         ProxyKind::http,
         {{0, "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a')}},
         true,
         "The proxy sent an oversized reply."},
        {"http closed mid-reply",
         ProxyKind::http,
         {{0, "HTTP/1.1 200 OK\r\n"}},
         false,
         "The proxy closed the connection."},
        {"silent http proxy", ProxyKind::http, {}, true, "did not answer in time."},
        {"socks5 reply with a ten-byte domain name",
         ProxyKind::socks5,
         {{3, greeting},
          {21, std::string("\x05\x00\x00\x03\x0a", 5) + "abcdefghij" + socksPort(2222) + banner}},
         true,
         ""},
        {"socks5 reply with an IPv6 address",
         ProxyKind::socks5,
         {{3, greeting},
          {21, std::string("\x05\x00\x00\x04", 4) + std::string(16, '\1') + socksPort(22) + banner}},
         true,
         ""},
        {"socks5 closed after the greeting",
         ProxyKind::socks5,
         {{3, greeting}},
         false,
         "The proxy closed the connection."},
        {"socks5 unknown address type",
         ProxyKind::socks5,
         {{3, greeting}, {21, std::string("\x05\x00\x00\x07", 4) + banner}},
         true,
         "The proxy sent a malformed reply."},
        {"silent socks5 proxy", ProxyKind::socks5, {}, true, "did not answer in time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.steps, c.holdOpen);
        try {
            // A success where a failure was expected fails the check below; on success the banner
            // must be the first bytes on the socket, showing the dialer kept nothing it read past
            // the proxy's reply.
            const int fd = connectThroughProxy(c.kind, std::nullopt, "127.0.0.1", proxy.port(),
                                               "target.example", 22, std::nullopt, 5s, 1500ms);
            EXPECT_TRUE(c.failure.empty());
            std::string first(banner.size(), '\0');
            EXPECT_EQ(::recv(fd, first.data(), first.size(), MSG_WAITALL), ssize_t(first.size()));
            EXPECT_EQ(first, banner);
            ::close(fd);
        } catch (const ProxyFailure& f) {
            // ASSERT stops the test on an unexpected failure; the message is matched by its end
            // because it carries a leading part the cases don't fix.
            ASSERT_FALSE(c.failure.empty()) << f.text().toStdString();
            EXPECT_TRUE(f.message().endsWith(QString::fromStdString(c.failure))) << f.text().toStdString();
        }
    }
}

TEST(ProxyDialer, NoRouteToTheProxyNamesIt) {
    // The port is expected to have no listener, so the TCP connect fails before any handshake; the
    // message names the proxy's address and port, and the detail must not be empty.
    const int closed = test::freeLoopbackPort();
    try {
        connectThroughProxy(ProxyKind::socks5, std::nullopt, "127.0.0.1", closed, "target.example", 22,
                            std::nullopt);
        FAIL() << "connected";
    } catch (const ProxyFailure& f) {
        EXPECT_EQ(f.message(), QStringLiteral("No route to the proxy at 127.0.0.1:%1.").arg(closed));
        EXPECT_FALSE(f.detail().isEmpty());
    }
}
