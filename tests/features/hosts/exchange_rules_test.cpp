// The pure rules of ssh_config import and export and of known_hosts import.
#include "features/hosts/known_hosts_import.h"
#include "features/hosts/ssh_config_exchange.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

// Gives a parsed ssh_config entry whose hostname falls back to the alias when none is given, so
// configHost("db") has hostname "db" and no user or port set.
SshConfigHost configHost(std::string alias, std::string hostname = {}) {
    SshConfigHost h;
    h.alias = alias;
    h.hostname = hostname.empty() ? alias : hostname;
    return h;
}

// Wraps a host in a vault item under the given id; jump hosts in the export test point at these
// ids, such as "w" for web.
VaultItem hostItem(std::string id, HostPayload host) {
    return VaultItem{std::move(id), std::make_shared<HostPayload>(std::move(host))};
}

// The display name starts equal to the hostname; tests that need a different alias overwrite name_
// afterwards.
HostPayload vaultHost(std::string hostname, int port, std::string user,
                      HostProtocol protocol = HostProtocol::ssh) {
    HostPayload h;
    h.name_ = hostname;
    h.hostname = hostname;
    h.port = port;
    h.username = user;
    h.protocol = protocol;
    return h;
}

// Row one shows that hostnames compare ignoring case, that an unset port counts as 22 and that an
// unset user takes the local user "me". Rows two and three show that the user and the port must
// match. The last row matches the telnet item, so the protocol is not compared.
TEST(ImportRules, AlreadyInTheVaultMatchesHostnameCasePortAndUser) {
    const std::vector<VaultItem> vault{hostItem("1", vaultHost("Web.Example.com", 22, "me")),
                                       hostItem("2", vaultHost("db", 2222, "root", HostProtocol::telnet))};
    struct Row {
        const char* what;
        SshConfigHost host;
        bool exists;
    };
    // Copies the base host, applies one edit and returns the copy, so each row changes a single
    // field.
    auto with = [](SshConfigHost h, std::function<void(SshConfigHost&)> edit) {
        edit(h);
        return h;
    };
    const Row rows[] = {
        {"case and defaults", configHost("web", "web.example.COM"), true},
        {"other user", with(configHost("web", "web.example.com"), [](auto& h) { h.user = "root"; }), false},
        {"other port", with(configHost("web", "web.example.com"), [](auto& h) { h.port = 2200; }), false},
        {"any protocol",
         with(configHost("db"),
              [](auto& h) {
                  h.port = 2222;
                  h.user = "root";
              }),
         true},
    };
    // Each row's label goes into the failure output, so a failing case names itself.
    for (const Row& row : rows) EXPECT_EQ(importedHostExists(row.host, vault, "me"), row.exists) << row.what;
    // Without a local user the empty user must match exactly.
    EXPECT_FALSE(importedHostExists(configHost("web", "web.example.com"), vault, ""));
}

// Host b keeps a jump that is in the file, but its ProxyJump lists two hops. Host c uses a
// ProxyCommand, and its jump is an alias the file lacks.
TEST(ImportRules, NotesAndDescription) {
    SshConfigHost a = configHost("a", "a.example.com");
    SshConfigHost b = configHost("b", "b.example.com");
    b.jump = "a";
    b.proxyJump = "a,c";
    b.port = 2222;
    b.identityFiles = {"/home/me/.ssh/id_b", "/home/me/.ssh/id_c"};
    SshConfigHost c = configHost("c");
    c.jump = "elsewhere";
    c.proxyJump = "elsewhere";
    c.proxyCommand = "nc %h %p";
    const std::vector<SshConfigHost> file{a, b, c};

    // Host a has no jump and no proxy command, so nothing is noted.
    EXPECT_TRUE(importNotes(a, file).isEmpty());
    EXPECT_EQ(importNotes(b, file), QStringList{QStringLiteral("Only the first jump in \"a,c\" is kept.")});
    // The ProxyCommand note comes before the missing-jump note.
    EXPECT_EQ(
        importNotes(c, file),
        (QStringList{
            QStringLiteral("ProxyCommand is not supported. Add a jump host or a proxy in Halvo instead."),
            QStringLiteral("Jump host \"elsewhere\" is not in this file, so it connects directly.")}));
    // The parts are user@host:port, the jump alias, the base name of only the first identity file
    // (id_b, not id_c), the vault flag and then the notes, all joined by a middle dot.
    EXPECT_EQ(
        importDescription(b, true, importNotes(b, file), "me"),
        QStringLiteral("me@b.example.com:2222  ·  via a  ·  id_b  ·  already in the vault  ·  Only the first "
                       "jump in \"a,c\" is kept."));
    a.user = "admin";
    a.port = 22;
    EXPECT_EQ(importDescription(a, false, {}, "me"), QStringLiteral("admin@a.example.com"));
}

