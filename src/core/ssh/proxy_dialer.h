#pragma once
// Dialling SSH transports: a TCP connection with a deadline, or a tunnel through an HTTP
// CONNECT or SOCKS5 proxy. The result is a connected socket descriptor for libssh; no
// byte past the proxy's reply is read, so the server's banner stays in the socket.
#include "core/errors/failure.h"

#include <chrono>
#include <optional>
#include <string>

namespace halvo {

enum class ProxyKind { http, socks5 };

class ProxyFailure : public Failure {
  public:
    using Failure::Failure;
    QString text() const { return detail().isEmpty() ? message() : message() + " (" + detail() + ")"; }
};

// A socket error while dialling; `what()` is the operating system's message.
struct SocketError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Blocking; call it off the event loop. Returns a connected descriptor with TCP_NODELAY set.
// Throws SocketError (resolution, refusal, time-out).
int dialTcp(const std::string& host, int port, std::chrono::milliseconds limit);

// Blocking. Throws ProxyFailure.
int connectThroughProxy(ProxyKind kind, const std::optional<std::string>& password,
                        const std::string& proxyHost, int proxyPort, const std::string& host, int port,
                        const std::optional<std::string>& username,
                        std::chrono::milliseconds connectLimit = std::chrono::seconds(20),
                        std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20));

}  // namespace halvo
