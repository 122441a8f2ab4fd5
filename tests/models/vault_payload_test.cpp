/*
 * Tests for how vault payloads read from and write to JSON. The checks cover defaults for missing
 * members, exact round trips of member order, fallbacks for unknown wire names, FormatError on
 * wrong types, and which optional members are left out. The same file checks HostPayload's address
 * and target per protocol, the hasSecret rules, copyWith's set, clear and keep meanings, and
 * known-host naming.
 */
#include "models/vault_payload.h"
#include "models/json.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {
Json parse(const char* text) {
    return Json::parse(text);
}

// Keys are collected in iteration order, so comparing them checks the order in which toJson writes
// members, not only which members it writes.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}
}  // namespace

TEST(VaultPayload, BareHostReadsDefaultsAndWritesOnlyTheAlwaysMembers) {
    // The only member given is type, so every other field shows its default.
    auto p = VaultPayload::fromJson(parse(R"({"type": "host"})"));
    ASSERT_EQ(p->kind(), VaultItemKind::host);
    const auto& h = static_cast<const HostPayload&>(*p);
    EXPECT_EQ(h.protocol, HostProtocol::ssh);
    EXPECT_EQ(h.port, 22);
    EXPECT_EQ(h.authMethod, SshAuthMethod::password);
    EXPECT_EQ(h.credentialSource, CredentialSource::vault);
    EXPECT_FALSE(h.proxy.isSet());
    EXPECT_EQ(h.proxy, HostProxy{});
    EXPECT_EQ(h.serial, SerialSettings{});
    EXPECT_EQ(h.serial.summary(), "115200 8N1");
    EXPECT_EQ(h.keepAliveSeconds, 30);
    EXPECT_FALSE(h.forwardAgent);
    // Eleven members are written even when empty. protocol, proxy, serial, keep_alive_seconds and
    // forward_agent are left out at their defaults.
    EXPECT_EQ(keysOf(h.toJson()), (std::vector<std::string>{"type", "name", "hostname", "port", "username",
                                                            "auth_method", "credential_source", "tags",
                                                            "notes", "initial_path", "startup_command"}));
}

// Each text is written in the order toJson uses and holds only non-default or always-written
// members, so comparing dump() output checks member order exactly.
TEST(VaultPayload, EveryKindRoundTripsInTableOrder) {
    const char* texts[] = {
        R"({"type":"host","name":"web","hostname":"example.org","port":2222,"username":"root","protocol":"serial",)"
        R"("auth_method":"public_key","credential_source":"inline","credential_id":"c1","key_id":"k1",)"
        R"("inline_password":"pw","inline_private_key":"KEY","inline_passphrase":"pp","inline_certificate":"CERT",)"
        R"("jump_host_id":"j1","folder_id":"f1","tags":["a","b"],"notes":"n","initial_path":"/srv",)"
        R"("startup_command":"ls","environment":{"Z":"1","A":"2","M":"3"},"keep_alive_seconds":0,"forward_agent":true,)"
        R"("proxy":{"kind":"socks5","host":"proxy","port":1080,"username":"u","password":"p"},)"
        R"("serial":{"device":"COM3","baud_rate":9600,"data_bits":7,"parity":"even","stop_bits":1,"flow_control":"hardware"},)"
        R"("mosh_server":"/usr/bin/mosh-server","last_connected_at":1700000000000,"os_id":"ubuntu","os_name":"Ubuntu",)"
        R"("os_detected_at":1700000000001})",
        R"({"type":"credential","name":"c","username":"u","password":"p","notes":"n","folder_id":"f"})",
        R"({"type":"ssh_key","name":"k","private_key":"PRIV","public_key":"PUB","passphrase":"pp","key_type":"ssh-ed25519",)"
        R"("fingerprint":"SHA256:x","certificate":"CERT","notes":"n","folder_id":"f"})",
        R"({"type":"folder","name":"f","parent_id":"p"})",
        R"({"type":"known_host","hostname":"h","port":2200,"key_type":"ssh-ed25519","fingerprint":"SHA256:y","first_seen_at":5})",
        R"({"type":"snippet","name":"s","command":"uptime","notes":"n"})",
    };
    for (const char* text : texts) {
        Json in = parse(text);
        auto p = VaultPayload::fromJson(in);
        EXPECT_EQ(p->toJson().dump(), in.dump()) << text;
    }
}

