/*
 * Turns the raw output of a host's detection command into a HostOs id and display name, and maps
 * ids to brand-mark code points. parse trims the text and picks a reader by its shape: text with
 * any '=' is read as os-release lines, a Windows version banner is found by a plain scan, and
 * otherwise the first word of a uname line decides. Ids are compared lower-cased against kMarks,
 * which isRecognized and markFor share, and the os-release reader uses isRecognized to fall back
 * from ID to ID_LIKE.
 */
#include "models/host_os.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace halvo {

namespace {

// markFor returns this for any non-empty id without an entry in kMarks, "linux" included, since it
// has none.
constexpr char32_t kGenericLinuxMark = 0xF17C;

struct Mark {
    std::string_view id;
    char32_t codePoint;
};

// Matched exactly against a lower-cased id. Several ids share one code point, and an id must
// appear here to count as recognised.
constexpr Mark kMarks[] = {
    {"ubuntu", 0xF7DF},
    {"debian", 0xE60B},
    {"raspbian", 0xF7BB},
    {"fedora", 0xF798},
    {"centos", 0xF789},
    {"rhel", 0xF7BC},
    {"redhat", 0xF7BC},
    {"rocky", 0xF7BC},
    {"almalinux", 0xF7BC},
    {"ol", 0xF7BC},
    {"opensuse", 0xE62B},
    {"opensuse-leap", 0xE62B},
    {"opensuse-tumbleweed", 0xE62B},
    {"arch", 0xE867},
    {"archarm", 0xE867},
    {"manjaro", 0xE867},
    {"endeavouros", 0xE867},
    {"sles", 0xF7D6},
    {"suse", 0xF7D6},
    {"freebsd", 0xF3A4},
    {"openbsd", 0xF3A4},
    {"netbsd", 0xF3A4},
    {"darwin", 0xF179},
    {"macos", 0xF179},
    {"windows", 0xF17A},
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits on runs of whitespace and never yields an empty piece: "  ubuntu  debian" gives "ubuntu"
// and "debian". The views point into s, which must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !isSpace(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

const Mark* findMark(const std::string& lowerId) {
    for (const auto& m : kMarks)
        if (m.id == lowerId) return &m;
    return nullptr;
}

HostOs parseOsRelease(std::string_view text) {
    // std::less<> lets get look keys up by string_view. A key that appears twice keeps its last
    // value.
    std::map<std::string, std::string, std::less<>> values;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t eq = line.find('=');
        // Lines without '=', or starting with it, are skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // One pair of matching quotes is stripped, so PRETTY_NAME="Ubuntu 22.04" stores Ubuntu
        // 22.04.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        values[std::string(key)] = std::string(value);
        if (end == text.size()) break;
    }
    auto get = [&](std::string_view key) -> const std::string* {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };

    std::string id = get("ID") ? lower(*get("ID")) : std::string();
    // An unrecognised ID falls back to the first recognised ID_LIKE word: ID=pop with
    // ID_LIKE="ubuntu debian" gives ubuntu. If no word is recognised, the lower-cased ID is kept.
    if (!HostOs::isRecognized(id)) {
        if (const std::string* like = get("ID_LIKE")) {
            for (std::string_view w : words(*like)) {
                std::string candidate = lower(w);
                if (HostOs::isRecognized(candidate)) {
                    id = candidate;
                    break;
                }
            }
        }
    }

    std::string name;
    // A PRETTY_NAME that is present wins even when empty; an empty name is replaced by the id
    // below.
    if (const std::string* pretty = get("PRETTY_NAME")) {
        name = *pretty;
    } else {
        // Otherwise NAME and VERSION are joined with one space, skipping either one that is
        // missing or empty.
        for (const char* key : {"NAME", "VERSION"}) {
            const std::string* v = get(key);
            if (!v || v->empty()) continue;
            if (!name.empty()) name += ' ';
            name += *v;
        }
    }

    // With neither field found nothing usable was read. An os-release with a name but no ID still
    // gives a "linux" host.
    if (id.empty() && name.empty()) return {};
    if (id.empty()) id = "linux";
    if (name.empty()) name = id;
    return {id, name};
}

// The digits and dots of the first "Microsoft Windows [Version 10.0.22631.3296]" in the text.
// A plain scan rather than std::regex, whose recursive matcher can exhaust the stack on long input.
std::optional<std::string> windowsVersion(std::string_view text) {
    constexpr std::string_view prefix = "Microsoft Windows [Version ";
    for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
        std::size_t begin = at + prefix.size(), end = begin;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
        // At least one digit or dot and a closing ']' are required. Failing that, the scan moves
        // on to the next occurrence.
        if (end > begin && end < text.size() && text[end] == ']')
            return std::string(text.substr(begin, end - begin));
    }
    return std::nullopt;
}

}  // namespace

bool HostOs::isRecognized(std::string_view id) {
    return findMark(lower(id)) != nullptr;
}

std::optional<char32_t> HostOs::markFor(std::string_view id) {
    if (id.empty()) return std::nullopt;
    const Mark* m = findMark(lower(id));
    return m ? m->codePoint : kGenericLinuxMark;
}

HostOs HostOs::parse(std::string_view raw) {
    std::string_view text = trim(raw);
    if (text.empty()) return {};
    // The os-release form is checked before the Windows banner and uname forms, so any '=' in the
    // text selects it.
    if (text.find('=') != std::string_view::npos) return parseOsRelease(text);

    if (auto version = windowsVersion(text)) {
        // The build is the third dot-separated number: 10.0.22631.2861 -> 22631.
        bool eleven = false;
        std::vector<std::string> parts;
        std::stringstream ss(*version);
        for (std::string part; std::getline(ss, part, '.');) parts.push_back(part);
        if (parts.size() >= 3 && !parts[2].empty()) {
            // Only digits stand there; past five significant ones it is above 22000 whatever they are.
            std::string build = parts[2].substr(std::min(parts[2].find_first_not_of('0'), parts[2].size()));
            eleven = build.size() > 5 || (!build.empty() && std::stoi(build) >= 22000);
        }
        // 10.0.22631.3296 has build 22631, at or past 22000, and gives "Windows 11
        // (10.0.22631.3296)"; 10.0.19045.1 gives "Windows (10.0.19045.1)".
        return {"windows", std::string(eleven ? "Windows 11" : "Windows") + " (" + *version + ")"};
    }

    auto w = words(text);
    std::string first = lower(w.front());
    if (first == "darwin") {
        // "Darwin 23.1.0 ..." gives "macOS (Darwin 23.1.0)", taking the second word as the
        // release.
        std::string name = "macOS (Darwin " + (w.size() > 1 ? std::string(w[1]) : std::string()) + ")";
        return {"darwin", std::string(trim(name))};
    }
    // A BSD or Linux uname line keeps its whole trimmed text as the name, with the lower-cased
    // first word as the id.
    if (first == "freebsd" || first == "openbsd" || first == "netbsd" || first == "linux")
        return {first, std::string(text)};
    // Any other first word yields an empty HostOs.
    return {};
}

}  // namespace halvo