// With a key id the host uses public-key auth from the vault. The note names the source path.
// Environment pairs keep the file's order (Z before A, not sorted). ServerAliveInterval becomes
// keepAliveSeconds, and RemoteCommand becomes startupCommand.
TEST(ImportRules, TheRecordOfAnImportedHost) {
    SshConfigHost h = configHost("web", "web.example.com");
    h.environment = {{"Z", "1"}, {"A", "2"}};
    h.serverAliveInterval = 90;
    h.forwardAgent = true;
    h.remoteCommand = "tmux attach";
    const HostPayload withKey =
        importedPayload(h, std::string("key"), QStringLiteral("/home/me/.ssh/config"), "me");
    EXPECT_EQ(withKey.name_, "web");
    EXPECT_EQ(withKey.username, "me");
    EXPECT_EQ(withKey.port, 22);
    EXPECT_EQ(withKey.authMethod, SshAuthMethod::publicKey);
    EXPECT_EQ(withKey.credentialSource, CredentialSource::vault);
    EXPECT_EQ(withKey.keyId, "key");
    EXPECT_EQ(withKey.notes, "Imported from /home/me/.ssh/config");
    EXPECT_EQ(withKey.environment,
              (std::vector<std::pair<std::string, std::string>>{{"Z", "1"}, {"A", "2"}}));
    EXPECT_EQ(withKey.keepAliveSeconds, 90);
    EXPECT_TRUE(withKey.forwardAgent);
    EXPECT_EQ(withKey.startupCommand, "tmux attach");
    // With no key id the host falls back to agent auth with an inline credential source and a
    // 30-second keep-alive. An empty local user leaves the username empty.
    const HostPayload agent = importedPayload(configHost("x"), std::nullopt, QStringLiteral("config"), "");
    EXPECT_EQ(agent.authMethod, SshAuthMethod::agent);
    EXPECT_EQ(agent.credentialSource, CredentialSource::inline_);
    EXPECT_EQ(agent.keepAliveSeconds, 30);
    EXPECT_EQ(agent.username, "");
}

// Nouns switch between singular and plural. A nullopt key count drops the key clause. Aliases that
// were left out are listed, joined by commas, after the export sentence.
TEST(ImportRules, Messages) {
    EXPECT_EQ(importedMessage(1, std::nullopt), "Imported 1 host.");
    EXPECT_EQ(importedMessage(2, std::size_t(1)), "Imported 2 hosts and 1 key.");
    EXPECT_EQ(importedMessage(3, std::size_t(2)), "Imported 3 hosts and 2 keys.");
    EXPECT_EQ(exportedMessage(1, QStringLiteral("halvo_config"), {}),
              "Exported 1 host. Add \"Include halvo_config\" to ~/.ssh/config to use them.");
    EXPECT_EQ(
        exportedMessage(2, QStringLiteral("mine"), {"bad", "worse"}),
        "Exported 2 hosts. Add \"Include mine\" to ~/.ssh/config to use them. Left out because ssh could not "
        "read them as written: bad, worse.");
}

// Each run of whitespace turns into one hyphen, so "web server" and "web\t server" both become
// web-server. A blank name falls back to the hostname. A later alias that collides ignoring case
// gets -2, -3 and so on, counted across all earlier collisions. Each alias otherwise keeps its own
// case, as in Web-Server-2.
TEST(ExportRules, AliasesAreUniqueIgnoringCase) {
    HostPayload a, b, c, d;
    a.name_ = "web server";
    b.name_ = "Web-Server";
    c.name_ = "  ";
    c.hostname = "db.example.com";
    d.name_ = "web\t server";
    EXPECT_EQ(exportAliases({&a, &b, &c, &d}),
              (std::vector<std::string>{"web-server", "Web-Server-2", "db.example.com", "web-server-3"}));
}

