#include "core/ssh/known_hosts.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_fingerprint.h"

#include <charconv>
#include <optional>

namespace halvo {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// "[host]:port" or "[host]" gives the host and port; any other name stands for itself on 22.
// A bracketed port that is not a TCP port makes the name unusable.
std::optional<std::pair<std::string, int>> hostAndPort(std::string_view name) {
    const std::size_t close = name.find(']');
    if (!name.starts_with('[') || close == std::string_view::npos) return std::pair{std::string(name), 22};
    const std::string_view host = name.substr(1, close - 1);
    const std::string_view rest = name.substr(close + 1);
    if (host.empty()) return std::nullopt;
    if (rest.empty()) return std::pair{std::string(host), 22};
    const std::string_view digits = rest.substr(1);
    const bool allDigits = rest.front() == ':' && !digits.empty() &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!allDigits) return std::pair{std::string(name), 22};
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
        return std::nullopt;
    return std::pair{std::string(host), port};
}

}  // namespace

std::vector<KnownHostEntry> parseKnownHosts(std::string_view text) {
    std::vector<KnownHostEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const auto parts = fields(line);
        if (parts.size() < 3 || parts[0].starts_with('#') || parts[0].starts_with('@')) continue;
        const auto blob = base64Decode(parts[2]);
        if (!blob || blob->empty()) continue;
        const std::string fingerprint = sshFingerprint(QByteArray::fromStdString(*blob)).toStdString();

        std::string_view names = parts[0];
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            if (name.empty() || name.starts_with('|') || name.starts_with('!') ||
                name.find_first_of("*?") != std::string_view::npos)
                continue;
            if (auto hp = hostAndPort(name))
                entries.push_back(
                    KnownHostEntry{std::move(hp->first), hp->second, std::string(parts[1]), fingerprint});
        }
    }
    return entries;
}

}  // namespace halvo
