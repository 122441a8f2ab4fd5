/*
 * Checks two functions against fixed cases and against OpenSSH. parseSshConfig reads ssh_config
 * text into one SshConfigHost per concrete Host name, in the order names first appear.
 * exportSshConfig writes hosts back as config text and lists the aliases it refuses.
 * parseSshConfig takes the text, the home folder, a reader that returns an Include file's text or
 * nullopt, a lister for Include globs, and read options: local facts, an environment lookup, a
 * SHA-1 hex function and a truncated out-flag. Unit tests serve Include files from an in-memory
 * Files map. SshConfigOracle tests write real files into a temporary folder and compare with what
 * ssh -G and ssh -v report.
 */
#include "core/ssh/ssh_config.h"

#include "tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

namespace halvo {
namespace {

using Files = std::map<std::string, std::string>;

}  // namespace

// gtest finds this overload by argument-dependent lookup and uses it to print SshConfigHost values
// in failed EXPECT_EQ messages; opt shows an empty optional as "(none)" and otherwise streams its
// value.
void PrintTo(const SshConfigHost& h, std::ostream* os) {
    auto opt = [](const auto& v) {
        std::ostringstream o;
        if (v)
            o << *v;
        else
            o << "(none)";
        return o.str();
    };
    *os << "{" << h.alias << " | " << h.hostname << " | user " << opt(h.user) << " | port " << opt(h.port)
        << " | jump " << opt(h.jump) << " | proxyJump " << opt(h.proxyJump) << " | agent "
        << opt(h.forwardAgent) << " | alive " << opt(h.serverAliveInterval) << " | cert "
        << " | env";
    for (const auto& [k, v] : h.environment) *os << " [" << k << "=" << v << "]";
    *os << " | ids";
    for (const auto& i : h.identityFiles) *os << " [" << i << "]";
    *os << " | certs";
    for (const auto& c : h.certificateFiles) *os << " [" << c << "]";
    *os << " | proxy " << opt(h.proxyCommand) << " | remote " << opt(h.remoteCommand) << "}";
}

namespace {

// Runs parseSshConfig with home "/home/u" by default and a reader that serves Include paths from
// files, returning nullopt for any path not in the map, as for a missing file.
std::vector<SshConfigHost> parse(const std::string& text, const Files& files = {},
                                 const std::string& home = "/home/u") {
    return parseSshConfig(text, home, [&](const std::string& path) -> std::optional<std::string> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    });
}

// Returns the first host with that alias, or nullptr when there is none.
const SshConfigHost* find(const std::vector<SshConfigHost>& hosts, const std::string& alias) {
    for (const auto& h : hosts)
        if (h.alias == alias) return &h;
    return nullptr;
}

// The aliases in the order the parser returned them, which tests compare with the expected
// first-appearance order.
std::vector<std::string> aliases(const std::vector<SshConfigHost>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h.alias);
    return out;
}

// Wildcard patterns give no host of their own, so only a, b and bastion come out. Each single
// value comes from the first block that sets it: b takes User first, not second. IdentityFile
// collects across every matching block with duplicates dropped. So a lists ~/.ssh/one once, and b
// gets one, two and a bare "~" expanded to home. "Port nope" is ignored, %h in HostName becomes
// the alias, %% becomes %, and "!bastion" keeps ForwardAgent from bastion.
TEST(SshConfigReader, PatternsAndFirstValueWins) {
    const auto hosts = parse(R"(Host a b *.example
  HostName %h.internal
  User first
  IdentityFile ~/.ssh/one
Host b
  User second
  IdentityFile ~/.ssh/two
  IdentityFile ~
Host a
  IdentityFile ~/.ssh/one
Host * !bastion
  ForwardAgent yes
  Port nope
Host bastion
  HostName 100%%.example
)");
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a", "b", "bastion"}));
    const auto& a = *find(hosts, "a");
    EXPECT_EQ(a.hostname, "a.internal");
    EXPECT_EQ(a.identityFiles, (std::vector<std::string>{"/home/u/.ssh/one"}));
    EXPECT_EQ(a.forwardAgent, true);
    EXPECT_EQ(a.port, std::nullopt);
    const auto& b = *find(hosts, "b");
    EXPECT_EQ(b.hostname, "b.internal");
    EXPECT_EQ(b.user, "first");
    EXPECT_EQ(b.identityFiles, (std::vector<std::string>{"/home/u/.ssh/one", "/home/u/.ssh/two", "/home/u"}));
    const auto& bastion = *find(hosts, "bastion");
    EXPECT_EQ(bastion.hostname, "100%.example");
    EXPECT_EQ(bastion.forwardAgent, std::nullopt);
}