// web sets a zero keep-alive, db is a mosh host that jumps via web, x jumps via the telnet host t,
// and t itself is telnet.
TEST(ExportRules, TheConfigOfTheVaultsShellHosts) {
    HostPayload web = vaultHost("web.example.com", 22, "deploy");
    web.name_ = "web";
    web.keepAliveSeconds = 0;
    HostPayload db = vaultHost("db.example.com", 2222, "");
    db.name_ = "db";
    db.protocol = HostProtocol::mosh;
    db.jumpHostId = "w";
    db.forwardAgent = true;
    HostPayload behindTelnet = vaultHost("x.example.com", 22, "me");
    behindTelnet.name_ = "x";
    behindTelnet.jumpHostId = "t";
    HostPayload telnet = vaultHost("t.example.com", 23, "", HostProtocol::telnet);
    telnet.name_ = "t";
    // The fixed date makes the header line predictable.
    const SshConfigExport out = buildSshConfig(
        {hostItem("w", web), hostItem("d", db), hostItem("x", behindTelnet), hostItem("t", telnet)},
        QDate(2026, 3, 4));
    EXPECT_TRUE(out.skipped.empty());
    const std::string& text = out.text;
    EXPECT_NE(text.find("Exported from Halvo on 2026-03-04."), std::string::npos) << text;
    EXPECT_NE(text.find("Private keys stay in the Halvo vault and are not written here."), std::string::npos);
    // Telnet hosts get no Host block, so x's jump through t is dropped instead of being written as
    // ProxyJump t.
    EXPECT_EQ(text.find("Host t\n"), std::string::npos) << "telnet hosts stay out";
    // web's zero keep-alive writes no ServerAliveInterval line for it.
    EXPECT_EQ(text.find("ServerAliveInterval 0"), std::string::npos);
    EXPECT_NE(text.find("ServerAliveInterval 30"), std::string::npos);
    // Port 22 is never written, while 2222 is.
    EXPECT_EQ(text.find("Port 22\n"), std::string::npos);
    EXPECT_NE(text.find("Port 2222"), std::string::npos);
    // Only db's jump host was exported.
    EXPECT_NE(text.find("ProxyJump web"), std::string::npos) << text;
    EXPECT_EQ(text.find("ProxyJump t"), std::string::npos);
    EXPECT_NE(text.find("ForwardAgent yes"), std::string::npos);
}

TEST(KnownHostsRules, OneEntryPerHostAndPortByTypeRank) {
    auto e = [](std::string host, int port, std::string type) {
        // Each fingerprint is built from the key type, so expected entries compare equal field by
        // field.
        return KnownHostEntry{std::move(host), port, type, "SHA256:" + type};
    };
    struct Row {
        const char* what;
        std::vector<KnownHostEntry> in;
        std::vector<KnownHostEntry> out;
    };
    // Ranked types win whatever their order: ed25519 over rsa, nistp521 over nistp256, and any
    // ranked type over an unranked one. With only unranked types, the first entry stays. The
    // output keeps the order in which each host and port first appears, so b's ed25519 takes b's
    // first slot.
    const Row rows[] = {
        {"rsa then ed25519", {e("h", 22, "ssh-rsa"), e("h", 22, "ssh-ed25519")}, {e("h", 22, "ssh-ed25519")}},
        {"ed25519 then rsa", {e("h", 22, "ssh-ed25519"), e("h", 22, "ssh-rsa")}, {e("h", 22, "ssh-ed25519")}},
        {"nistp256 then nistp521",
         {e("h", 22, "ecdsa-sha2-nistp256"), e("h", 22, "ecdsa-sha2-nistp521")},
         {e("h", 22, "ecdsa-sha2-nistp521")}},
        {"unranked then rsa", {e("h", 22, "ssh-dss"), e("h", 22, "ssh-rsa")}, {e("h", 22, "ssh-rsa")}},
        {"rsa then unranked", {e("h", 22, "ssh-rsa"), e("h", 22, "ssh-dss")}, {e("h", 22, "ssh-rsa")}},
        {"only unranked",
         {e("h", 22, "ssh-dss"), e("h", 22, "sk-ssh-ed25519@openssh.com")},
         {e("h", 22, "ssh-dss")}},
        {"ports apart, order of first entry",
         {e("b", 22, "ssh-rsa"), e("a", 2222, "ssh-rsa"), e("a", 22, "ssh-rsa"), e("b", 22, "ssh-ed25519")},
         {e("b", 22, "ssh-ed25519"), e("a", 2222, "ssh-rsa"), e("a", 22, "ssh-rsa")}},
    };
    for (const Row& row : rows) EXPECT_EQ(chooseKnownHostEntries(row.in), row.out) << row.what;
}