TEST(VaultPayload, WireNamesFallBack) {
    struct Row {
        const char* json;
        HostProtocol protocol;
        SshAuthMethod auth;
        CredentialSource source;
        HostProxyKind proxy;
    };
    // Unknown names fall back to the field defaults (rdp gives ssh, kerberos gives password, cloud
    // gives vault, socks4 gives none), and null acts like a missing member. The second row shows
    // known names are read as given.
    const Row rows[] = {
        {R"({"protocol":"rdp","auth_method":"kerberos","credential_source":"cloud","proxy":{"kind":"socks4"}})",
         HostProtocol::ssh, SshAuthMethod::password, CredentialSource::vault, HostProxyKind::none},
        {R"({"protocol":"mosh","auth_method":"agent","credential_source":"inline","proxy":{"kind":"http"}})",
         HostProtocol::mosh, SshAuthMethod::agent, CredentialSource::inline_, HostProxyKind::http},
        {R"({"protocol":null,"auth_method":null})", HostProtocol::ssh, SshAuthMethod::password,
         CredentialSource::vault, HostProxyKind::none},
    };
    for (const auto& r : rows) {
        auto h = HostPayload::fromJson(parse(r.json));
        EXPECT_EQ(h.protocol, r.protocol) << r.json;
        EXPECT_EQ(h.authMethod, r.auth) << r.json;
        EXPECT_EQ(h.credentialSource, r.source) << r.json;
        EXPECT_EQ(h.proxy.kind, r.proxy) << r.json;
    }
    // An unknown item kind reads as snippet, the same fallback fromJson uses for the type member.
    EXPECT_EQ(vaultItemKindFromWire("team"), VaultItemKind::snippet);
    EXPECT_EQ(wireName(VaultItemKind::sshKey), "ssh_key");
    EXPECT_EQ(label(HostProtocol::mosh), "Mosh");
}

TEST(VaultPayload, UnknownOrMissingTypeReadsAsSnippet) {
    for (const char* text : {R"({"type":"team","name":"n","command":"c","notes":"x"})",
                             R"({"name":"n","command":"c","notes":"x"})"}) {
        auto p = VaultPayload::fromJson(parse(text));
        ASSERT_EQ(p->kind(), VaultItemKind::snippet) << text;
        const auto& s = static_cast<const SnippetPayload&>(*p);
        EXPECT_EQ(s.name_, "n");
        EXPECT_EQ(s.command, "c");
        EXPECT_EQ(s.notes, "x");
    }
}

TEST(VaultPayload, NumbersTruncateAndWrongTypesFail) {
    // Fractional numbers are truncated. For example, 2222.9 gives port 2222, and 1.5e12 gives
    // 1500000000000 exactly.
    EXPECT_EQ(HostPayload::fromJson(parse(R"({"port":2222.0})")).port, 2222);
    EXPECT_EQ(HostPayload::fromJson(parse(R"({"port":2222.9})")).port, 2222);
    EXPECT_EQ(HostPayload::fromJson(parse(R"({"last_connected_at":1.5e12})")).lastConnectedAt, 1500000000000);
    auto tags = HostPayload::fromJson(parse(R"({"tags":[1,true,"x",null]})")).tags;
    // Scalars that are not strings, inside tags and environment values, become their JSON text, so
    // 1, true and null turn into "1", "true" and "null".
    EXPECT_EQ(tags, (std::vector<std::string>{"1", "true", "x", "null"}));
    auto env = HostPayload::fromJson(parse(R"({"environment":{"N":5,"B":false}})")).environment;
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(env, (Env{{"N", "5"}, {"B", "false"}}));

    // Each of these throws. The causes are a member of the wrong JSON type, a number out of range
    // (1e300, or 4294967296, which is 2^32), a type that is not a string, and a root that is not
    // an object.
    const char* bad[] = {
        R"({"type":"host","port":"2222"})",     R"({"type":"host","name":5})",
        R"({"type":"host","tags":"a"})",        R"({"type":"host","forward_agent":"yes"})",
        R"({"type":"host","proxy":[]})",        R"({"type":"host","serial":{"baud_rate":"fast"}})",
        R"({"type":"host","port":1e300})",      R"({"type":"host","port":4294967296})",
        R"({"type":"host","environment":[1]})", R"({"type":"credential","folder_id":1})",
        R"({"type":"known_host","port":true})", R"({"type":7})",
        R"({"type":"host","protocol":1})",      R"([1,2])",
    };
    for (const char* text : bad) EXPECT_THROW(VaultPayload::fromJson(parse(text)), FormatError) << text;
}

