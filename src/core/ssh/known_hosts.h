#pragma once
// Reading an OpenSSH known_hosts text into the host keys it trusts for plainly named hosts.
// The interface is Qt-free; the fingerprint comes from the one "SHA256:" helper.
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

struct KnownHostEntry {
    std::string host;  // as written, without brackets
    int port = 22;
    std::string keyType;      // the key-type field as written
    std::string fingerprint;  // "SHA256:..." of the decoded key blob

    bool operator==(const KnownHostEntry&) const = default;
};

// One entry per plain host name and key, in line order and, within a line, name order. Hashed,
// negated and wildcard names, marker lines, comments and malformed lines give nothing.
std::vector<KnownHostEntry> parseKnownHosts(std::string_view text);

}  // namespace halvo
