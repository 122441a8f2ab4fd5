#include "core/ssh/ssh_config.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

namespace halvo {
namespace {

constexpr int kMaxIncludeDepth = 16;
// Bounds the work a config that includes itself (or wide globs) many times over can cause.
constexpr int kMaxIncludedFiles = 1000;

struct Option {
    std::string keyword;  // lower-cased
    std::vector<std::string> args;
    std::string raw;  // the rest of the line, as written
};

struct Section {
    std::vector<std::string> patterns;
    std::vector<Option> options;
    bool match = false;
    bool hostLine = false;  // opened by "Host"; the global block (and its continuations) is not
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// Whole-text glob match with "*" and "?"; the usual single-backtrack algorithm, linear in
// practice and never exponential.
bool globMatch(std::string_view pattern, std::string_view text, bool foldCase) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    auto same = [&](char a, char b) { return foldCase ? lower(a) == lower(b) : a == b; };
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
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

std::string expandHome(std::string path, const std::string& home) {
    for (std::size_t at = 0; (at = path.find("%d", at)) != std::string::npos; at += home.size())
        path.replace(at, 2, home);
    if (path == "~") return home;
    if (path.starts_with("~/")) return joinPath(home, std::string_view(path).substr(2));
    return path;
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

class Collector {
  public:
    Collector(const std::string& home, const SshConfigFileReader& readFile,
              const SshConfigFolderLister& listFolder)
        : _home(home), _readFile(readFile), _listFolder(listFolder ? listFolder : listLocalFolder) {
        _sections.emplace_back();
    }

    void collect(std::string_view text, int depth) {
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            handleLine(line, depth);
        }
    }

    std::vector<Section> take() { return std::move(_sections); }

  private:
    void handleLine(std::string_view line, int depth) {
        std::size_t i = 0;
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t keywordStart = i;
        while (i < line.size() && !isSpace(line[i]) && line[i] != '=') ++i;
        if (i == keywordStart || line[keywordStart] == '#') return;
        const std::string keyword = lowered(line.substr(keywordStart, i - keywordStart));
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i < line.size() && line[i] == '=') ++i;
        while (i < line.size() && isSpace(line[i])) ++i;
        std::string_view rest = line.substr(i);
        while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
        std::vector<std::string> args = splitArguments(rest);

        if (keyword == "host") {
            _sections.push_back(Section{std::move(args), {}, false, true});
        } else if (keyword == "match") {
            _sections.push_back(Section{{}, {}, true, false});
        } else if (keyword == "include") {
            if (_sections.back().match || depth >= kMaxIncludeDepth) return;
            for (const std::string& arg : args)
                for (const std::string& path : expandInclude(arg)) include(path, depth);
        } else if (!_sections.back().match) {
            _sections.back().options.push_back(Option{keyword, std::move(args), std::string(rest)});
        }
    }

    void include(const std::string& path, int depth) {
        if (_included >= kMaxIncludedFiles) return;
        ++_included;
        const std::optional<std::string> text = _readFile(path);
        if (!text) return;
        Section enclosing = _sections.back();
        const std::size_t before = _sections.size();
        collect(*text, depth + 1);
        // Lines after the Include still belong to the block it stood in.
        if (_sections.size() != before)
            _sections.push_back(
                Section{std::move(enclosing.patterns), {}, enclosing.match, enclosing.hostLine});
    }

    std::vector<std::string> expandInclude(const std::string& arg) const {
        std::string path = expandHome(arg, _home);
        if (path.empty()) return {};
        if (path.front() != '/') {
            if (_home.empty()) return {};  // relative to a home folder we do not know
            path = joinPath(joinPath(_home, ".ssh"), path);
        }
        const std::size_t slash = path.rfind('/');
        const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
        const std::string name = path.substr(slash + 1);
        if (name.find_first_of("*?") == std::string::npos) return {path};
        std::vector<std::string> names = _listFolder(folder);
        std::sort(names.begin(), names.end());
        std::vector<std::string> paths;
        for (const std::string& entry : names)
            if (globMatch(name, entry, false)) paths.push_back(joinPath(folder, entry));
        return paths;
    }