TEST(KnownHostsRules, PlanAndMessage) {
    // Pinned keys have the form "host:port".
    std::map<std::string, KnownHostPayload> pinned;
    KnownHostPayload same;
    same.fingerprint = "SHA256:same";
    pinned["same:22"] = same;
    KnownHostPayload other;
    other.fingerprint = "SHA256:other";
    pinned["changed:22"] = other;
    pinned["changed2:2222"] = other;
    // A matching fingerprint is neither re-pinned nor counted. A different fingerprint counts as
    // differing and is left alone. Only a host with no pin lands in toPin. Here that gives one
    // host to pin and two differing.
    const KnownHostsPlan plan = planKnownHostsImport({{"same", 22, "ssh-ed25519", "SHA256:same"},
                                                      {"changed", 22, "ssh-ed25519", "SHA256:new"},
                                                      {"changed2", 2222, "ssh-ed25519", "SHA256:new"},
                                                      {"new", 22, "ssh-ed25519", "SHA256:n"}},
                                                     pinned);
    ASSERT_EQ(plan.toPin.size(), 1u);
    EXPECT_EQ(plan.toPin[0].host, "new");
    EXPECT_EQ(plan.differing, 2);

    struct Row {
        int pinned, differing;
        const char* text;
    };
    // When both counts are zero, the message says everything is already pinned. Each clause is
    // dropped when its count is zero.
    const Row rows[] = {
        {0, 0, "Every host in that file is already pinned."},
        {1, 2, "Pinned 1 host. 2 already pinned with a different key were left as they were."},
        {0, 1, "1 already pinned with a different key was left as it was."},
        {3, 0, "Pinned 3 hosts."},
    };
    for (const Row& row : rows) EXPECT_EQ(knownHostsImportMessage(row.pinned, row.differing), row.text);

    // Nine hosts, one of them known only by a key that cannot be checked, and one name ssh
    // never looks up: the message counts both.
    KnownHostsSkipped skipped;
    // The host "both" also has a checkable ed25519 entry, so only "old" and "sk" count as
    // uncheckable, giving 2. The message lists each uncheckable type once.
    skipped.uncheckable = {{"old", 22, "ssh-dss", ""},
                           {"both", 22, "ssh-dss", ""},
                           {"sk", 22, "sk-ssh-ed25519@openssh.com", ""}};
    // The name "[bare]" appears twice here but is counted as one name.
    skipped.unmatched = {"[bare]", "[bare]"};
    const KnownHostsLeftOut leftOut = knownHostsLeftOut({{"both", 22, "ssh-ed25519", "SHA256:b"}}, skipped);
    EXPECT_EQ(leftOut.uncheckableHosts, 2);
    EXPECT_EQ(leftOut.unmatchedNames, 1);
    EXPECT_EQ(knownHostsImportMessage(8, 0, leftOut),
              "Pinned 8 hosts. Skipped 2 hosts whose key type Halvo cannot check (ssh-dss, "
              "sk-ssh-ed25519@openssh.com). Skipped 1 name that ssh never looks up.");
    // Designated initializers leave the other counts at zero. With nothing pinned, the message is
    // the skip sentence alone.
    EXPECT_EQ(knownHostsImportMessage(0, 0, {.unmatchedNames = 3}),
              "Skipped 3 names that ssh never looks up.");
    // Hashed names that stand for no host: never "already pinned".
    EXPECT_EQ(knownHostsImportMessage(0, 0, {.unmatchedHashes = 1}),
              "Skipped 1 hashed name that matches no host in the vault.");
    // The clauses come in a fixed order: pinned, then unmatched names, then unmatched hashes.
    EXPECT_EQ(knownHostsImportMessage(2, 0, {.unmatchedNames = 1, .unmatchedHashes = 4}),
              "Pinned 2 hosts. Skipped 1 name that ssh never looks up. Skipped 4 hashed names that match "
              "no host in the vault.");
}

// The local time 15:04 prints as "3:04 PM". The month is abbreviated, and the hour has no leading
// zero.
TEST(KnownHostsRules, PinnedTimeInTheUsPattern) {
    const QDateTime local(QDate(2026, 12, 14), QTime(15, 4));
    EXPECT_EQ(pinnedTimeText(local.toMSecsSinceEpoch()), "Dec 14, 2026 3:04 PM");
}

}  // namespace
}  // namespace halvo
