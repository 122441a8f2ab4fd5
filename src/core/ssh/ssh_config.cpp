#include "core/ssh/ssh_config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include "core/ssh/glob_match.h"

namespace halvo {
namespace {

constexpr int kMaxIncludeDepth = 16;
// Bounds on the work one configuration can cause (wide globs, files including themselves,
// huge Host lines): reading stops at the first one reached. Real files stay far below them.
constexpr int kMaxIncludedFiles = 1000;
constexpr int kMaxFolderListings = 10000;
constexpr std::size_t kMaxLines = 200000;
constexpr std::size_t kMaxSections = 4096;
constexpr std::size_t kMaxNames = 16384;
// Resolving costs about names x (blocks with entries + wildcard patterns).
constexpr std::size_t kMaxWork = 32'000'000;
// OpenSSH refuses more identity files than this for one host.
constexpr std::size_t kMaxIdentityFiles = 100;

// The keywords with a field, other than IdentityFile: the first entry of each wins.
enum Key {
    kHostName,
    kHostKeyAlias,
    kUser,
    kPort,
    kCertificateFile,
    kProxyJump,
    kForwardAgent,
    kServerAlive,
    kSetEnv,
    kProxyCommand,
    kRemoteCommand,
    kKeyCount
};
constexpr std::pair<const char*, Key> kKeywords[] = {
    {"hostname", kHostName},
    {"hostkeyalias", kHostKeyAlias},
    {"user", kUser},
    {"port", kPort},
    {"certificatefile", kCertificateFile},
    {"proxyjump", kProxyJump},
    {"forwardagent", kForwardAgent},
    {"serveraliveinterval", kServerAlive},
    {"setenv", kSetEnv},
    {"proxycommand", kProxyCommand},
    {"remotecommand", kRemoteCommand},
};

struct Option {
    std::vector<std::string> args;
    std::string raw;   // the rest of the line, as written
    std::size_t line;  // where it was read, counted over every file read
};

// The patterns of one Host line, shared by the blocks that continue it after an Include.
struct Group {
    std::vector<std::string> literals;
    std::vector<std::string> wildcards;
    std::vector<std::string> negated;  // without the "!"
    // The group of the Host block an Include of this line's file stood in: it must apply too
    // (OpenSSH never matches Host lines read from inside a block that does not apply).
    int guard = -1;
};

// One block. Only what can win is kept: the first entry of each keyword and the distinct
// IdentityFile paths, so a block costs the same however many lines repeat a keyword.
struct Section {
    int group = -1;  // -1: the global block and its continuations
    bool match = false;
    std::optional<Option> first[kKeyCount];
    std::vector<int> identityFiles;     // home-expanded, as ids into the collector's paths
    std::vector<int> certificateFiles;  // the same
    bool empty() const {
        return identityFiles.empty() && certificateFiles.empty() &&
               std::none_of(std::begin(first), std::end(first), [](const auto& o) { return o.has_value(); });
    }
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}

std::vector<std::string> splitArguments(std::string_view s) {
    std::vector<std::string> args;
    std::string current;
    bool open = false;
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() &&
            (s[i + 1] == '\\' || s[i + 1] == '"' || s[i + 1] == '\'' || s[i + 1] == ' ')) {
            current.push_back(s[++i]);
            open = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                current.push_back(c);
        } else if (c == ' ' || c == '\t') {
            if (open) args.push_back(std::move(current));
            current.clear();
            open = false;
        } else if (c == '#' && !open) {
            break;
        } else if (c == '"' || c == '\'') {
            quote = c;
            open = true;
        } else {
            current.push_back(c);
            open = true;
        }
    }
    if (open) args.push_back(std::move(current));
    return args;
}

std::string joinPath(const std::string& folder, std::string_view rest) {
    if (folder.empty() || folder.back() == '/') return folder + std::string(rest);
    return folder + "/" + std::string(rest);
}

std::string expandTilde(std::string path, const std::string& home) {
    if (path == "~") return home;
    if (path.starts_with("~/")) return joinPath(home, std::string_view(path).substr(2));
    return path;
}

