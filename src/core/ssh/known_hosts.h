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

// What a read leaves out that a person would expect to see among the entries.
struct KnownHostsSkipped {
    // Names as written that ssh never looks up: "[host]" without a port or with port 22, and
    // plain names after a hashed one in the same field (ssh reads that field as one hash).
    std::vector<std::string> unmatched;
    // Whole keys of a type Halvo cannot check (ssh-dss, security keys), fingerprint empty.
    std::vector<KnownHostEntry> uncheckable;
};

// One entry per plain host name and key, in line order and, within a line, name order. Hashed,
// negated and wildcard names, marker lines, comments and malformed lines give nothing; names
// ssh would not match and keys of types that cannot be checked go to `skipped`.
std::vector<KnownHostEntry> parseKnownHosts(std::string_view text, KnownHostsSkipped* skipped = nullptr);

}  // namespace halvo