// Each line sits in a "Host h" block, and only User is checked. Double or single quotes keep
// spaces and join with adjacent text. '#' starts a comment only at the start of a word, and '='
// may stand between keyword and value. Backslash escapes a quote, a backslash or a space but stays
// before any other character. A quoted empty string gives an empty user rather than none, and tabs
// and trailing blanks only separate.
TEST(SshConfigReader, TokenisingAndValues) {
    struct Case {
        const char* line;
        std::optional<std::string> user;
    };
    const Case cases[] = {
        {R"(User "ops team")", "ops team"},
        {R"(User a#b)", "a#b"},
        {R"(User #comment)", std::nullopt},
        {R"(User=plain)", "plain"},
        {R"(User = 'it"s')", "it\"s"},
        {R"(User pre"quoted part"post)", "prequoted partpost"},
        {R"(User x\"y\\z\ w)", "x\"y\\z w"},
        {R"(User a\qb)", "a\\qb"},
        {R"(User "" other)", ""},
        {"User\ttabbed  ", "tabbed"},
    };
    for (const auto& c : cases) {
        const auto hosts = parse(std::string("Host h\n  ") + c.line + "\n");
        ASSERT_EQ(hosts.size(), 1u) << c.line;
        EXPECT_EQ(hosts[0].user, c.user) << c.line;
    }
}

// Keywords match in any case, and lines may end in CRLF. jump is the first hop of ProxyJump, and
// proxyJump is the whole list. SetEnv keeps only NAME=value words, drops "=skip" and "noequals",
// keeps the first LANG, and ignores the second SetEnv line entirely. %d in CertificateFile is the
// home folder. RemoteCommand is kept raw, '#' text included, with %% turned into % and %h into the
// alias, since no HostName is set.
TEST(SshConfigReader, FieldsOfOneHost) {
    const auto hosts = parse(
        "# leading comment\r\n"
        "Host h\r\n"
        "  port 2222\r\n"
        "  PROXYJUMP jump1,jump2:2200\r\n"
        "  ForwardAgent no\r\n"
        "  ServerAliveInterval 15\r\n"
        "  SetEnv LANG=C =skip noequals \"GREETING=hi there\" LANG=again\r\n"
        "  SetEnv LATER=ignored\r\n"
        "  CertificateFile %d/.ssh/cert.pub\r\n"
        "  ProxyCommand ssh -W %h:%p gateway   \r\n"
        "  RemoteCommand tmux new -A -s main # kept raw, 100%% %h\r\n");
    ASSERT_EQ(hosts.size(), 1u);
    const auto& h = hosts[0];
    EXPECT_EQ(h.port, 2222);
    EXPECT_EQ(h.jump, "jump1");
    EXPECT_EQ(h.proxyJump, "jump1,jump2:2200");
    EXPECT_EQ(h.forwardAgent, false);
    EXPECT_EQ(h.serverAliveInterval, 15);
    EXPECT_EQ(h.environment,
              (std::vector<std::pair<std::string, std::string>>{{"LANG", "C"}, {"GREETING", "hi there"}}));
    EXPECT_EQ(h.certificateFiles, std::vector<std::string>{"/home/u/.ssh/cert.pub"});
    // ProxyJump came first: ssh ignores the ProxyCommand.
    EXPECT_EQ(h.proxyCommand, std::nullopt);
    EXPECT_EQ(h.remoteCommand, "tmux new -A -s main # kept raw, 100% h");

    // "none" in any case clears ProxyJump, CertificateFile, RemoteCommand, ProxyCommand and
    // IdentityFile, and Port 0 is rejected. The host therefore equals one holding only its alias
    // and the hostname that defaults to it.
    const auto nones = parse(
        "Host h\n ProxyJump NONE\n CertificateFile None\n RemoteCommand none\n"
        " ProxyCommand none\n IdentityFile none\n Port 0\n");
    EXPECT_EQ(nones[0], (SshConfigHost{.alias = "h", .hostname = "h"}));
}

// Every line of a Match block is skipped up to the next Host, its User and its Include included,
// so fromx never appears.
TEST(SshConfigReader, MatchBlocksAreIgnored) {
    const auto hosts = parse(
        "Host a\n  User one\nMatch host a\n  User matched\n  Include /x\n"
        "Host b\n  User two\n",
        {{"/x", "Host fromx\n"}});
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(find(hosts, "a")->user, "one");
    EXPECT_EQ(find(hosts, "b")->user, "two");
}

// An Include inside a block does not end that block: User outer after it still applies to outer,
// and /missing is passed over.
TEST(SshConfigReader, IncludeKeepsTheEnclosingBlock) {
    const Files files{{"/etc/inc", "Host inner\n  User inner\n"}};
    const auto hosts = parse("Host outer\n  Include /etc/inc\n  User outer\n  Include /missing\n", files);
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(find(hosts, "outer")->user, "outer");
    // Read from inside a block that does not apply to it, inner's own block never applies.
    EXPECT_EQ(find(hosts, "inner")->user, std::nullopt);
}

// Blocks read through an Include under "Host *.corp" apply only to hosts that also match *.corp.
// a.corp takes User inner and the deeper Port 2200. b.other, though named there, gets neither and
// falls through to the global User. Names in an included file still become hosts.
TEST(SshConfigReader, HostBlocksOfAnIncludedFileApplyOnlyWhereTheIncludingBlockDoes) {
    const Files files{{"/etc/inc", "Host a.corp b.other\n  User inner\n  Include /etc/deeper\n"},
                      {"/etc/deeper", "Host *\n  Port 2200\n"}};
    const auto hosts = parse("Host *.corp\n  Include /etc/inc\nHost *\n  User global\n", files);
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a.corp", "b.other"}));
    EXPECT_EQ(find(hosts, "a.corp")->user, "inner");
    EXPECT_EQ(find(hosts, "a.corp")->port, 2200);
    EXPECT_EQ(find(hosts, "b.other")->user, "global");
    EXPECT_EQ(find(hosts, "b.other")->port, std::nullopt);
}

// In RemoteCommand, %h is the HostName, %n the alias, %p the port (22 when unset), %r the remote
// user (the local user when User is unset), %u the local user and %% a percent; %d and %x stay
// literal. With no local user known, %r and %u stay literal too. Time units add up in any case:
// 1w1d1h1m1s is 604800 + 86400 + 3600 + 60 + 1 = 694861. An unknown unit, a bare unit and
// 3000000000, past the int range, give no interval.
TEST(SshConfigReader, RemoteCommandTokensAndTimeValues) {
    struct Case {
        const char* lines;
        std::string localUser;
        std::optional<std::string> command;
        std::optional<int> interval;
    } cases[] = {
        {"HostName web.example\n Port 2200\n User deploy\n RemoteCommand echo %h %n %p %r %u %% %d %x\n",
         "me", "echo web.example h 2200 deploy me % %d %x"},
        {"RemoteCommand echo %r@%h:%p\n", "me", "echo me@h:22"},
        {"RemoteCommand echo %r %u %%h\n", "", "echo %r %u %h"},
        {"ServerAliveInterval 1m30s\n", "", std::nullopt, 90},
        {"ServerAliveInterval 2H\n", "", std::nullopt, 7200},
        {"ServerAliveInterval 1w1d1h1m1s\n", "", std::nullopt, 694861},
        {"ServerAliveInterval 45\n", "", std::nullopt, 45},
        {"ServerAliveInterval 10x\n", "", std::nullopt, std::nullopt},
        {"ServerAliveInterval m\n", "", std::nullopt, std::nullopt},
        {"ServerAliveInterval 3000000000\n", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The reader finds no files, the lister is left empty and only the local user is given.
        const auto hosts =
            parseSshConfig(std::string("Host h\n ") + c.lines, "/home/u",
                           [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, {},
                           {.localUser = c.localUser});
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].remoteCommand, c.command);
        EXPECT_EQ(hosts[0].serverAliveInterval, c.interval);
    }
}

// A UTF-8 byte-order mark before the first line is dropped, so "Host a" still reads as a Host
// line. In the included case, the marked "User all" comes before any Host and so reaches d. Host
// c, named in the included file, comes before d.
TEST(SshConfigReader, AByteOrderMarkIsNoPartOfTheFirstLine) {
    const auto hosts = parse("\xEF\xBB\xBFHost a\n  User ua\nHost b\n  Port 2022\n");
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(find(hosts, "a")->user, "ua");
    EXPECT_EQ(find(hosts, "b")->user, std::nullopt);
    EXPECT_EQ(find(hosts, "b")->port, 2022);
    // An included file may start with one too.
    const auto included =
        parse("Include /etc/inc\nHost d\n", {{"/etc/inc", "\xEF\xBB\xBFUser all\nHost c\n"}});
    EXPECT_EQ(aliases(included), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(find(included, "d")->user, "all");
}

TEST(SshConfigReader, KeyPathTokensAndVariables) {
    // Local facts for tokens: %l is localHost, %L its part before the first dot, %i localUid and
    // %u localUser, while ${NAME} goes through the environment callback.
    const SshConfigReadOptions options{
        .localUser = "me",
        .localHost = "desk.lan",
        .localUid = "1000",
        .environment = [](const std::string& name) -> std::optional<std::string> {
            if (name == "KEYS") return "/srv/keys";
            return std::nullopt;
        }};
    struct Case {
        const char* line;
        std::vector<std::string> files;
    } cases[] = {
        {"IdentityFile ~/.ssh/id_%h", {"/home/u/.ssh/id_github.com"}},
        {"IdentityFile %d/k_%r_%u_%n_%p_%%", {"/home/u/k_git_me_gh_22_%"}},
        {"IdentityFile ~/k_%l_%L_%i", {"/home/u/k_desk.lan_desk_1000"}},
        {"IdentityFile ${KEYS}/k_${NOT_SET}", {"/srv/keys/k_${NOT_SET}"}},
        {"IdentityFile %%h_%x", {"%h_%x"}},
        // Two spellings of one file are one file.
        {"IdentityFile ~/.ssh/github.com\n  IdentityFile ~/.ssh/%h", {"/home/u/.ssh/github.com"}},
    };
    // In IdentityFile, %h is the HostName github.com, %d the home folder, %r git, %n gh and %p 22.
    // The unset ${NOT_SET} and the unknown %x stay as written, and two lines naming one file after
    // expansion keep one entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text =
            std::string("Host gh\n  HostName github.com\n  User git\n  ") + c.line + "\n";
        // No Include is read here, so the reader and lister are left empty.
        const auto hosts = parseSshConfig(text, "/home/u", {}, {}, options);
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].identityFiles, c.files);
    }
    const auto hosts =
        parseSshConfig("Host gh\n  HostName github.com\n  CertificateFile ${KEYS}/%h-cert.pub\n", "/home/u",
                       {}, {}, options);
    EXPECT_EQ(hosts[0].certificateFiles, std::vector<std::string>{"/srv/keys/github.com-cert.pub"});
    // Without the machine's facts those tokens stay as written.
    const auto bare = parseSshConfig("Host gh\n  IdentityFile ~/%u_%l_%i_${KEYS}\n", "/home/u", {}, {}, {});
    // "~" still expands, because it comes from the home argument rather than from the options.
    EXPECT_EQ(bare[0].identityFiles, (std::vector<std::string>{"/home/u/%u_%l_%i_${KEYS}"}));
}