std::string expandHome(std::string path, const std::string& home) {
    for (std::size_t at = 0; (at = path.find("%d", at)) != std::string::npos; at += home.size())
        path.replace(at, 2, home);
    return expandTilde(std::move(path), home);
}

std::optional<int> integerIn(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::vector<std::string> listLocalFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

bool isNone(std::string_view value) {
    return asciiLowered(value) == "none";
}

// glob(3) within one part of a path: "*", "?", "[...]" classes (with "!" or "^" to negate and
// ranges), a backslash taking the next character literally; a leading "." of a name matches
// only a "." written in the pattern.
std::size_t classEnd(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            ++i;
        else if (pattern[i] == ']')
            return i;
    }
    return std::string_view::npos;
}

bool classMatches(std::string_view pattern, std::size_t open, std::size_t close, char c) {
    std::size_t i = open + 1;
    const bool negated = pattern[i] == '!' || pattern[i] == '^';
    if (negated) ++i;
    bool hit = false;
    while (i < close) {
        auto member = [&] {
            if (pattern[i] == '\\' && i + 1 < close) ++i;
            return pattern[i++];
        };
        const char low = member();
        char high = low;
        if (i + 1 < close && pattern[i] == '-') {
            ++i;
            high = member();
        }
        if (std::uint8_t(low) <= std::uint8_t(c) && std::uint8_t(c) <= std::uint8_t(high)) hit = true;
    }
    return hit != negated;
}

bool globPartMatches(std::string_view pattern, std::string_view name) {
    if (name.starts_with('.') && !pattern.starts_with('.') && !pattern.starts_with("\\.")) return false;
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            std::size_t next = p + 1;
            bool hit;
            if (c == '?') {
                hit = true;
            } else if (const std::size_t close = c == '[' ? classEnd(pattern, p) : std::string_view::npos;
                       close != std::string_view::npos) {
                hit = classMatches(pattern, p, close, name[n]);
                next = close + 1;
            } else if (c == '\\' && p + 1 < pattern.size()) {
                hit = pattern[p + 1] == name[n];
                next = p + 2;
            } else {
                hit = c == name[n];
            }
            if (hit) {
                p = next;
                ++n;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool hasGlobWildcard(std::string_view part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\' && i + 1 < part.size())
            ++i;
        else if (part[i] == '*' || part[i] == '?' ||
                 (part[i] == '[' && classEnd(part, i) != std::string_view::npos))
            return true;
    }
    return false;
}

std::string globUnescaped(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\' && i + 1 < part.size()) ++i;
        out.push_back(part[i]);
    }
    return out;
}

class Collector {
  public:
    Collector(const std::string& home, const SshConfigFileReader& readFile,
              const SshConfigFolderLister& listFolder)
        : _home(home), _readFile(readFile), _listFolder(listFolder ? listFolder : listLocalFolder) {
        _sections.emplace_back();
    }

