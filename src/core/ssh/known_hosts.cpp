#include "core/ssh/known_hosts.h"

#include "core/ssh/glob_match.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_fingerprint.h"
#include "core/ssh/ssh_wire.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <charconv>
#include <optional>

namespace halvo {
namespace {

bool isFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isFieldSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isFieldSpace(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// "[host]:port" gives the host and port; any other name stands for itself on 22. ssh looks a
// host up as "[host]:port" only off port 22, with the port in plain digits, so "[host]",
// "[host]:22", "[host]:0222" and any other bracketed form match nothing (nullopt).
std::optional<std::pair<std::string, int>> hostAndPort(std::string_view name) {
    if (!name.starts_with('[')) return std::pair{std::string(name), 22};
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos || close == 1 || !name.substr(close + 1).starts_with(':'))
        return std::nullopt;
    const std::string_view digits = name.substr(close + 2);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || digits.front() == '+' || digits.front() == '0' || error != std::errc() ||
        end != digits.data() + digits.size() || port < 1 || port > 65535 || port == 22)
        return std::nullopt;
    return std::pair{std::string(name.substr(1, close - 1)), port};
}

// Whether the blob is a whole public key of `type`, one a server can present as its host key.
bool isPublicKeyOf(std::string_view type, std::string_view blob) {
    WireReader r(blob);
    const auto named = r.string();
    if (!named || *named != type) return false;
    auto string = [&r]() -> std::optional<std::string_view> { return r.string(); };
    if (type == "ssh-ed25519") {
        const auto key = string();
        return key && key->size() == 32 && r.atEnd();
    }
    if (type == "ssh-rsa") {
        const auto e = string();
        const auto n = string();
        return e && n && !e->empty() && n->size() >= 64 && r.atEnd();
    }
    struct Curve {
        const char* type;
        const char* name;
        std::size_t point;  // uncompressed: 04, x, y
    };
    for (const Curve c :
         {Curve{"ecdsa-sha2-nistp256", "nistp256", 65}, Curve{"ecdsa-sha2-nistp384", "nistp384", 97},
          Curve{"ecdsa-sha2-nistp521", "nistp521", 133}}) {
        if (type != c.type) continue;
        const auto curve = string();
        const auto point = string();
        return curve && *curve == c.name && point && point->size() == c.point && point->front() == 4 &&
               r.atEnd();
    }
    return false;
}

// A whole public key whose type this reader does not check: the blob names the same type.
bool isUncheckedKeyOf(std::string_view type, std::string_view blob) {
    WireReader r(blob);
    const auto named = r.string();
    return named && *named == type && !type.empty();
}

// "|1|salt|hash": the HMAC-SHA1 of the name under the salt.
bool hashedMatch(std::string_view entry, const std::string& name) {
    const std::size_t bar = entry.find('|', 3);
    if (!entry.starts_with("|1|") || bar == std::string_view::npos) return false;
    const auto salt = base64Decode(entry.substr(3, bar - 3));
    const auto hash = base64Decode(entry.substr(bar + 1));
    if (!salt || !hash) return false;
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(name), QByteArray::fromStdString(*salt), QCryptographicHash::Sha1);
    return mac == QByteArray::fromStdString(*hash);
}

// Whether a host list of known_hosts names `name` (a host, or "[host]:port" off port 22): a
// negated entry that matches wins over every other.
bool hostListMatches(std::string_view list, const std::string& name) {
    bool matched = false;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const bool negated = entry.starts_with('!');
        if (negated) entry.remove_prefix(1);
        // ssh looks names up lower-cased; hashed entries hold the hash of that form.
        const bool hit =
            entry.starts_with('|') ? hashedMatch(entry, asciiLowered(name)) : globMatch(entry, name, true);
        if (hit && negated) return false;
        matched = matched || hit;
    }
    return matched;
}

struct Revoked {
    std::string_view hosts;
    std::string blob;
};

// The name ssh looks a host up by.
std::string lookupName(const std::string& host, int port) {
    const std::string lowered = asciiLowered(host);
    return port == 22 ? lowered : "[" + lowered + "]:" + std::to_string(port);
}

}  // namespace

std::vector<KnownHostEntry> parseKnownHosts(std::string_view text, KnownHostsSkipped* skipped,
                                            const std::vector<KnownHostName>& hashedNames) {
    // Keys revoked for a name are never trusted for it, wherever in the file the line stands.
    std::vector<Revoked> revoked;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto parts = fields(line);
        if (parts.size() < 4 || parts[0] != "@revoked") continue;
        if (auto blob = base64Decode(parts[3]); blob && !blob->empty())
            revoked.push_back({parts[1], std::move(*blob)});
    }

    std::vector<KnownHostEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const auto parts = fields(line);
        if (parts.size() < 3 || parts[0].starts_with('#') || parts[0].starts_with('@')) continue;
        const auto blob = base64Decode(parts[2]);
        // A pin no server could present (a cut or mislabelled key) is no use; a whole key of a
        // type we do not check is told about, not pinned.
        if (!blob) continue;
        const bool checked = isPublicKeyOf(parts[1], *blob);
        if (!checked && (!skipped || !isUncheckedKeyOf(parts[1], *blob))) continue;
        const std::string fingerprint =
            checked ? sshFingerprint(QByteArray::fromStdString(*blob)).toStdString() : std::string();

        auto take = [&](std::string host, int port) {
            const std::string asLookedUp = lookupName(host, port);
            const bool isRevoked = std::any_of(revoked.begin(), revoked.end(), [&](const Revoked& r) {
                return r.blob == *blob && hostListMatches(r.hosts, asLookedUp);
            });
            if (isRevoked) return;
            KnownHostEntry entry{std::move(host), port, std::string(parts[1]), fingerprint};
            if (checked)
                entries.push_back(std::move(entry));
            else
                skipped->uncheckable.push_back(std::move(entry));
        };

        // ssh reads a field that starts with a hash as that one hash, whatever follows it, so a
        // hash followed by more names stands for nothing.
        if (parts[0].starts_with('|')) {
            bool matched = false;
            if (parts[0].find(',') == std::string_view::npos) {
                for (const KnownHostName& name : hashedNames) {
                    if (!hashedMatch(parts[0], lookupName(name.host, name.port))) continue;
                    matched = true;
                    take(name.host, name.port);
                }
            }
            if (!matched && skipped) skipped->hashed.emplace_back(parts[0].substr(0, parts[0].find(',')));
        }
        const bool hashed = parts[0].starts_with('|');
        std::string_view names = parts[0];
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            if (name.empty() || name.starts_with('|') || name.starts_with('!') ||
                name.find_first_of("*?") != std::string_view::npos)
                continue;
            auto hp = hashed ? std::nullopt : hostAndPort(name);
            if (!hp) {
                if (skipped) skipped->unmatched.emplace_back(name);
                continue;
            }
            take(std::move(hp->first), hp->second);
        }
    }
    return entries;
}

}  // namespace halvo
