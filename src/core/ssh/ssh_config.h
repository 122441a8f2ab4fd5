#pragma once
// Reading an OpenSSH client configuration (Host and Match blocks, quoting, comments, Include,
// patterns, the first value of a keyword winning) into one record per concretely named host,
// and writing such records back as configuration text. Pure C++: file access is the caller's.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo {

struct SshConfigHost {
    std::string alias;
    // HostName with "%h" and "%%" expanded, or the alias without one; lower-cased, as ssh does.
    std::string hostname;
    std::optional<std::string> user;
    std::optional<int> port;
    // "~", "${VAR}" and the "%" tokens ssh knows there expanded; each once, in order of appearance.
    std::vector<std::string> identityFiles;
    std::vector<std::string> certificateFiles;  // expanded as identityFiles, each once, in order
    // Of ProxyJump and ProxyCommand, only the one given first is kept, as ssh uses only that.
    std::optional<std::string> jump;       // the first hop of ProxyJump
    std::optional<std::string> proxyJump;  // the whole ProxyJump argument
    std::optional<bool> forwardAgent;
    std::optional<int> serverAliveInterval;
    std::vector<std::pair<std::string, std::string>> environment;  // SetEnv, in order
    std::optional<std::string> proxyCommand;
    std::optional<std::string> remoteCommand;

    bool operator==(const SshConfigHost&) const = default;
};

// The text of an included file, or nothing when it does not exist.
using SshConfigFileReader = std::function<std::optional<std::string>(const std::string& path)>;
// The entry names of a folder, or nothing when it cannot be listed.
using SshConfigFolderLister = std::function<std::vector<std::string>(const std::string& folder)>;

// Shown when a configuration was too large to read whole.
inline constexpr const char* kSshConfigTooLarge =
    "This configuration is too large to read in full. Only the hosts before the limit were imported.";

struct SshConfigReadOptions {
    // The local account's name: "%u" in RemoteCommand, and "%r" for a host without User.
    // Unknown (empty): those tokens stay as written.
    std::string localUser;
    // The local host's name with its domain ("%l"; "%L" is its first label) and the numeric
    // user id ("%i"). Unknown (empty): those tokens stay as written.
    std::string localHost;
    std::string localUid;
    // "${VAR}" in IdentityFile and CertificateFile; without it, or for a variable it does not
    // know, the text stays as written.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    // The SHA-1 of a text in lower-case hex, for "%C" in key paths (the hash of "%l%h%p%r").
    // Without it, or without the local host's name, "%C" stays as written.
    std::function<std::string(const std::string& text)> sha1Hex;
    // Set when reading stopped at one of the reader's limits (kSshConfigTooLarge).
    bool* truncated = nullptr;
};

// One host per distinct concrete name of the Host lines, in the order the names first appear;
// host patterns match names case-sensitively, as ssh's do. `home` is the user's home folder
// ("" when unknown). Include arguments are expanded as glob(3) does (through `listFolder`, or
// the local file system without it). The work is bounded: a file is not included again from inside itself,
// and reading stops (see `truncated`) past a fixed number of lines, blocks, names and patterns.
std::vector<SshConfigHost> parseSshConfig(std::string_view text, const std::string& home,
                                          const SshConfigFileReader& readFile,
                                          const SshConfigFolderLister& listFolder = {},
                                          const SshConfigReadOptions& options = {});

struct SshConfigExport {
    std::string text;
    // Aliases of the hosts left out because a value could not be written safely: a control
    // character or line break, an alias that is a pattern, an unusable variable name, a value
    // OpenSSH refuses (empty, a port outside 1 to 65535, a negative interval), or a command, key
    // path or jump host OpenSSH would not read as written ("none" as the command, "${" in a path).
    std::vector<std::string> skipped;
};

// `header` becomes comment lines before the Host blocks.
SshConfigExport exportSshConfig(const std::vector<SshConfigHost>& hosts, std::string_view header);

}  // namespace halvo