    void collect(std::string_view text, int depth) {
        // A byte-order mark is no part of the first keyword.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        while (!text.empty() && !_stopped) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (++_lines > kMaxLines) {
                _stopped = true;
                break;
            }
            handleLine(line, depth);
        }
    }

    std::vector<Section> sections;
    std::vector<Group> groups;
    std::vector<std::string> names;  // concrete names, in order of first appearance
    std::vector<std::string> paths;  // IdentityFile paths, by id
    bool truncated() const { return _stopped || _truncated; }

    void finish() { sections = std::move(_sections); }

  private:
    void handleLine(std::string_view line, int depth) {
        std::size_t i = 0;
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t keywordStart = i;
        while (i < line.size() && !isSpace(line[i]) && line[i] != '=') ++i;
        if (i == keywordStart || line[keywordStart] == '#') return;
        const std::string keyword = asciiLowered(line.substr(keywordStart, i - keywordStart));
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i < line.size() && line[i] == '=') ++i;
        while (i < line.size() && isSpace(line[i])) ++i;
        std::string_view rest = line.substr(i);
        while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);

        if (keyword == "host") {
            hostLine(rest);
        } else if (keyword == "match") {
            if (!room()) return;
            _sections.push_back(Section{.group = -1, .match = true});
        } else if (keyword == "include") {
            if (_sections.back().match || depth >= kMaxIncludeDepth) return;
            for (const std::string& arg : splitArguments(rest))
                for (const std::string& path : expandInclude(arg)) include(path, depth);
        } else if (!_sections.back().match) {
            option(keyword, rest);
        }
    }

    bool room() {
        if (_sections.size() >= kMaxSections) _stopped = true;
        return !_stopped;
    }

    // Whether resolving stays within the work bound with this many names and weights.
    bool affordable(std::size_t names, std::size_t weights) {
        if (names * weights > kMaxWork || names > kMaxNames) _stopped = true;
        return !_stopped;
    }

    void hostLine(std::string_view rest) {
        if (!room()) return;
        // A Host line read again (an included file read more than once) shares its group.
        std::string key = std::to_string(_guard) + ':' + std::string(rest);
        if (const auto it = _groupOf.find(key); it != _groupOf.end()) {
            _sections.push_back(Section{.group = it->second});
            return;
        }
        std::vector<std::string> patterns = splitArguments(rest);
        Group group;
        group.guard = _guard;
        std::size_t fresh = 0;
        for (std::string& pattern : patterns) {
            if (pattern.starts_with('!')) {
                group.negated.push_back(pattern.substr(1));
            } else if (pattern.find_first_of("*?") != std::string::npos) {
                group.wildcards.push_back(pattern);
            } else {
                if (!pattern.empty() && !_known.contains(pattern)) ++fresh;
                group.literals.push_back(pattern);
            }
        }
        const std::size_t wild = group.wildcards.size() + group.negated.size();
        if (!affordable(names.size() + fresh, _weights + wild)) return;
        _weights += wild;
        // Names in the order they are written.
        for (const std::string& pattern : patterns)
            if (!pattern.empty() && pattern.find_first_of("!*?") == std::string::npos &&
                _known.insert(pattern).second)
                names.push_back(pattern);
        groups.push_back(std::move(group));
        _groupOf.emplace(std::move(key), int(groups.size()) - 1);
        _sections.push_back(Section{.group = int(groups.size()) - 1});
    }

    // Called before a block takes an entry: each entry is applied to every name the block
    // applies to, an IdentityFile path (checked against the host's list) costing more.
    bool weigh(std::size_t weight) {
        if (!affordable(names.size(), _weights + weight)) return false;
        _weights += weight;
        return true;
    }

    void option(const std::string& keyword, std::string_view rest) {
        Section& section = _sections.back();
        const bool identity = keyword == "identityfile";
        if (identity || keyword == "certificatefile") {
            // Every line counts. "none" names no file: for IdentityFile ssh reads it so, and
            // for CertificateFile it would look for a file of that name in whatever folder it
            // was started from.
            std::vector<int>& files = identity ? section.identityFiles : section.certificateFiles;
            std::vector<std::string> args = splitArguments(rest);
            if (args.empty() || isNone(args[0]) || files.size() >= kMaxIdentityFiles) return;
            // Tokens wait for the host they are resolved for.
            std::string path = expandTilde(args[0], _home);
            const auto [at, added] = _pathIds.emplace(path, int(paths.size()));
            if (added) paths.push_back(std::move(path));
            const int id = at->second;
            if (std::find(files.begin(), files.end(), id) != files.end() || !weigh(4)) return;
            files.push_back(id);
            return;
        }
        for (const auto& [name, key] : kKeywords) {
            if (keyword != name) continue;
            if (section.first[key]) return;  // an earlier entry of this block wins
            std::vector<std::string> args = splitArguments(rest);
            if (!args.empty() && weigh(1))
                section.first[key] = Option{std::move(args), std::string(rest), _lines};
            return;
        }
    }

    void include(const std::string& path, int depth) {
        if (_stopped) return;
        // A file that includes itself, directly or through others, is read once.
        if (std::find(_reading.begin(), _reading.end(), path) != _reading.end()) return;
        if (_included >= kMaxIncludedFiles) {
            _truncated = true;
            return;
        }
        ++_included;
        const std::optional<std::string> text = _readFile(path);
        if (!text) return;
        const Section& current = _sections.back();
        const int enclosingGroup = current.group;
        const bool enclosingMatch = current.match;
        const std::size_t before = _sections.size();
        const int outerGuard = _guard;
        _guard = enclosingGroup;
        _reading.push_back(path);
        collect(*text, depth + 1);
        _reading.pop_back();
        _guard = outerGuard;
        // Lines after the Include still belong to the block it stood in.
        if (_sections.size() != before && room())
            _sections.push_back(Section{.group = enclosingGroup, .match = enclosingMatch});
    }

    // As ssh expands an Include argument: glob(3) over the path, each folder level with a
    // wildcard listed; the matches sorted by name. A path without wildcards is taken as it is.
    std::vector<std::string> expandInclude(const std::string& arg) {
        std::string path = expandHome(arg, _home);
        if (path.empty()) return {};
        if (path.front() != '/') {
            if (_home.empty()) return {};  // relative to a home folder we do not know
            path = joinPath(joinPath(_home, ".ssh"), path);
        }
        std::vector<std::string> found{"/"};
        bool wild = false;
        for (std::string_view rest = std::string_view(path).substr(1); !rest.empty() && !found.empty();) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty()) continue;
            if (!hasGlobWildcard(part)) {
                for (std::string& at : found) at = joinPath(at, globUnescaped(part));
                continue;
            }
            wild = true;
            std::vector<std::string> next;
            for (const std::string& at : found) {
                if (++_listings > kMaxFolderListings) {
                    _truncated = true;
                    return {};
                }
                for (const std::string& entry : _listFolder(at)) {
                    if (entry == "." || entry == ".." || !globPartMatches(part, entry)) continue;
                    if (next.size() >= std::size_t(kMaxIncludedFiles)) {
                        _truncated = true;
                        break;
                    }
                    next.push_back(joinPath(at, entry));
                }
            }
            found = std::move(next);
        }
        if (path.back() == '/')
            for (std::string& at : found) at.push_back('/');
        if (wild) std::sort(found.begin(), found.end());
        return found;
    }

    const std::string& _home;
    const SshConfigFileReader& _readFile;
    SshConfigFolderLister _listFolder;
    std::vector<Section> _sections;
    std::unordered_set<std::string> _known;
    std::unordered_map<std::string, int> _groupOf;
    std::unordered_map<std::string, int> _pathIds;
    std::vector<std::string> _reading;  // the included files being read, outermost first
    int _guard = -1;
    int _included = 0;
    int _listings = 0;
    std::size_t _lines = 0;
    std::size_t _weights = 0;  // blocks with entries, and wildcard patterns
    bool _stopped = false;
    bool _truncated = false;
};