    const std::string& _home;
    const SshConfigFileReader& _readFile;
    SshConfigFolderLister _listFolder;
    std::vector<Section> _sections;
    int _included = 0;
};

bool applies(const Section& section, const std::string& name) {
    if (!section.hostLine) return section.patterns.empty();
    bool positive = false;
    for (const std::string& pattern : section.patterns) {
        if (pattern.starts_with("!")) {
            if (globMatch(std::string_view(pattern).substr(1), name, true)) return false;
        } else if (globMatch(pattern, name, true)) {
            positive = true;
        }
    }
    return positive;
}

bool isNone(std::string_view value) {
    return lowered(value) == "none";
}

// "%%" becomes "%" and, with an alias given, "%h" the alias; other tokens stay as written.
std::string expandPercents(std::string_view value, const std::string* alias) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() &&
            ((alias && value[i + 1] == 'h') || value[i + 1] == '%')) {
            if (value[++i] == 'h')
                out += *alias;
            else
                out.push_back('%');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

SshConfigHost resolve(const std::vector<Section>& sections, const std::string& name,
                      const std::string& home) {
    SshConfigHost host;
    host.alias = name;
    std::map<std::string, const Option*> winners;
    for (const Section& section : sections) {
        if (section.match || !applies(section, name)) continue;
        for (const Option& option : section.options) {
            if (option.args.empty()) continue;
            if (option.keyword == "identityfile") {
                if (isNone(option.args[0])) continue;
                std::string path = expandHome(option.args[0], home);
                if (std::find(host.identityFiles.begin(), host.identityFiles.end(), path) ==
                    host.identityFiles.end())
                    host.identityFiles.push_back(std::move(path));
            } else {
                winners.emplace(option.keyword, &option);
            }
        }
    }
    auto first = [&](const char* keyword) -> const std::string* {
        const auto it = winners.find(keyword);
        return it == winners.end() ? nullptr : &it->second->args[0];
    };
    auto raw = [&](const char* keyword) -> std::optional<std::string> {
        const auto it = winners.find(keyword);
        if (it == winners.end() || isNone(it->second->raw)) return std::nullopt;
        return it->second->raw;
    };

    host.hostname = first("hostname") ? expandPercents(*first("hostname"), &name) : name;
    if (auto* v = first("user")) host.user = *v;
    if (auto* v = first("port")) host.port = integerIn(*v, 1, 65535);
    if (auto* v = first("certificatefile"); v && !isNone(*v)) host.certificateFile = expandHome(*v, home);
    if (auto* v = first("proxyjump"); v && !isNone(*v)) {
        host.proxyJump = *v;
        host.jump = v->substr(0, v->find(','));
    }
    if (auto* v = first("forwardagent")) {
        const std::string flag = lowered(*v);
        host.forwardAgent = !(flag == "no" || flag == "false");
    }
    if (auto* v = first("serveraliveinterval")) host.serverAliveInterval = integerIn(*v, 0, 0x7fffffff);
    if (auto it = winners.find("setenv"); it != winners.end()) {
        for (const std::string& arg : it->second->args) {
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            const std::string variable = arg.substr(0, eq);
            const bool known = std::any_of(host.environment.begin(), host.environment.end(),
                                           [&](const auto& entry) { return entry.first == variable; });
            if (!known) host.environment.emplace_back(variable, arg.substr(eq + 1));
        }
    }
    host.proxyCommand = raw("proxycommand");
    // ssh runs the command with "%%" turned into "%"; that is the command the host runs.
    if (auto command = raw("remotecommand")) host.remoteCommand = expandPercents(*command, nullptr);
    return host;
}

// ---- writing ----

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7f; });
}

std::string configValue(std::string_view value) {
    const bool plain =
        !value.empty() && value.front() != '=' && value.find_first_of(" \t#\"'\\") == std::string_view::npos;
    if (plain) return std::string(value);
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
    for (const auto* v :
         {&host.user, &host.certificateFile, &host.proxyJump, &host.jump, &host.remoteCommand})
        if (*v) values.push_back(**v);
    for (const auto& path : host.identityFiles) values.push_back(path);
    for (const auto& [variable, value] : host.environment) {
        if (variable.empty() || variable.find('=') != std::string::npos) return std::nullopt;
        values.push_back(variable);
        values.push_back(value);
    }
    if (std::any_of(values.begin(), values.end(), hasControl)) return std::nullopt;

    std::string out = "Host " + configValue(host.alias) + "\n";
    auto line = [&](std::string_view keyword, const std::string& value) {
        out.append("  ").append(keyword).append(" ").append(value).append("\n");
    };
    // OpenSSH expands "%" tokens in HostName (and our reader undoes "%%" there too).
    if (host.hostname != host.alias) line("HostName", configValue(doublePercents(host.hostname)));
    if (host.user) line("User", configValue(*host.user));
    if (host.port) line("Port", std::to_string(*host.port));
    for (const auto& path : host.identityFiles) line("IdentityFile", configValue(path));
    if (host.certificateFile) line("CertificateFile", configValue(*host.certificateFile));
    if (const auto& jump = host.proxyJump ? host.proxyJump : host.jump) line("ProxyJump", configValue(*jump));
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
        if (command.starts_with('=') || !opensshCanSplit(command)) return std::nullopt;
        if (!command.empty()) line("RemoteCommand", doublePercents(command));
    }
    return out;
}

}  // namespace

std::vector<SshConfigHost> parseSshConfig(std::string_view text, const std::string& home,
                                          const SshConfigFileReader& readFile,
                                          const SshConfigFolderLister& listFolder) {
    Collector collector(home, readFile, listFolder);
    collector.collect(text, 0);
    const std::vector<Section> sections = collector.take();

    std::vector<std::string> names;
    for (const Section& section : sections)
        for (const std::string& pattern : section.patterns)
            if (pattern.find_first_of("!*?") == std::string::npos &&
                std::find(names.begin(), names.end(), pattern) == names.end())
                names.push_back(pattern);

    std::vector<SshConfigHost> hosts;
    hosts.reserve(names.size());
    for (const std::string& name : names) hosts.push_back(resolve(sections, name, home));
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
