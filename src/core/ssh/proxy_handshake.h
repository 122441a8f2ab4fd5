#pragma once
// The bytes of the HTTP CONNECT and SOCKS5 handshakes and the reading of the proxies'
// replies. No Qt and no sockets: fuzzed on its own.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo {

struct ProxyHandshakeError : std::runtime_error {
    ProxyHandshakeError(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail(std::move(detail)) {}
    std::string detail;
};

struct ProxyCredentials {
    std::string username;
    std::string password;
};

// Refuses host names that could change what the request says (control characters, blanks).
void checkTargetHost(const std::string& host);

std::string httpConnectRequest(const std::string& host, int port,
                               const std::optional<ProxyCredentials>& credentials);
// `header` is the reply up to and including CR LF CR LF. Throws on anything but 2xx.
void checkHttpConnectReply(std::string_view header, const std::string& host, int port, bool withCredentials);

std::string socks5Greeting(bool withCredentials);
// The two-byte method answer; returns true when the user name and password step follows.
bool socks5MethodChosen(std::string_view answer, bool withCredentials);
std::string socks5Credentials(const ProxyCredentials& credentials);
void checkSocks5CredentialsReply(std::string_view answer);
std::string socks5ConnectRequest(const std::string& host, int port);
// The first four bytes of the reply. Returns how many address bytes follow before the port
// (for type 03 the length byte itself is read first: 0 means "read one length byte").
int socks5ReplyAddressLength(std::string_view head, const std::string& host, int port);

}  // namespace halvo