// What a text holds, for turning down a pattern without running it: the folded characters
// as bits (two characters may share one) and the length.
struct Sketch {
    std::uint64_t characters = 0;
    std::size_t length = 0;

    static std::uint64_t bit(char c) { return std::uint64_t(1) << (std::uint8_t(asciiLower(c)) % 64); }
    static Sketch ofText(std::string_view text) {
        Sketch s{0, text.size()};
        for (const char c : text) s.characters |= bit(c);
        return s;
    }
    // What every text a pattern matches holds at least.
    static Sketch ofPattern(std::string_view pattern) {
        Sketch s;
        for (const char c : pattern) {
            if (c == '*') continue;
            ++s.length;
            if (c != '?') s.characters |= bit(c);
        }
        return s;
    }
    bool mayHold(const Sketch& pattern) const {
        return (pattern.characters & ~characters) == 0 && pattern.length <= length;
    }
};

// The names (indices into `names`, ascending) each group applies to, computed once per
// group: literals go through an index, and only wildcards are tried against every name, most
// of them turned down by their sketch before any matching.
class Applicability {
  public:
    Applicability(const std::vector<Group>& groups, const std::vector<std::string>& names)
        : _groups(groups), _names(names), _memo(groups.size()), _done(groups.size(), false) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            _byName[names[i]].push_back(int(i));
            _sketches.push_back(Sketch::ofText(names[i]));
        }
    }

    const std::vector<int>& of(int group) {
        if (_done[group]) return _memo[group];
        const Group& g = _groups[group];
        std::vector<int> candidates;
        if (g.wildcards.empty()) {
            for (const std::string& literal : g.literals)
                if (auto it = _byName.find(literal); it != _byName.end())
                    candidates.insert(candidates.end(), it->second.begin(), it->second.end());
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        } else {
            const std::unordered_set<std::string> literals(g.literals.begin(), g.literals.end());
            const std::vector<Sketch> wild = sketches(g.wildcards);
            for (std::size_t n = 0; n < _names.size(); ++n)
                if (literals.contains(_names[n]) || matchesAny(g.wildcards, wild, n))
                    candidates.push_back(int(n));
        }
        const std::vector<int>* guard = g.guard >= 0 ? &of(g.guard) : nullptr;
        const std::vector<Sketch> negated = sketches(g.negated);
        std::vector<int> out;
        for (const int n : candidates) {
            if (guard && !std::binary_search(guard->begin(), guard->end(), n)) continue;
            if (!matchesAny(g.negated, negated, n)) out.push_back(n);
        }
        _done[group] = true;
        return _memo[group] = std::move(out);
    }

  private:
    static std::vector<Sketch> sketches(const std::vector<std::string>& patterns) {
        std::vector<Sketch> out;
        out.reserve(patterns.size());
        for (const std::string& p : patterns) out.push_back(Sketch::ofPattern(p));
        return out;
    }

    bool matchesAny(const std::vector<std::string>& patterns, const std::vector<Sketch>& sketched,
                    std::size_t n) const {
        for (std::size_t p = 0; p < patterns.size(); ++p)
            if (_sketches[n].mayHold(sketched[p]) && globMatch(patterns[p], _names[n], false)) return true;
        return false;
    }

    const std::vector<Group>& _groups;
    const std::vector<std::string>& _names;
    std::vector<Sketch> _sketches;
    std::unordered_map<std::string, std::vector<int>> _byName;
    std::vector<std::vector<int>> _memo;
    std::vector<bool> _done;
};

