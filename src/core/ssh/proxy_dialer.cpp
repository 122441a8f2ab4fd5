#include "core/ssh/proxy_dialer.h"

#include "core/ssh/proxy_handshake.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo {

namespace {

using Clock = std::chrono::steady_clock;

struct HandshakeTimeout {};

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd; false when the deadline passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) throw SocketError(std::strerror(errno));
    }
}

int connectOne(const addrinfo* ai, Clock::time_point deadline) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) throw SocketError(std::strerror(errno));
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        throw SocketError(std::strerror(e));
    }
    if (!waitFor(fd, POLLOUT, deadline)) {
        ::close(fd);
        throw SocketError("Connection timed out");
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        ::close(fd);
        throw SocketError(std::strerror(err));
    }
    // libssh reads and writes in blocking mode; without TCP_NODELAY every round trip waits on Nagle.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Handshake I/O on a blocking socket with one deadline for the whole handshake.
class Wire {
  public:
    Wire(int fd, Clock::time_point deadline) : _fd(fd), _deadline(deadline) {}

    void write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (!waitFor(_fd, POLLOUT, _deadline)) throw HandshakeTimeout{};
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SocketError(std::strerror(errno));
            done += static_cast<size_t>(n);
        }
    }

    // Exactly n bytes; never more, so what follows stays in the socket for SSH.
    std::string readExactly(size_t n) {
        std::string out(n, '\0');
        size_t done = 0;
        while (done < n) done += receive(out.data() + done, n - done, 0);
        return out;
    }

    // Up to and including the marker, peeking first so nothing after it is consumed.
    std::string readUntil(const std::string& marker, size_t limit) {
        std::string seen;
        for (;;) {
            char buf[4096];
            const size_t n = receive(buf, sizeof buf, MSG_PEEK);
            const size_t from = seen.size() >= marker.size() ? seen.size() - marker.size() + 1 : 0;
            std::string window = seen + std::string(buf, n);
            const size_t at = window.find(marker, from);
            const size_t take = at == std::string::npos ? n : at + marker.size() - seen.size();
            seen += readExactly(take);
            if (at != std::string::npos) return seen;
            if (seen.size() > limit) throw ProxyHandshakeError("The proxy sent an oversized reply.");
        }
    }

  private:
    size_t receive(char* into, size_t n, int flags) {
        for (;;) {
            if (!waitFor(_fd, POLLIN, _deadline)) throw HandshakeTimeout{};
            const ssize_t got = ::recv(_fd, into, n, flags);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw SocketError(std::strerror(errno));
            if (got == 0) throw ProxyHandshakeError("The proxy closed the connection.");
            return static_cast<size_t>(got);
        }
    }

    int _fd;
    Clock::time_point _deadline;
};

void httpHandshake(Wire& wire, const std::string& host, int port,
                   const std::optional<ProxyCredentials>& creds) {
    wire.write(httpConnectRequest(host, port, creds));
    const std::string header = wire.readUntil("\r\n\r\n", 65536);
    checkHttpConnectReply(header, host, port, creds.has_value());
}

void socks5Handshake(Wire& wire, const std::string& host, int port,
                     const std::optional<ProxyCredentials>& creds) {
    const std::string request =
        socks5ConnectRequest(host, port);  // a too-long name fails before anything is sent
    wire.write(socks5Greeting(creds.has_value()));
    if (socks5MethodChosen(wire.readExactly(2), creds.has_value())) {
        wire.write(socks5Credentials(*creds));
        checkSocks5CredentialsReply(wire.readExactly(2));
    }
    wire.write(request);
    int addressLength = socks5ReplyAddressLength(wire.readExactly(4), host, port);
    if (addressLength == 0) addressLength = static_cast<unsigned char>(wire.readExactly(1)[0]);
    wire.readExactly(static_cast<size_t>(addressLength) + 2);
}

}  // namespace

int dialTcp(const std::string& host, int port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw SocketError(::gai_strerror(rc));
    std::string lastError = "No address";
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        try {
            const int fd = connectOne(ai, deadline);
            ::freeaddrinfo(found);
            return fd;
        } catch (const SocketError& e) {
            lastError = e.what();
        }
    }
    ::freeaddrinfo(found);
    throw SocketError(lastError);
}

int connectThroughProxy(ProxyKind kind, const std::optional<std::string>& password,
                        const std::string& proxyHost, int proxyPort, const std::string& host, int port,
                        const std::optional<std::string>& username, std::chrono::milliseconds connectLimit,
                        std::chrono::milliseconds handshakeLimit) {
    const QString proxy = QString::fromStdString(proxyHost + ":" + std::to_string(proxyPort));
    std::optional<ProxyCredentials> creds;
    if (username && !username->empty()) creds = ProxyCredentials{*username, password.value_or("")};
    try {
        checkTargetHost(host);
    } catch (const ProxyHandshakeError& e) {
        throw ProxyFailure(QString::fromStdString(e.what()));
    }

    int fd = -1;
    try {
        fd = dialTcp(proxyHost, proxyPort, connectLimit);
    } catch (const SocketError& e) {
        throw ProxyFailure("No route to the proxy at " + proxy + ".", QString::fromUtf8(e.what()));
    }
    try {
        Wire wire(fd, Clock::now() + handshakeLimit);
        if (kind == ProxyKind::http)
            httpHandshake(wire, host, port, creds);
        else
            socks5Handshake(wire, host, port, creds);
        return fd;
    } catch (const HandshakeTimeout&) {
        ::close(fd);
        throw ProxyFailure("The proxy at " + proxy + " did not answer in time.");
    } catch (const ProxyHandshakeError& e) {
        ::close(fd);
        throw ProxyFailure(QString::fromStdString(e.what()), QString::fromStdString(e.detail));
    } catch (const std::exception& e) {
        ::close(fd);
        throw ProxyFailure("The connection to the proxy at " + proxy + " failed.",
                           QString::fromUtf8(e.what()));
    }
}

}  // namespace halvo