TEST(VaultPayload, OptionalMembersAreLeftOutAtTheirDefaults) {
    HostPayload h;
    // 0 is not the default, so it is written and read back as 0, not replaced by 30.
    h.keepAliveSeconds = 0;
    EXPECT_EQ(HostPayload::fromJson(h.toJson()).keepAliveSeconds, 0);
    EXPECT_TRUE(h.toJson().contains("keep_alive_seconds"));
    h.keepAliveSeconds = 30;
    h.forwardAgent = false;
    EXPECT_FALSE(h.toJson().contains("keep_alive_seconds"));
    EXPECT_FALSE(h.toJson().contains("forward_agent"));

    // The empty username and password are left out of the proxy object.
    h.proxy = HostProxy{HostProxyKind::http, "proxy.local", 3128, "", ""};
    EXPECT_EQ(keysOf(h.toJson()["proxy"]), (std::vector<std::string>{"kind", "host", "port"}));
    EXPECT_TRUE(h.proxy.isSet());
    // isSet needs both a host and a non-zero port, whatever the kind.
    EXPECT_FALSE((HostProxy{HostProxyKind::http, "", 3128}).isSet());
    EXPECT_FALSE((HostProxy{HostProxyKind::socks5, "p", 0}).isSet());

    h.serial.device = "COM1";
    // Serial settings are written only when the protocol is serial, even if the device is set.
    EXPECT_FALSE(h.toJson().contains("serial"));
    h.protocol = HostProtocol::serial;
    EXPECT_EQ(keysOf(h.toJson()["serial"]),
              (std::vector<std::string>{"device", "baud_rate", "data_bits", "parity", "stop_bits",
                                        "flow_control"}));

    SshKeyPayload k;
    EXPECT_FALSE(k.toJson().contains("certificate"));
    // An empty certificate is left out, but passphrase is written even when empty.
    EXPECT_TRUE(k.toJson().contains("passphrase"));
}

TEST(VaultPayload, AddressAndTargetPerProtocol) {
    struct Row {
        HostProtocol protocol;
        int port;
        const char* user;
        const char* address;
        const char* target;
    };
    const Row rows[] = {
        {HostProtocol::telnet, 23, "root", "box", "telnet://box"},
        {HostProtocol::telnet, 2323, "", "box:2323", "telnet://box:2323"},
        {HostProtocol::telnet, 22, "", "box:22", "telnet://box:22"},
        {HostProtocol::mosh, 22, "me", "box", "me@box"},
        {HostProtocol::ssh, 2222, "me", "box:2222", "me@box:2222"},
        {HostProtocol::ssh, 22, "", "box", "box"},
    };
    for (const auto& r : rows) {
        HostPayload h;
        h.hostname = "box";
        h.protocol = r.protocol;
        h.port = r.port;
        h.username = r.user;
        EXPECT_EQ(h.address(), r.address);
        EXPECT_EQ(h.target(), r.target);
    }
    HostPayload serial;
    serial.protocol = HostProtocol::serial;
    serial.hostname = "ignored";
    serial.serial = SerialSettings{"COM3", 9600, 7, "even", 1, "none"};
    // For serial, the hostname is ignored. The address is the device, and the target is the
    // device, a middle dot and the line summary.
    EXPECT_EQ(serial.address(), "COM3");
    EXPECT_EQ(serial.target(), "COM3  \u00b7  9600 7E1");
    serial.serial.parity = "odd";
    serial.serial.stopBits = 2;
    EXPECT_EQ(serial.serial.summary(), "9600 7O2");
    serial.serial.parity = "mark";
    // Parity even gives E and odd gives O. The mark case gives N, the same letter as the default
    // none.
    EXPECT_EQ(serial.serial.summary(), "9600 7N2");
}