// Expands the "%" tokens of `value` that `tokens` knows ("%%" always); others stay as written.
std::string expandPercents(std::string_view value, const std::map<char, std::string>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            const char token = value[i + 1];
            if (token == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (const auto it = tokens.find(token); it != tokens.end()) {
                out += it->second;
                ++i;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// OpenSSH's time values: seconds, or runs of a number and a unit (s, m, h, d, w in either case).
std::optional<int> timeValue(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        long long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > 0x7fffffff) return std::nullopt;
            ++i;
        }
        if (i == start) return std::nullopt;
        long long unit = 1;
        if (i < text.size()) {
            switch (asciiLower(text[i++])) {
                case 's':
                    unit = 1;
                    break;
                case 'm':
                    unit = 60;
                    break;
                case 'h':
                    unit = 3600;
                    break;
                case 'd':
                    unit = 86400;
                    break;
                case 'w':
                    unit = 604800;
                    break;
                default:
                    return std::nullopt;
            }
        }
        total += value * unit;
        if (total > 0x7fffffff) return std::nullopt;
    }
    return int(total);
}

// "${VAR}" as ssh expands it in key paths: the variables `environment` knows; others stay.
std::string expandVariables(std::string_view value, const SshConfigReadOptions& options) {
    if (!options.environment) return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::size_t close =
            value.substr(i).starts_with("${") ? value.find('}', i + 2) : std::string_view::npos;
        if (close != std::string_view::npos) {
            if (auto known = options.environment(std::string(value.substr(i + 2, close - i - 2)))) {
                out += *known;
                i = close;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

SshConfigHost resolvedHost(const std::string& name, std::array<const Option*, kKeyCount> winners,
                           const std::vector<std::string>& identityFiles,
                           const std::vector<std::string>& certificateFiles, const std::string& home,
                           const SshConfigReadOptions& options) {
    SshConfigHost host;
    host.alias = name;
    auto first = [&](Key key) -> const std::string* {
        return winners[key] ? &winners[key]->args[0] : nullptr;
    };
    auto raw = [&](Key key) -> std::optional<std::string> {
        if (!winners[key] || isNone(winners[key]->raw)) return std::nullopt;
        return winners[key]->raw;
    };

    // ssh takes whichever of ProxyCommand and ProxyJump comes first and ignores the other,
    // except that "ProxyJump none" leaves room for a later ProxyCommand.
    if (winners[kProxyCommand] && winners[kProxyJump]) {
        if (winners[kProxyCommand]->line < winners[kProxyJump]->line)
            winners[kProxyJump] = nullptr;
        else if (!isNone(winners[kProxyJump]->args[0]))
            winners[kProxyCommand] = nullptr;
    }
    // ssh lower-cases the name it connects to, "%h" within it included; the host patterns
    // have matched the name as given.
    host.hostname = asciiLowered(
        first(kHostName) ? expandPercents(*first(kHostName), {{'h', asciiLowered(name)}}) : name);
    if (auto* v = first(kUser)) host.user = *v;
    if (auto* v = first(kPort)) host.port = integerIn(*v, 1, 65535);
    if (auto* v = first(kProxyJump); v && !isNone(*v)) {
        host.proxyJump = *v;
        host.jump = v->substr(0, v->find(','));
    }
    if (auto* v = first(kForwardAgent)) {
        const std::string flag = asciiLowered(*v);
        host.forwardAgent = !(flag == "no" || flag == "false");
    }
    if (auto* v = first(kServerAlive)) host.serverAliveInterval = timeValue(*v);
    if (winners[kSetEnv]) {
        for (const std::string& arg : winners[kSetEnv]->args) {
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            const std::string variable = arg.substr(0, eq);
            const bool known = std::any_of(host.environment.begin(), host.environment.end(),
                                           [&](const auto& entry) { return entry.first == variable; });
            if (!known) host.environment.emplace_back(variable, arg.substr(eq + 1));
        }
    }
    host.proxyCommand = raw(kProxyCommand);
    // ssh expands these tokens before the host runs the command; that is the command kept.
    if (auto command = raw(kRemoteCommand)) {
        std::map<char, std::string> tokens{
            {'h', host.hostname}, {'n', name}, {'p', std::to_string(host.port.value_or(22))}};
        if (!options.localUser.empty()) tokens['u'] = options.localUser;
        if (host.user || !options.localUser.empty()) tokens['r'] = host.user.value_or(options.localUser);
        host.remoteCommand = expandPercents(*command, tokens);
    }
    // Key paths: "~" first (done when read), then variables, then the tokens ssh knows there.
    std::map<char, std::string> tokens;
    auto keyPath = [&](const std::string& raw) {
        if (raw.find_first_of("%$") == std::string::npos) return raw;
        if (tokens.empty()) {
            tokens = {{'h', host.hostname},
                      {'n', name},
                      {'p', std::to_string(host.port.value_or(22))},
                      {'d', home}};
            if (!options.localUser.empty()) tokens['u'] = options.localUser;
            if (host.user || !options.localUser.empty()) tokens['r'] = host.user.value_or(options.localUser);
            if (!options.localHost.empty()) {
                tokens['l'] = options.localHost;
                tokens['L'] = options.localHost.substr(0, options.localHost.find('.'));
            }
            if (!options.localUid.empty()) tokens['i'] = options.localUid;
            tokens['k'] = first(kHostKeyAlias) ? asciiLowered(*first(kHostKeyAlias)) : name;
            if (options.sha1Hex && !options.localHost.empty() && tokens.contains('r'))
                tokens['C'] = options.sha1Hex(options.localHost + host.hostname + tokens['p'] + tokens['r']);
        }
        return expandPercents(expandVariables(raw, options), tokens);
    };
    // The paths come distinct; only expanding can make two of them one.
    const auto expandedPaths = [&](const std::vector<std::string>& raws) {
        const bool expanding = std::any_of(raws.begin(), raws.end(), [](const std::string& raw) {
            return raw.find_first_of("%$") != std::string::npos;
        });
        if (!expanding) return raws;
        std::vector<std::string> out;
        std::unordered_set<std::string> seen;
        for (const std::string& raw : raws)
            if (std::string path = keyPath(raw); seen.insert(path).second) out.push_back(std::move(path));
        return out;
    };
    host.identityFiles = expandedPaths(identityFiles);
    host.certificateFiles = expandedPaths(certificateFiles);
    return host;
}

// ---- writing ----

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7f; });
}