// Each of 17 files names a host and includes the next. Only h1 to h16 come out, so the sixteenth
// file in the chain is the last one read.
TEST(SshConfigReader, IncludeDepthIsLimited) {
    Files files;
    for (int i = 1; i <= 17; ++i)
        files["/c" + std::to_string(i)] =
            "Host h" + std::to_string(i) + "\nInclude /c" + std::to_string(i + 1) + "\n";
    const auto hosts = parse("Include /c1\n", files);
    ASSERT_EQ(hosts.size(), 16u);
    EXPECT_EQ(hosts.back().alias, "h16");
}

// A file that includes itself twice on one line still yields its single host once: self-inclusion
// neither loops nor repeats hosts.
TEST(SshConfigReader, SelfIncludingConfigStaysBounded) {
    const Files files{{"/loop", "Include /loop /loop\nHost x\n"}};
    const auto hosts = parse("Include /loop\n", files);
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"x"}));
}

// Shapes that once multiplied the work: every file the glob finds is the same text again.
// The figures of these shapes are in bench/ssh_config_bench; here only a hang fails.
TEST(SshConfigReader, AnyShapeOfSixtyFourKiBIsReadWithinItsBounds) {
    // Builds "unit0 unit1 ..." with the separator after each item until the text reaches size
    // bytes.
    auto repeat = [](const std::string& unit, std::size_t size, const char* separator = " ") {
        std::string out;
        for (int i = 0; out.size() < size; ++i) out += unit + std::to_string(i) + separator;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        bool truncated;
    } cases[] = {
        // The glob finds 1,000 files, each this text again: the file limit ends the reading.
        {"4 KiB host line under Include *", "Include *\nHost " + repeat("name", 4096) + "\n", true},
        {"8 KiB host line under Include *", "Include *\nHost " + repeat("name", 8192) + "\n", true},
        {"64 KiB host line under Include *", "Include *\nHost " + repeat("n", 65536) + "\n", true},
        {"64 KiB host line", "Host " + repeat("n", 65536) + "\n  User u\n", false},
        {"wildcards, then names", "Host " + repeat("*w", 20000) + "\n  User u\nHost " + repeat("n", 40000),
         false},
        {"names, then wildcards", "Host " + repeat("n", 32000) + "\n Port 1\nHost " + repeat("*w", 32000),
         false},
        {"blocks for everyone",
         repeat("Host *\n  User u\n  IdentityFile ~/k", 50000, "\n") + "Host " + repeat("n", 14000), false},
        {"includes between blocks", repeat("Host a\nInclude *\nUser x\nHost b", 65536, "\n"), true},
        {"many identity files",
         "Host " + repeat("n", 16000) + "\n" + repeat("  IdentityFile ~/k", 48000, "\n"), false},
        {"blocks with the same identity files",
         repeat("Host *\n" + repeat("  IdentityFile ~/k", 1500, "\n") + "Host n", 60000, "\n"), false},
        {"blank lines", std::string(65536, '\n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        // Every read returns the case's own text, so each Include * leads to more of the same;
        // reads counts how often the parser asked.
        const auto reader = [&](const std::string&) -> std::optional<std::string> {
            ++reads;
            return c.text;
        };
        // Every glob lists the same 1,000 names.
        const auto lister = [](const std::string&) {
            std::vector<std::string> names;
            for (int i = 0; i < 1000; ++i) names.push_back("f" + std::to_string(i));
            return names;
        };
        bool truncated = false;
        const auto hosts = parseSshConfig(c.text, "/home/u", reader, lister, {.truncated = &truncated});
        // No shape may read more than 1,000 files. truncated is set exactly in the cases whose
        // text holds Include *.
        EXPECT_LE(reads, 1000);
        EXPECT_EQ(truncated, c.truncated);
    }
}

// The top text includes config, which resolves to ~/.ssh/config and itself includes everything in
// that folder. The glob lists config again, skipped because it is still being read, and other, so
// there are two reads in all. Hosts come out as other, from the Include at the top of config, then
// self.
TEST(SshConfigReader, AFileIncludingItselfIsReadOnceInsideItself) {
    int reads = 0;
    const auto reader = [&](const std::string& path) -> std::optional<std::string> {
        ++reads;
        if (path == "/home/u/.ssh/config") return "Include *\nHost self\n  User self\n";
        return "Host " + path.substr(path.rfind('/') + 1) + "\n";
    };
    const auto lister = [](const std::string&) { return std::vector<std::string>{"config", "other"}; };
    // Starts true, so the check below shows the parser sets it false rather than leaving it alone.
    bool truncated = true;
    const auto hosts =
        parseSshConfig("Include config\n", "/home/u", reader, lister, {.truncated = &truncated});
    // config, then its glob: config again (skipped, it is being read) and other.
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"other", "self"}));
}