TEST(VaultPayload, HasSecretMatrix) {
    struct Row {
        HostProtocol protocol;
        SshAuthMethod auth;
        CredentialSource source;
        const char* inlinePassword;
        const char* inlineKey;
        bool credentialId;
        bool keyId;
        bool expected;
    };
    using P = HostProtocol;
    using A = SshAuthMethod;
    using S = CredentialSource;
    // The rows show these rules. Telnet, serial and agent auth need no secret. Inline sources look
    // only at the inline fields, so a credentialId is ignored. Vault sources look only at the ids,
    // so inline text is ignored. A key made only of whitespace counts as missing. Public-key auth
    // from the vault needs keyId, and a credentialId is not enough.
    const Row rows[] = {
        {P::telnet, A::password, S::vault, "", "", false, false, true},
        {P::serial, A::publicKey, S::inline_, "", "", false, false, true},
        {P::ssh, A::agent, S::vault, "", "", false, false, true},
        {P::mosh, A::agent, S::inline_, "", "", false, false, true},
        {P::ssh, A::password, S::inline_, "pw", "", false, false, true},
        {P::ssh, A::password, S::inline_, "", "", true, false, false},
        {P::ssh, A::password, S::vault, "pw", "", false, false, false},
        {P::ssh, A::password, S::vault, "", "", true, false, true},
        {P::ssh, A::publicKey, S::inline_, "", "  \n\t ", false, false, false},
        {P::ssh, A::publicKey, S::inline_, "", " KEY ", false, false, true},
        {P::ssh, A::publicKey, S::vault, "", "KEY", false, false, false},
        {P::mosh, A::publicKey, S::vault, "", "", false, true, true},
        {P::ssh, A::publicKey, S::vault, "", "", true, false, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        HostPayload h;
        h.protocol = r.protocol;
        h.authMethod = r.auth;
        h.credentialSource = r.source;
        h.inlinePassword = r.inlinePassword;
        h.inlinePrivateKey = r.inlineKey;
        if (r.credentialId) h.credentialId = "c";
        if (r.keyId) h.keyId = "k";
        EXPECT_EQ(h.hasSecret(), r.expected) << "row " << i;
    }
}

TEST(VaultPayload, CopyWithDistinguishesClearingFromKeeping) {
    HostPayload h;
    h.name_ = "web";
    h.credentialId = "old";
    h.keyId = "key";
    h.jumpHostId = "jump";
    h.lastConnectedAt = 10;

    // Nullable members take a function that returns an optional. A function returning a value sets
    // the member, a function returning empty clears it, and a member with no function keeps its
    // value.
    auto set = h.copyWith({.credentialId = [] { return std::optional<std::string>("new"); }});
    EXPECT_EQ(set.credentialId, "new");
    EXPECT_EQ(set.keyId, "key");
    EXPECT_EQ(set.name_, "web");

    auto cleared = h.copyWith({.keyId = [] { return std::optional<std::string>(); },
                               .jumpHostId = [] { return std::optional<std::string>(); }});
    EXPECT_FALSE(cleared.keyId);
    EXPECT_FALSE(cleared.jumpHostId);
    EXPECT_EQ(cleared.credentialId, "old");

    // Plain members are given as values. Members not named keep their values, as lastConnectedAt
    // does.
    auto other = h.copyWith({.authMethod = SshAuthMethod::agent, .osId = "debian", .osDetectedAt = 20});
    EXPECT_EQ(other.authMethod, SshAuthMethod::agent);
    EXPECT_EQ(other.osId, "debian");
    EXPECT_EQ(other.osDetectedAt, 20);
    EXPECT_EQ(other.lastConnectedAt, 10);
    // An empty argument gives an exact copy.
    EXPECT_EQ(h.copyWith({}).toJson(), h.toJson());
}

TEST(VaultPayload, KnownHostNameAndKey) {
    KnownHostPayload k;
    k.hostname = "example.org";
    EXPECT_EQ(k.name(), "example.org");
    // keyFor always includes the port. name() leaves out the port when it is 22 and adds :port
    // otherwise.
    EXPECT_EQ(KnownHostPayload::keyFor("example.org", 22), "example.org:22");
    k.port = 2200;
    EXPECT_EQ(k.name(), "example.org:2200");
}