// Written as it is, a value that OpenSSH reads back unchanged with or without unquoting.
bool isPlain(std::string_view value) {
    return !value.empty() && value.front() != '=' &&
           value.find_first_of(" \t#\"'\\") == std::string_view::npos;
}

std::string configValue(std::string_view value) {
    if (isPlain(value)) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string doublePercents(std::string_view value) {
    std::string out;
    for (char c : value) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Whether OpenSSH's argument splitting, which it runs over every line, accepts the text: its
// quotes must close, except after a "#" that starts a word (the rest is then a comment to it).
bool opensshCanSplit(std::string_view s) {
    char quote = 0;
    bool wordStart = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!quote && wordStart && c == '#') return true;
        if (c == '\\' && i + 1 < s.size() &&
            (s[i + 1] == '\\' || s[i + 1] == '"' || s[i + 1] == '\'' || (!quote && s[i + 1] == ' '))) {
            ++i;
            wordStart = false;
        } else if (!quote && (c == ' ' || c == '\t')) {
            wordStart = true;
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
            wordStart = false;
        } else {
            if (quote && c == quote) quote = 0;
            wordStart = false;
        }
    }
    return quote == 0;
}

// The host's lines, or nothing when one of its values cannot be written so that OpenSSH reads
// back exactly that value.
std::optional<std::string> hostBlock(const SshConfigHost& host) {
    if (host.alias.empty() || host.alias.find_first_of("*?!") != std::string::npos) return std::nullopt;
    std::vector<std::string_view> values{host.alias, host.hostname};
    for (const auto* v : {&host.user, &host.proxyJump, &host.jump, &host.remoteCommand})
        if (*v) values.push_back(**v);
    for (const auto& path : host.identityFiles) values.push_back(path);
    for (const auto& path : host.certificateFiles) values.push_back(path);
    for (const auto& [variable, value] : host.environment) {
        if (variable.empty() || variable.find('=') != std::string::npos) return std::nullopt;
        values.push_back(variable);
        values.push_back(value);
    }
    if (std::any_of(values.begin(), values.end(), hasControl)) return std::nullopt;
    // Values OpenSSH refuses, which would make it refuse the whole file.
    const auto anyEmpty = [](const std::vector<std::string>& paths) {
        return std::any_of(paths.begin(), paths.end(), [](const std::string& path) { return path.empty(); });
    };
    const bool emptyValue = host.hostname.empty() || (host.user && host.user->empty()) ||
                            anyEmpty(host.identityFiles) || anyEmpty(host.certificateFiles);
    if (emptyValue || (host.port && (*host.port < 1 || *host.port > 65535)) ||
        (host.serverAliveInterval && *host.serverAliveInterval < 0))
        return std::nullopt;
    // ssh expands "${" and a leading "~" in key paths and has no way to write either literally
    // (a token such as %h can leave a path starting with "~" that no file line could hold).
    const auto expanded = [](const std::string& path) {
        return path.find("${") != std::string::npos || path == "~" || path.starts_with("~/");
    };
    if (std::any_of(host.identityFiles.begin(), host.identityFiles.end(), expanded) ||
        std::any_of(host.certificateFiles.begin(), host.certificateFiles.end(), expanded))
        return std::nullopt;
    // "none" reads back as no file at all.
    if (std::any_of(host.identityFiles.begin(), host.identityFiles.end(), isNone) ||
        std::any_of(host.certificateFiles.begin(), host.certificateFiles.end(), isNone))
        return std::nullopt;
    // OpenSSH reads ProxyJump from the raw line, without unquoting: only a plain value reads back.
    const auto& jump = host.proxyJump ? host.proxyJump : host.jump;
    if (jump && !isPlain(*jump)) return std::nullopt;

    std::string out = "Host " + configValue(host.alias) + "\n";
    auto line = [&](std::string_view keyword, const std::string& value) {
        out.append("  ").append(keyword).append(" ").append(value).append("\n");
    };
    // OpenSSH expands "%" tokens in HostName (and our reader undoes "%%" there too).
    if (host.hostname != host.alias) line("HostName", configValue(doublePercents(host.hostname)));
    if (host.user) line("User", configValue(*host.user));
    if (host.port) line("Port", std::to_string(*host.port));
    // ssh expands "%" tokens in key paths too.
    for (const auto& path : host.identityFiles) line("IdentityFile", configValue(doublePercents(path)));
    for (const auto& path : host.certificateFiles) line("CertificateFile", configValue(doublePercents(path)));
    if (jump) line("ProxyJump", *jump);
    if (host.forwardAgent) line("ForwardAgent", *host.forwardAgent ? "yes" : "no");
    if (host.serverAliveInterval) line("ServerAliveInterval", std::to_string(*host.serverAliveInterval));
    if (!host.environment.empty()) {
        std::string pairs;
        for (const auto& [variable, value] : host.environment)
            pairs += (pairs.empty() ? "" : " ") + configValue(variable + "=" + value);
        line("SetEnv", pairs);
    }
    if (host.remoteCommand) {
        // Written raw, as OpenSSH reads it, but with "%" doubled because ssh expands tokens in it.
        const std::string_view command = trimmed(*host.remoteCommand);
        // "none" is read back as no command at all.
        if (command.starts_with('=') || !opensshCanSplit(command) || isNone(command)) return std::nullopt;
        if (!command.empty()) line("RemoteCommand", doublePercents(command));
    }
    return out;
}

}  // namespace

