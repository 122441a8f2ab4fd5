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
    // Hashed names ("|1|salt|hash") that stand for none of the hosts looked for, as written.
    std::vector<std::string> hashed;
};

// A host and port a hashed name may stand for.
struct KnownHostName {
    std::string host;
    int port = 22;
};

// One entry per plain host name and key, in line order and, within a line, name order. A hashed
// name gives an entry for each of `hashedNames` it is the hash of, as ssh looks that host up
// (its name lower-cased, "[host]:port" off port 22), with the host as given there. Negated and
// wildcard names, marker lines, comments and malformed lines give nothing; names ssh would not
// match, hashed names that match none of `hashedNames` and keys of types that cannot be checked
// go to `skipped`.
std::vector<KnownHostEntry> parseKnownHosts(std::string_view text, KnownHostsSkipped* skipped = nullptr,
                                            const std::vector<KnownHostName>& hashedNames = {});

}  // namespace halvo
