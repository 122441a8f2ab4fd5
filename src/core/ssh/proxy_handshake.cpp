#include "core/ssh/proxy_handshake.h"

#include <arpa/inet.h>

#include <regex>

namespace halvo {

namespace {

std::string target(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

std::string base64(std::string_view in) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string trim(std::string s) {
    const auto ws = " \t\r\n\f\v";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

void notSocks5() {
    throw ProxyHandshakeError("The proxy did not answer like a SOCKS5 proxy.");
}

}  // namespace

void checkTargetHost(const std::string& host) {
    // A CR LF in the name would add lines to the CONNECT request; no real host name has one.
    for (unsigned char c : host) {
        if (c < 0x21 || c == 0x7f)
            throw ProxyHandshakeError("This host name contains characters a host name cannot have.");
    }
}

std::string httpConnectRequest(const std::string& host, int port,
                               const std::optional<ProxyCredentials>& credentials) {
    const std::string authority =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (credentials) {
        request += "Proxy-Authorization: Basic " +
                   base64(credentials->username + ":" + credentials->password) + "\r\n";
    }
    return request + "\r\n";
}

void checkHttpConnectReply(std::string_view header, const std::string& host, int port, bool withCredentials) {
    const std::string firstLine(header.substr(0, header.find("\r\n")));
    static const std::regex status(R"(^HTTP/\d(?:\.\d)? (\d{3})\s*(.*)$)");
    std::smatch m;
    if (!std::regex_match(firstLine, m, status))
        throw ProxyHandshakeError("The proxy did not answer like an HTTP proxy.");
    const int code = std::stoi(m[1].str());
    if (code >= 200 && code <= 299) return;
    const std::string detail = trim(m[1].str() + " " + trim(m[2].str()));
    if (code == 407) {
        throw ProxyHandshakeError(withCredentials ? "The proxy refused that username and password."
                                                  : "The proxy needs a username and password.",
                                  detail);
    }
    if (code == 403)
        throw ProxyHandshakeError("The proxy does not allow connections to " + target(host, port) + ".",
                                  detail);
    if (code == 502 || code == 504)
        throw ProxyHandshakeError("The proxy could not reach " + target(host, port) + ".", detail);
    throw ProxyHandshakeError("The proxy refused the connection to " + target(host, port) + ".", detail);
}

std::string socks5Greeting(bool withCredentials) {
    return withCredentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
}

bool socks5MethodChosen(std::string_view answer, bool withCredentials) {
    if (answer.size() != 2 || answer[0] != 0x05) notSocks5();
    if (answer[1] == 0x00) return false;
    if (answer[1] == 0x02) {
        if (withCredentials) return true;
        throw ProxyHandshakeError("The proxy needs a username and password.");
    }
    throw ProxyHandshakeError(
        "The proxy asks for a sign in method other than a username and password, which is not supported.");
}

std::string socks5Credentials(const ProxyCredentials& credentials) {
    if (credentials.username.size() > 255 || credentials.password.size() > 255) {
        throw ProxyHandshakeError("The proxy username and password must each be under 256 bytes.");
    }
    std::string out = "\x01";
    out += static_cast<char>(credentials.username.size());
    out += credentials.username;
    out += static_cast<char>(credentials.password.size());
    out += credentials.password;
    return out;
}

void checkSocks5CredentialsReply(std::string_view answer) {
    if (answer.size() != 2 || answer[1] != 0x00)
        throw ProxyHandshakeError("The proxy refused that username and password.");
}

std::string socks5ConnectRequest(const std::string& host, int port) {
    std::string out("\x05\x01\x00", 3);
    unsigned char v4[4];
    unsigned char v6[16];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(v4), 4);
    } else if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(v6), 16);
    } else {
        if (host.size() > 255)
            throw ProxyHandshakeError("The host name " + host + " is too long for a SOCKS5 proxy.");
        out += '\x03';
        out += static_cast<char>(host.size());
        out += host;
    }
    out += static_cast<char>((port >> 8) & 0xff);
    out += static_cast<char>(port & 0xff);
    return out;
}

int socks5ReplyAddressLength(std::string_view head, const std::string& host, int port) {
    if (head.size() != 4 || head[0] != 0x05) notSocks5();
    const int code = static_cast<unsigned char>(head[1]);
    if (code != 0) {
        const std::string t = target(host, port);
        std::string message;
        switch (code) {
            case 1:
                message = "The proxy failed while connecting to " + t + ".";
                break;
            case 2:
                message = "The proxy does not allow connections to " + t + ".";
                break;
            case 3:
                message = "The proxy cannot reach the network " + host + " is on.";
                break;
            case 4:
                message = "The proxy cannot reach " + host + ".";
                break;
            case 5:
                message = "The proxy refused the connection to " + t + ".";
                break;
            case 6:
                message = "The connection to " + t + " through the proxy timed out.";
                break;
            case 7:
                message = "The proxy does not support opening connections.";
                break;
            case 8:
                message = "The proxy does not accept this kind of address for " + host + ".";
                break;
            default:
                message = "The proxy could not connect to " + t + ".";
                break;
        }
        throw ProxyHandshakeError(message, "SOCKS5 reply " + std::to_string(code));
    }
    switch (head[3]) {
        case 0x01:
            return 4;
        case 0x04:
            return 16;
        case 0x03:
            return 0;
        default:
            throw ProxyHandshakeError("The proxy sent a malformed reply.");
    }
}

}  // namespace halvo