std::vector<SshConfigHost> parseSshConfig(std::string_view text, const std::string& home,
                                          const SshConfigFileReader& readFile,
                                          const SshConfigFolderLister& listFolder,
                                          const SshConfigReadOptions& options) {
    Collector collector(home, readFile, listFolder);
    collector.collect(text, 0);
    collector.finish();
    if (options.truncated) *options.truncated = collector.truncated();
    const std::vector<std::string>& names = collector.names;

    // Blocks in order, each handing its entries to the names it applies to.
    std::vector<std::array<const Option*, kKeyCount>> winners(names.size());
    std::vector<std::vector<int>> identityFiles(names.size());
    std::vector<std::vector<int>> certificateFiles(names.size());
    Applicability applicability(collector.groups, names);
    std::vector<int> everyone(names.size());
    for (std::size_t n = 0; n < names.size(); ++n) everyone[n] = int(n);
    for (const Section& section : collector.sections) {
        if (section.match || section.empty()) continue;
        const std::vector<int>& applying = section.group < 0 ? everyone : applicability.of(section.group);
        for (const int n : applying) {
            for (int key = 0; key < kKeyCount; ++key)
                if (!winners[n][key] && section.first[key]) winners[n][key] = &*section.first[key];
            const auto collect = [](std::vector<int>& files, const std::vector<int>& more) {
                for (const int path : more) {
                    if (files.size() >= kMaxIdentityFiles) break;
                    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
                }
            };
            collect(identityFiles[n], section.identityFiles);
            collect(certificateFiles[n], section.certificateFiles);
        }
    }

    std::vector<SshConfigHost> hosts;
    hosts.reserve(names.size());
    for (std::size_t n = 0; n < names.size(); ++n) {
        const auto pathsOf = [&](const std::vector<int>& ids) {
            std::vector<std::string> out;
            for (const int path : ids) out.push_back(collector.paths[path]);
            return out;
        };
        hosts.push_back(resolvedHost(names[n], winners[n], pathsOf(identityFiles[n]),
                                     pathsOf(certificateFiles[n]), home, options));
    }
    return hosts;
}

SshConfigExport exportSshConfig(const std::vector<SshConfigHost>& hosts, std::string_view header) {
    SshConfigExport result;
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        result.text += line.empty() ? std::string("#\n") : "# " + std::string(line) + "\n";
    }
    for (const SshConfigHost& host : hosts) {
        if (auto block = hostBlock(host)) {
            result.text += "\n" + *block;
        } else {
            result.skipped.push_back(host.alias);
        }
    }
    return result;
}

}  // namespace halvo