// A relative Include is looked up under home/.ssh, and its matches are read in name order.
// skip.txt does not match *.conf, and a pattern that matches nothing reads nothing. No lister is
// passed, yet the files on disk are found.
TEST(SshConfigReader, RelativeIncludeGlobsReadTheSshFolderInOrder) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral(".ssh/conf.d"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"b.conf", "a.conf", "skip.txt", "c.conf"})
        test::writePrivateFile(folder + "/" + name, QByteArray("Host ") + name + "\n");
    std::vector<std::string> read;
    auto reader = [&](const std::string& path) -> std::optional<std::string> {
        read.push_back(path);
        return test::readFileBytes(QString::fromStdString(path)).toStdString();
    };
    const std::string h = home.path().toStdString();
    const auto hosts = parseSshConfig("Include conf.d/*.conf nothing/*\n", h, reader);
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a.conf", "b.conf", "c.conf"}));
    EXPECT_EQ(read.front(), h + "/.ssh/conf.d/a.conf");
    EXPECT_EQ(read.size(), 3u);
}

// ---- against OpenSSH ----

struct Resolved {
    // Values of ssh -G by lower-case keyword, in output order; keywords printed more than once,
    // such as identityfile, setenv and certificatefile, keep every value.
    std::map<std::string, std::vector<std::string>> values;
    // The first value, or an empty string when the keyword is absent or empty.
    std::string one(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() || it->second.empty() ? std::string() : it->second.front();
    }
    std::vector<std::string> all(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::vector<std::string>() : it->second;
    }
};

// ssh -G resolves the alias against the file and prints the outcome without connecting. Each line
// splits at its first space into keyword and value, and a line with no space, or starting with
// one, is skipped.
Resolved sshG(const QString& file, const std::string& alias) {
    const auto r = test::runTool(QStringLiteral("ssh"), {QStringLiteral("-G"), QStringLiteral("-F"), file,
                                                         QString::fromStdString(alias)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    Resolved out;
    for (const QByteArray& line : r.out.split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            out.values[line.left(space).toStdString()].push_back(line.mid(space + 1).toStdString());
    }
    return out;
}

std::string localUser() {
    // The account name of the real user id, or an empty string when the passwd lookup finds none.
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Turns "~/x" into home + "/x", since substr(1) keeps the slash; other paths are left as they are.
std::vector<std::string> homeExpanded(std::vector<std::string> paths, const std::string& home) {
    for (auto& p : paths)
        if (p.starts_with("~/")) p = home + p.substr(1);
    return paths;
}

// What ssh resolves for a host equals what we read, field by field.
void expectSameAsSsh(const QString& file, const SshConfigHost& ours, const std::string& home) {
    SCOPED_TRACE("host " + ours.alias);
    const Resolved ssh = sshG(file, ours.alias);
    EXPECT_EQ(ssh.one("hostname"), ours.hostname);
    // Where we hold nothing, ssh's defaults stand in: the local user, port 22, forwardagent no,
    // interval 0, and an empty string for an unset jump or command.
    EXPECT_EQ(ssh.one("user"), ours.user.value_or(localUser()));
    EXPECT_EQ(ssh.one("port"), std::to_string(ours.port.value_or(22)));
    // Identity files are compared only when we hold some, because without them ssh lists its
    // default identities.
    if (!ours.identityFiles.empty()) {
        EXPECT_EQ(homeExpanded(ssh.all("identityfile"), home), ours.identityFiles);
    }
    EXPECT_EQ(ssh.one("proxyjump"), ours.proxyJump.value_or(""));
    EXPECT_EQ(ssh.one("forwardagent"), ours.forwardAgent.value_or(false) ? "yes" : "no");
    EXPECT_EQ(ssh.one("serveraliveinterval"), std::to_string(ours.serverAliveInterval.value_or(0)));
    std::vector<std::string> env;
    for (const auto& [k, v] : ours.environment) env.push_back(k + "=" + v);
    EXPECT_EQ(ssh.all("setenv"), env);
    EXPECT_EQ(ssh.one("remotecommand"), ours.remoteCommand.value_or(""));
    EXPECT_EQ(ssh.one("proxycommand"), ours.proxyCommand.value_or(""));
    // ssh would look for a file called "none" in the folder it was started from.
    std::vector<std::string> certificates = homeExpanded(ssh.all("certificatefile"), home);
    std::erase(certificates, "none");
    EXPECT_EQ(certificates, ours.certificateFiles);
}

// Each test gets its own temporary folder. read() parses a file from it with a reader that opens
// real files, returning nullopt for one that cannot be opened, an empty lister and the local user,
// so the user defaults match what ssh assumes.
class SshConfigOracle : public ::testing::Test {
  protected:
    void write(const QString& name, const QString& text) {
        test::writePrivateFile(dir.filePath(name), text.toUtf8());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    std::vector<SshConfigHost> read(const QString& name) {
        return parseSshConfig(test::readFileBytes(path(name)).toStdString(), home,
                              [](const std::string& p) -> std::optional<std::string> {
                                  QFile f(QString::fromStdString(p));
                                  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
                                  return f.readAll().toStdString();
                              },
                              {}, {.localUser = localUser()});
    }
    QTemporaryDir dir;
    // ssh expands "~" with the account's home folder, whatever $HOME says.
    std::string home = getpwuid(getuid())->pw_dir;
};

// The config mixes includes at top level and inside blocks, patterns and negation, quoting, tokens
// and a Match block. It also has ProxyCommand and ProxyJump in both orders and with none, names
// differing only in case, and repeated CertificateFile lines. Aliases must come out in
// first-appearance order, with chained first from the top Include and inner-host straight after
// outer-block. Then every host is compared with ssh -G field by field.
TEST_F(SshConfigOracle, ReadsWhatSshResolves) {
    const QString d = dir.path();
    write("chain1", QStringLiteral("Include %1/chain2\n").arg(d));
    write("chain2", QStringLiteral("Host chained\n  HostName chained.example\n  Include %1/chain3\n").arg(d));
    write("chain3", "User chain-user\nPort 2022\n");
    ASSERT_TRUE(QDir().mkpath(path("inc")));
    write("inc/a.conf", "ServerAliveInterval 45\n");
    write("inc/b.conf", "IdentityFile ~/.ssh/from_b\n");
    write("inc/ignored.txt", "User ignored\n");
    write("inner", "Host inner-host\n  User inner\n  Port 2024\n");
    write("config", QStringLiteral(R"(# a comment line
Include %1/chain1
Host web1 web2 *.example
  HostName %h.internal
  User deploy
  Port 2201
  IdentityFile ~/.ssh/web_key
Host web1
  User ignored   # the first value wins
  IdentityFile "~/.ssh/second key"
  IdentityFile ~/.ssh/web_key
  ServerAliveInterval 15
Host * !bastion
  ForwardAgent yes
  SetEnv LANG=C "GREETING=hello world"
Host bastion
  HostName 10.0.0.5
  User "ops team"
Host db
  ProxyJump bastion,other:2222
  User 'single "quoted"'
  Include %1/inc/*.conf
  Port 2222
Host hash
  User a#b
  HostName = hash.example
  RemoteCommand tmux new -A -s "main #1" ${HOME}
Host tokens
  HostName tokens.example
  Port 2022
  RemoteCommand echo %h %n %p %r %u 100%%
  ServerAliveInterval 1m30s
Host outer-block
  Include %1/inner
Match host nothing-matches
  User matched
Host after-match
  Port 2023
  ForwardAgent no
Host proxy-first
  ProxyCommand nc %h %p
  ProxyJump j1
Host jump-first
  ProxyJump j1
  ProxyCommand nc %h %p
Host proxy-none
  ProxyCommand none
Host proxy-none jump-none
  ProxyJump j1
Host jump-none
  ProxyJump none
  ProxyCommand nc %h %p
Host web
  HostName %h.example.com
  User webuser
Host WEB
  HostName %h.example.com
  Port 2222
Host Mixed
  HostName MyServer.Example
Host certs
  CertificateFile none
  CertificateFile ~/.ssh/a-cert.pub
  CertificateFile ~/.ssh/b-cert.pub
  CertificateFile ~/.ssh/a-cert.pub
)")
                        .arg(d));
    const auto hosts = read("config");
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"chained", "web1", "web2", "bastion", "db", "hash",
                                                        "tokens", "outer-block", "inner-host", "after-match",
                                                        "proxy-first", "jump-first", "proxy-none",
                                                        "jump-none", "web", "WEB", "Mixed", "certs"}));
    for (const auto& host : hosts) expectSameAsSsh(path("config"), host, home);
}

// The five hosts that can be written come first, then hosts that export must refuse; skipped must
// list the refused aliases in input order.
TEST_F(SshConfigOracle, ExportedFilesResolveToTheExportedHosts) {
    std::vector<SshConfigHost> hosts = {
        {.alias = "plain",
         .hostname = "plain.example",
         .user = "me",
         .port = 2222,
         .forwardAgent = true,
         .serverAliveInterval = 30,
         .environment = {{"LANG", "C"}, {"EDITOR", "vim"}}},
        {.alias = "same", .hostname = "same"},
        {.alias = "quotes",
         .hostname = "host\"name",
         .user = "it's \"me\"",
         .jump = "bastion",
         .environment = {{"MSG", "say \"hi\" # not a comment"}, {"PATHS", "a\\b \\\\c"}},
         .remoteCommand = "echo \"100% sure\" 'it''s' # %h stays literal"},
        {.alias = "percent",
         .hostname = "fe80::1%eth0",
         .user = "#user",
         .proxyJump = "a,b:2200",
         .remoteCommand = "printf '%s\\n' $HOME"},
        {.alias = "dash", .hostname = "dash.example", .proxyJump = "web-1,me@other:2200"},
        {.alias = "bad-newline", .hostname = "x", .remoteCommand = "echo hi\nProxyCommand touch /tmp/owned"},
        {.alias = "bad-user", .hostname = "x", .user = "me\r\nRemoteCommand evil"},
        {.alias = "bad-env", .hostname = "x", .environment = {{"A", "1\n"}}},
        {.alias = "*", .hostname = "everything", .remoteCommand = "evil"},
        {.alias = "bad-quotes", .hostname = "x", .remoteCommand = "echo it's"},
        {.alias = "eq-command", .hostname = "x", .remoteCommand = "=cmd"},
        // ssh takes ProxyJump from the raw line: a quoted jump host would read back with its quotes.
        {.alias = "spaced-jump", .hostname = "x", .jump = "my jump"},
        {.alias = "hash-jump", .hostname = "x", .proxyJump = "a#b"},
        {.alias = "quoted-jump", .hostname = "x", .proxyJump = "\"web\""},
        // Values ssh refuses, and with them the whole file.
        {.alias = "empty-user", .hostname = "x", .user = ""},
        {.alias = "empty-hostname", .hostname = ""},
        {.alias = "empty-identity", .hostname = "x", .identityFiles = {""}},
        {.alias = "port-0", .hostname = "x", .port = 0},
        {.alias = "port-65536", .hostname = "x", .port = 65536},
        {.alias = "negative-interval", .hostname = "x", .serverAliveInterval = -1},
        // ssh reads these back as something else: no command, a variable.
        {.alias = "none-command", .hostname = "x", .remoteCommand = "none"},
        {.alias = "variable-key", .hostname = "x", .identityFiles = {"/keys/${USER}"}},
        {.alias = "variable-cert", .hostname = "x", .certificateFiles = {"/keys/${USER}-cert.pub"}},
        {.alias = "tilde-key", .hostname = "x", .identityFiles = {"~/k"}},
        {.alias = "tilde-cert", .hostname = "x", .certificateFiles = {"~"}},
    };
    const SshConfigExport out = exportSshConfig(hosts, "Exported on a day.\n\nSecond line.");
    EXPECT_EQ(out.skipped,
              (std::vector<std::string>{
                  "bad-newline",    "bad-user",       "bad-env",       "*",           "bad-quotes",
                  "eq-command",     "spaced-jump",    "hash-jump",     "quoted-jump", "empty-user",
                  "empty-hostname", "empty-identity", "port-0",        "port-65536",  "negative-interval",
                  "none-command",   "variable-key",   "variable-cert", "tilde-key",   "tilde-cert"}));
    // Each header line becomes a "# " comment and an empty one a bare "#", and a blank line
    // separates the header from the first Host.
    EXPECT_TRUE(out.text.starts_with("# Exported on a day.\n#\n# Second line.\n\nHost plain\n")) << out.text;
    // A HostName equal to the alias is left out.
    EXPECT_EQ(out.text.find("HostName same"), std::string::npos);
    // Text from refused hosts, such as a command smuggled after a newline or the "*" alias's
    // hostname, must leave no trace in the file.
    for (const char* gone : {"owned", "evil", "everything"})
        EXPECT_EQ(out.text.find(gone), std::string::npos) << gone;
    write("exported", QString::fromStdString(out.text));

    const auto back = read("exported");
    // Only the five writable hosts come back, in order, so back[i] pairs with hosts[i].
    ASSERT_EQ(back.size(), 5u);
    for (std::size_t i = 0; i < back.size(); ++i) {
        SshConfigHost expected = hosts[i];
        // The expected value is adjusted the way the reader reports jumps. "a,b:2200" reads back
        // with jump "a", and a host holding only jump "bastion" reads back with proxyJump
        // "bastion" too.
        if (expected.jump && !expected.proxyJump) expected.proxyJump = expected.jump;
        if (expected.proxyJump) expected.jump = expected.proxyJump->substr(0, expected.proxyJump->find(','));
        EXPECT_EQ(back[i], expected) << back[i].alias;
        expectSameAsSsh(path("exported"), expected, home);
    }
    // A skipped host is simply unknown to ssh: nothing it held applies.
    const Resolved skipped = sshG(path("exported"), "bad-newline");
    EXPECT_EQ(skipped.one("hostname"), "bad-newline");
    EXPECT_EQ(skipped.one("remotecommand"), "");
    EXPECT_EQ(skipped.one("proxycommand"), "");
}

// Host patterns are case-sensitive in ssh: two hosts whose names differ only in case keep
// their own values, in the file read and in the file written from it.
TEST_F(SshConfigOracle, NamesDifferingInCaseStayApartThroughExportAndReimport) {
    write("config",
          "Host web\n  HostName %h.example.com\n  User webuser\n"
          "Host WEB\n  HostName %h.example.com\n  Port 2222\n"
          "Host Web\n  Port 2200\n");
    const auto hosts = read("config");
    ASSERT_EQ(aliases(hosts), (std::vector<std::string>{"web", "WEB", "Web"}));
    for (const auto& host : hosts) expectSameAsSsh(path("config"), host, home);
    // %h expands to the lower-cased alias, as ssh -G agrees, while the web block's User does not
    // reach WEB.
    EXPECT_EQ(hosts[1].hostname, "web.example.com");
    EXPECT_EQ(hosts[1].user, std::nullopt);

    // Nothing is refused, and the written file reads back to the same hosts and resolves the same
    // in ssh.
    const SshConfigExport out = exportSshConfig(hosts, "");
    EXPECT_TRUE(out.skipped.empty());
    write("exported", QString::fromStdString(out.text));
    EXPECT_EQ(read("exported"), hosts);
    for (const auto& host : hosts) expectSameAsSsh(path("exported"), host, home);
}

// Include arguments go through glob(3) in ssh: every included file adds its IdentityFile, so
// the files ssh read, and their order, show in the identity files it resolves.
TEST_F(SshConfigOracle, IncludeGlobsReadTheFilesSshReads) {
    ASSERT_TRUE(QDir().mkpath(path("g/sub")));
    ASSERT_TRUE(QDir().mkpath(path("g/.hidden")));
    // The names include one with a literal '*', a dot file, a hidden folder and an upper-case
    // B.conf, and each file adds an IdentityFile named after itself.
    for (const char* name : {"a.conf", "b1.conf", "b2.conf", "b3.conf", "c*.conf", "cx.conf", ".dot.conf",
                             "sub/x.conf", ".hidden/x.conf", "B.conf"})
        write(QStringLiteral("g/") + name, QStringLiteral("IdentityFile ~/.ssh/from_%1\n").arg(name));
    const QString g = path("g");
    // Each host tries one glob form: plain *, character classes with and without '!', a range, an
    // escaped '*', a leading-dot pattern, a folder wildcard, and patterns matching nothing.
    write("config", QStringLiteral("Host star\n  Include %1/*.conf\n"
                                   "Host class\n  Include %1/b[13].conf %1/[!ab]*.conf\n"
                                   "Host range\n  Include %1/b[2-9].conf\n"
                                   "Host escaped\n  Include %1/c\\*.conf\n"
                                   "Host dotted\n  Include %1/.*.conf\n"
                                   "Host folders\n  Include %1/*/x.conf\n"
                                   "Host nothing\n  Include %1/none-*.conf %1/missing.conf\n")
                        .arg(g));
    const auto hosts = read("config");
    ASSERT_EQ(aliases(hosts), (std::vector<std::string>{"star", "class", "range", "escaped", "dotted",
                                                        "folders", "nothing"}));
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.alias);
        std::vector<std::string> theirs =
            homeExpanded(sshG(path("config"), host.alias).all("identityfile"), home);
        // Without one of its own, ssh names its default identities.
        if (host.identityFiles.empty()) theirs.clear();
        EXPECT_EQ(host.identityFiles, theirs);
    }
    const auto named = [&](const std::string& alias) {
        std::vector<std::string> out;
        for (const std::string& file : find(hosts, alias)->identityFiles)
            out.push_back(file.substr(file.find("from_") + 5));
        return out;
    };
    // Matches sort by byte value, so B.conf precedes a.conf. * skips the dot file and matches
    // c*.conf as an ordinary name.
    EXPECT_EQ(named("star"), (std::vector<std::string>{"B.conf", "a.conf", "b1.conf", "b2.conf", "b3.conf",
                                                       "c*.conf", "cx.conf"}));
    // Each pattern's matches stay together in pattern order: b1 and b3 first, then [!ab]* gives
    // B.conf, c*.conf and cx.conf, since '!' excludes only lower-case a and b.
    EXPECT_EQ(named("class"),
              (std::vector<std::string>{"b1.conf", "b3.conf", "B.conf", "c*.conf", "cx.conf"}));
    EXPECT_EQ(named("range"), (std::vector<std::string>{"b2.conf", "b3.conf"}));
    // The escaped pattern matches only the file whose name holds a real '*'.
    EXPECT_EQ(named("escaped"), (std::vector<std::string>{"c*.conf"}));
    // Only a pattern that itself begins with '.' reaches the dot file.
    EXPECT_EQ(named("dotted"), (std::vector<std::string>{".dot.conf"}));
    // The folder wildcard does not enter the hidden folder.
    EXPECT_EQ(named("folders"), (std::vector<std::string>{"sub/x.conf"}));
    // Neither a glob without matches nor a missing file adds anything.
    EXPECT_TRUE(named("nothing").empty());
}

// ssh itself refuses a file that starts with a byte-order mark; read as nothing, the mark
// leaves each host as ssh resolves the same file without it.
TEST_F(SshConfigOracle, AByteOrderMarkReadsAsTheFileWithoutIt) {
    const QByteArray text = "Host a\n  User ua\nHost b\n  Port 2022\n";
    write("config", QString::fromUtf8(text));
    test::writePrivateFile(path("marked"), "\xEF\xBB\xBF" + text);
    // The marked file is read here, but it is compared with ssh's reading of the unmarked one.
    const auto hosts = read("marked");
    EXPECT_EQ(aliases(hosts), (std::vector<std::string>{"a", "b"}));
    for (const auto& host : hosts) expectSameAsSsh(path("config"), host, home);
}

// The key files ssh itself would load for a host: it names them with -v before it signs in,
// and a proxy command that ends at once keeps it off the network.
std::pair<std::vector<std::string>, std::vector<std::string>> keyFilesSshLoads(const QString& file,
                                                                               const std::string& alias) {
    const auto r = test::runTool(QStringLiteral("ssh"),
                                 {QStringLiteral("-v"), QStringLiteral("-F"), file, QStringLiteral("-o"),
                                  QStringLiteral("ProxyCommand=true"), QStringLiteral("-o"),
                                  QStringLiteral("BatchMode=yes"), QString::fromStdString(alias)});
    std::vector<std::string> identities;
    std::vector<std::string> certificates;
    // ssh -v reports on stderr lines such as "debug1: identity file PATH type N"; the path is the
    // text after the prefix, up to the last " type ".
    for (const QByteArray& line : r.err.split('\n')) {
        for (const auto& [prefix, isIdentity] :
             {std::pair{"debug1: identity file ", true}, std::pair{"debug1: certificate file ", false}}) {
            if (!line.startsWith(prefix)) continue;
            std::string path = line.mid(int(std::strlen(prefix))).toStdString();
            path = path.substr(0, path.rfind(" type "));
            // ssh also tries each identity's "-cert" file; those are not ours to compare.
            if (isIdentity &&
                !(path.ends_with("-cert") && !identities.empty() && identities.back() + "-cert" == path))
                identities.push_back(path);
            else if (!isIdentity)
                certificates.push_back(path);
        }
    }
    return {identities, certificates};
}

TEST_F(SshConfigOracle, KeyPathsAreTheFilesSshLoads) {
    // Set in this process, where the environment callback below reads it; the comparison with ssh
    // relies on ssh seeing the same value.
    qputenv("HALVO_TEST_KEYS", QByteArray::fromStdString(home + "/keys"));
    char hostname[256] = {};
    // The buffer starts zeroed and one byte is held back from gethostname, so the name is always
    // terminated.
    ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
    write("config", R"(Host gh
  HostName GitHub.com
  User git
  IdentityFile ~/.ssh/id_%h
  IdentityFile %d/k_%r_%u_%n_%p_%%
  IdentityFile ~/k_%l_%L_%i
  IdentityFile ${HALVO_TEST_KEYS}/k
  IdentityFile ~/k_%k_%C
  CertificateFile ~/c_%h-cert.pub
  CertificateFile ~/c_%C-cert.pub
Host Aliased
  HostKeyAlias Pinned.Name
  Port 2200
  IdentityFile ~/k_%k_%C_%n
  CertificateFile none
  CertificateFile ~/c_%k-cert.pub
)");
    // sha1Hex returns the hex SHA-1 of its text, and environment reads the real variables, so each
    // token can expand as ssh expands it.
    SshConfigReadOptions options{.localUser = localUser(),
                                 .localHost = hostname,
                                 .localUid = std::to_string(getuid()),
                                 .environment = [](const std::string& name) -> std::optional<std::string> {
                                     if (!qEnvironmentVariableIsSet(name.c_str())) return std::nullopt;
                                     return qEnvironmentVariable(name.c_str()).toStdString();
                                 },
                                 .sha1Hex =
                                     [](const std::string& text) {
                                         return QCryptographicHash::hash(QByteArray::fromStdString(text),
                                                                         QCryptographicHash::Sha1)
                                             .toHex()
                                             .toStdString();
                                     }};
    const auto hosts =
        parseSshConfig(test::readFileBytes(path("config")).toStdString(), home, {}, {}, options);
    ASSERT_EQ(hosts.size(), 2u);
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.alias);
        auto [identities, certificates] = keyFilesSshLoads(path("config"), host.alias);
        ASSERT_FALSE(identities.empty()) << "ssh -v named no identity files";
        EXPECT_EQ(host.identityFiles, identities);
        // ssh would look for a file called "none" in the folder it was started from.
        std::erase(certificates, "none");
        EXPECT_EQ(host.certificateFiles, certificates);
    }
    // All five of gh's identity files differ after expansion, and Aliased keeps one certificate
    // after none.
    EXPECT_EQ(hosts[0].identityFiles.size(), 5u);
    EXPECT_EQ(hosts[1].certificateFiles.size(), 1u);

    // Written back, a "%" in a path stays one: ssh loads the same file as before.
    const SshConfigHost percent{
        .alias = "pc", .hostname = "pc.example", .identityFiles = {home + "/100%_key"}};
    write("exported", QString::fromStdString(exportSshConfig({percent}, "").text));
    // ssh must load exactly the original path, and reading the export back must give the same
    // host.
    EXPECT_EQ(keyFilesSshLoads(path("exported"), "pc").first, percent.identityFiles);
    EXPECT_EQ(read("exported"), std::vector<SshConfigHost>{percent});
}

TEST(SshConfigWriter, QuotesOnlyWhatNeedsIt) {
    // The alias and user hold spaces, so they are written quoted, with the user's inner quote
    // escaped by a backslash. HostName equals the alias and is omitted, and the empty header
    // leaves only the blank line before Host.
    const auto out = exportSshConfig({{.alias = "my host", .hostname = "my host", .user = "a\"b c"}}, "");
    EXPECT_EQ(out.text, "\nHost \"my host\"\n  User \"a\\\"b c\"\n");
}

}  // namespace
}  // namespace halvo
