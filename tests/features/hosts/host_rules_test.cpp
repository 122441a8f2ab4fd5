// The host editor's pure rules: seeding, the sign-in choice, "more options", the port after
// a protocol change, the environment text, validation and the record each protocol stores.
#include "features/hosts/host_editor_rules.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

using Env = EnvironmentList;

TEST(HostRules, SignInChoiceOfEveryMethodAndSource) {
    struct Row {
        SshAuthMethod method;
        CredentialSource source;
        AuthChoice choice;
    };
    const Row rows[] = {
        {SshAuthMethod::password, CredentialSource::inline_, AuthChoice::typedPassword},
        {SshAuthMethod::password, CredentialSource::vault, AuthChoice::savedCredential},
        {SshAuthMethod::publicKey, CredentialSource::inline_, AuthChoice::typedKey},
        {SshAuthMethod::publicKey, CredentialSource::vault, AuthChoice::savedKey},
        {SshAuthMethod::agent, CredentialSource::inline_, AuthChoice::agent},
        {SshAuthMethod::agent, CredentialSource::vault, AuthChoice::agent},
    };
    for (const Row& row : rows) {
        HostPayload host;
        host.authMethod = row.method;
        host.credentialSource = row.source;
        EXPECT_EQ(authChoiceOf(host), row.choice) << int(row.method) << int(row.source);
        // Each choice maps back to its pair (the agent's source is inline).
        EXPECT_EQ(methodOf(row.choice), row.method);
        if (row.choice != AuthChoice::agent) {
            EXPECT_EQ(sourceOf(row.choice), row.source);
        }
    }
}

TEST(HostRules, MoreOptionsOpenOnlyForTheAdvancedFields) {
    struct Row {
        const char* what;
        std::function<void(HostPayload&)> edit;
        bool open;
    };
    const Row rows[] = {
        {"plain", [](HostPayload&) {}, false},
        {"start folder, command and notes",
         [](HostPayload& h) {
             h.initialPath = "/srv";
             h.startupCommand = "tmux";
             h.notes = "n";
         },
         false},
        {"keep-alive 60", [](HostPayload& h) { h.keepAliveSeconds = 60; }, true},
        {"keep-alive 0", [](HostPayload& h) { h.keepAliveSeconds = 0; }, true},
        {"jump host", [](HostPayload& h) { h.jumpHostId = "j"; }, true},
        {"proxy", [](HostPayload& h) { h.proxy.kind = HostProxyKind::socks5; }, true},
        {"environment",
         [](HostPayload& h) {
             h.environment = {{"A", "1"}};
         },
         true},
        {"agent forwarding", [](HostPayload& h) { h.forwardAgent = true; }, true},
        {"mosh-server", [](HostPayload& h) { h.moshServer = "/opt/mosh-server"; }, true},
    };
    for (const Row& row : rows) {
        HostPayload host;
        row.edit(host);
        EXPECT_EQ(hasAdvanced(host), row.open) << row.what;
        EXPECT_EQ(draftOf(&host).showAdvanced, row.open) << row.what;
    }
}

TEST(HostRules, NewAndExistingDraftsAreSeeded) {
    const HostDraft fresh = draftOf(nullptr);
    EXPECT_EQ(fresh.port, "22");
    EXPECT_EQ(fresh.keepAlive, "30");
    EXPECT_EQ(fresh.protocol, HostProtocol::ssh);
    EXPECT_EQ(fresh.authChoice, AuthChoice::typedPassword);
    EXPECT_FALSE(fresh.saveToVault);
    EXPECT_FALSE(fresh.showAdvanced);
    EXPECT_EQ(fresh.baud, 115200);

    HostPayload host;
    host.tags = {"web", "db"};
    host.environment = {{"Z", "1"}, {"A", "x=y"}};
    host.proxy = {HostProxyKind::http, "proxy", 0, "u", "p"};
    const HostDraft seeded = draftOf(&host);
    EXPECT_EQ(seeded.tags, "web, db");
    // The record's order, not sorted.
    EXPECT_EQ(seeded.environment, "Z=1\nA=x=y");
    EXPECT_EQ(seeded.proxyPort, "");
    EXPECT_TRUE(seeded.saveAsName.isEmpty());
}

TEST(HostRules, PortFollowsTheProtocolOnlyFromTheDefaults) {
    struct Row {
        const char* before;
        HostProtocol to;
        const char* after;
    };
    const Row rows[] = {
        {"22", HostProtocol::telnet, "23"},   {"2222", HostProtocol::telnet, "2222"},
        {"23", HostProtocol::mosh, "22"},     {"23", HostProtocol::ssh, "22"},
        {"22", HostProtocol::serial, "22"},   {"23", HostProtocol::serial, "23"},
        {" 22 ", HostProtocol::telnet, "23"}, {"", HostProtocol::telnet, ""},
        {"22", HostProtocol::ssh, "22"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(portAfterProtocolChange(QString::fromLatin1(row.before), row.to),
                  QString::fromLatin1(row.after))
            << row.before << " -> " << int(row.to);
}

TEST(HostRules, EnvironmentText) {
    struct Row {
        const char* text;
        std::optional<Env> entries;
        int badLine;
    };
    const Row rows[] = {
        {"LANG=en_US.UTF-8\n# comment\n\nTERM = xterm", Env{{"LANG", "en_US.UTF-8"}, {"TERM", "xterm"}}, 0},
        {"A=1\nB=2\n1ABC=x", std::nullopt, 3},
        {"=x", std::nullopt, 1},
        {"A=1\nnoequals", std::nullopt, 2},
        {"A=", Env{{"A", ""}}, 0},
        {"A=b=c", Env{{"A", "b=c"}}, 0},
        // A repeated name keeps its first place and takes the later value.
        {"B=1\nA=2\nB=3", Env{{"B", "3"}, {"A", "2"}}, 0},
        {"", Env{}, 0},
        {"A-B=1", std::nullopt, 1},
    };
    for (const Row& row : rows) {
        const EnvironmentParse parse = parseEnvironment(QString::fromLatin1(row.text));
        EXPECT_EQ(parse.entries, row.entries) << row.text;
        if (row.badLine)
            EXPECT_EQ(parse.error,
                      QStringLiteral("Write one variable per line as NAME=value. Line %1 has no valid name.")
                          .arg(row.badLine))
                << row.text;
        else
            EXPECT_TRUE(parse.error.isEmpty()) << row.text;
    }
}

HostDraft valid(HostProtocol protocol = HostProtocol::ssh) {
    HostDraft d = draftOf(nullptr);
    d.name = QStringLiteral("web");
    d.hostname = QStringLiteral("web.example.com");
    d.username = QStringLiteral("deploy");
    d.inlinePassword = QStringLiteral("pw");
    d.serialDevice = QStringLiteral("/dev/ttyUSB0");
    d.protocol = protocol;
    return d;
}

HostErrors check(const HostDraft& d) {
    return validateDraft(d, parseEnvironment(d.environment));
}

TEST(HostRules, AnEmptyNewFormReportsEveryErrorAtOnce) {
    const HostErrors e = check(draftOf(nullptr));
    EXPECT_EQ(e.name, "Give this host a name.");
    EXPECT_EQ(e.hostname, "Enter a hostname or an IP address.");
    EXPECT_EQ(e.username, "Enter the user to sign in as.");
    EXPECT_EQ(e.signIn, "Enter the password for this host.");
    EXPECT_TRUE(e.port.isEmpty());
    EXPECT_TRUE(e.keepAlive.isEmpty());
    EXPECT_FALSE(check(valid()).any());
}

TEST(HostRules, EachFieldRule) {
    const QString keyLine =
        QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----");
    struct Row {
        const char* what;
        std::function<void(HostDraft&)> edit;
        QString HostErrors::*field;
        const char* error;  // "" for none
    };
    const Row rows[] = {
        {"empty port", [](HostDraft& d) { d.port = ""; }, &HostErrors::port,
         "Enter a port between 1 and 65535."},
        {"port 0", [](HostDraft& d) { d.port = "0"; }, &HostErrors::port,
         "Enter a port between 1 and 65535."},
        {"port 65536", [](HostDraft& d) { d.port = "65536"; }, &HostErrors::port,
         "Enter a port between 1 and 65535."},
        {"port 65535", [](HostDraft& d) { d.port = "65535"; }, &HostErrors::port, ""},
        {"serial has no address",
         [](HostDraft& d) {
             d.protocol = HostProtocol::serial;
             d.hostname = "";
             d.port = "";
         },
         &HostErrors::hostname, ""},
        {"serial has no port error",
         [](HostDraft& d) {
             d.protocol = HostProtocol::serial;
             d.port = "";
         },
         &HostErrors::port, ""},
        {"serial needs a device",
         [](HostDraft& d) {
             d.protocol = HostProtocol::serial;
             d.serialDevice = "  ";
         },
         &HostErrors::serialPort, "Choose or type the serial port, such as /dev/ttyUSB0."},
        {"keep-alive 0", [](HostDraft& d) { d.keepAlive = "0"; }, &HostErrors::keepAlive, ""},
        {"keep-alive 3600", [](HostDraft& d) { d.keepAlive = "3600"; }, &HostErrors::keepAlive, ""},
        {"keep-alive 3601", [](HostDraft& d) { d.keepAlive = "3601"; }, &HostErrors::keepAlive,
         "Enter a number of seconds from 0 to 3600. 0 turns keepalive off."},
        {"keep-alive empty", [](HostDraft& d) { d.keepAlive = ""; }, &HostErrors::keepAlive,
         "Enter a number of seconds from 0 to 3600. 0 turns keepalive off."},
        {"a password of spaces", [](HostDraft& d) { d.inlinePassword = "   "; }, &HostErrors::signIn, ""},
        {"no credential", [](HostDraft& d) { d.authChoice = AuthChoice::savedCredential; },
         &HostErrors::signIn, "Choose a credential, or enter a password instead."},
        {"no key", [](HostDraft& d) { d.authChoice = AuthChoice::savedKey; }, &HostErrors::signIn,
         "Choose a key, or paste one instead."},
        {"agent", [](HostDraft& d) { d.authChoice = AuthChoice::agent; }, &HostErrors::signIn, ""},
        {"empty key",
         [](HostDraft& d) {
             d.authChoice = AuthChoice::typedKey;
             d.inlineKey = " \n";
         },
         &HostErrors::signIn, "Paste the private key, including its BEGIN and END lines."},
        {"OpenSSH key",
         [keyLine](HostDraft& d) {
             d.authChoice = AuthChoice::typedKey;
             d.inlineKey = keyLine;
         },
         &HostErrors::signIn, ""},
        {"public key line",
         [](HostDraft& d) {
             d.authChoice = AuthChoice::typedKey;
             d.inlineKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA me@host";
         },
         &HostErrors::signIn, "This does not look like a private key. Paste the whole file."},
        {"label without a BEGIN line",
         [](HostDraft& d) {
             d.authChoice = AuthChoice::typedKey;
             d.inlineKey = "my PRIVATE KEY";
         },
         &HostErrors::signIn, "This does not look like a private key. Paste the whole file."},
        {"HTTP proxy on port 0",
         [](HostDraft& d) {
             d.proxyKind = HostProxyKind::http;
             d.proxyHost = "proxy.example.com";
             d.proxyPort = "0";
         },
         &HostErrors::proxy, "Enter the proxy address and a port between 1 and 65535."},
        {"proxy without address",
         [](HostDraft& d) {
             d.proxyKind = HostProxyKind::socks5;
             d.proxyPort = "1080";
         },
         &HostErrors::proxy, "Enter the proxy address and a port between 1 and 65535."},
        {"environment error on SSH", [](HostDraft& d) { d.environment = "1A=x"; }, &HostErrors::environment,
         "Write one variable per line as NAME=value. Line 1 has no valid name."},
        {"environment error left behind by telnet",
         [](HostDraft& d) {
             d.environment = "1A=x";
             d.protocol = HostProtocol::telnet;
         },
         &HostErrors::environment, ""},
        {"telnet has no user or sign-in",
         [](HostDraft& d) {
             d.protocol = HostProtocol::telnet;
             d.username = "";
             d.inlinePassword = "";
         },
         &HostErrors::username, ""},
    };
    for (const Row& row : rows) {
        HostDraft d = valid();
        row.edit(d);
        EXPECT_EQ(check(d).*row.field, QString::fromLatin1(row.error)) << row.what;
    }
}

TEST(HostRules, AMalformedCertificateGivesTheReadersSentence) {
    HostDraft d = valid();
    d.authChoice = AuthChoice::typedKey;
    d.inlineKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----");
    d.inlineCertificate = QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAA");
    EXPECT_FALSE(check(d).certificate.isEmpty());
    d.inlineCertificate.clear();
    EXPECT_TRUE(check(d).certificate.isEmpty());
}

TEST(HostRules, TheRecordEachProtocolStores) {
    HostDraft d = valid();
    d.tags = QStringLiteral(",web,,db ,web");
    d.environment = QStringLiteral("B=2\nA=1");
    d.keepAlive = QStringLiteral("45");
    d.forwardAgent = true;
    d.jumpHostId = "jump";
    d.proxyKind = HostProxyKind::socks5;
    d.proxyHost = QStringLiteral(" proxy ");
    d.proxyPort = QStringLiteral("1080");
    d.proxyPassword = QStringLiteral(" secret ");
    d.moshServer = QStringLiteral("/opt/mosh-server");
    d.inlinePassword = QStringLiteral(" pw ");
    d.initialPath = QStringLiteral("/srv");

    const Env env = *parseEnvironment(d.environment).entries;
    const HostPayload ssh = payloadOf(d, nullptr, env, std::nullopt);
    EXPECT_EQ(ssh.tags, (std::vector<std::string>{"web", "db", "web"}));
    EXPECT_EQ(ssh.environment, (Env{{"B", "2"}, {"A", "1"}}));
    EXPECT_EQ(ssh.keepAliveSeconds, 45);
    EXPECT_EQ(ssh.inlinePassword, " pw ");  // as typed
    EXPECT_EQ(ssh.proxy, (HostProxy{HostProxyKind::socks5, "proxy", 1080, "", " secret "}));
    EXPECT_EQ(ssh.jumpHostId, "jump");
    EXPECT_EQ(ssh.moshServer, "");  // only mosh keeps it
    EXPECT_EQ(ssh.credentialSource, CredentialSource::inline_);

    d.protocol = HostProtocol::mosh;
    EXPECT_EQ(payloadOf(d, nullptr, env, std::nullopt).moshServer, "/opt/mosh-server");

    // Telnet keeps none of the shell inputs that were typed before the switch.
    d.protocol = HostProtocol::telnet;
    d.port = QStringLiteral("23");
    const HostPayload telnet = payloadOf(d, nullptr, {}, std::nullopt);
    EXPECT_EQ(telnet.username, "");
    EXPECT_EQ(telnet.proxy, HostProxy{});
    EXPECT_FALSE(telnet.jumpHostId);
    EXPECT_TRUE(telnet.environment.empty());
    EXPECT_EQ(telnet.keepAliveSeconds, 30);
    EXPECT_FALSE(telnet.forwardAgent);
    EXPECT_EQ(telnet.inlinePassword, "");
    EXPECT_EQ(telnet.initialPath, "");
    EXPECT_EQ(telnet.port, 23);
    EXPECT_EQ(telnet.authMethod, SshAuthMethod::password);

    d.protocol = HostProtocol::serial;
    d.serialDevice = QStringLiteral(" /dev/ttyS1 ");
    d.baud = 9600;
    d.parity = QStringLiteral("even");
    const HostPayload serial = payloadOf(d, nullptr, {}, std::nullopt);
    EXPECT_EQ(serial.hostname, "");
    EXPECT_EQ(serial.port, 22);
    EXPECT_EQ(serial.serial, (SerialSettings{"/dev/ttyS1", 9600, 8, "even", 1, "none"}));
}

TEST(HostRules, ASavedSecretMovesTheHostToTheVault) {
    HostDraft d = valid();
    d.saveToVault = true;
    const HostPayload password = payloadOf(d, nullptr, {}, std::string("cred"));
    EXPECT_EQ(password.credentialSource, CredentialSource::vault);
    EXPECT_EQ(password.credentialId, "cred");
    EXPECT_EQ(password.inlinePassword, "");

    d.authChoice = AuthChoice::typedKey;
    d.inlineKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    const HostPayload key = payloadOf(d, nullptr, {}, std::string("key"));
    EXPECT_EQ(key.keyId, "key");
    EXPECT_FALSE(key.credentialId);
    EXPECT_EQ(key.inlinePrivateKey, "");

    EXPECT_EQ(saveAsNameOf(d), "web");
    d.saveAsName = QStringLiteral(" Deploy key ");
    EXPECT_EQ(saveAsNameOf(d), "Deploy key");
}

TEST(HostRules, AnEditKeepsWhatTheFormDoesNotShow) {
    HostPayload before;
    before.name_ = "web";
    before.hostname = "web.example.com";
    before.folderId = "folder";
    before.lastConnectedAt = 5;
    before.osId = "debian";
    before.osName = "Debian 12";
    before.osDetectedAt = 6;
    HostDraft d = draftOf(&before);
    d.username = QStringLiteral("root");
    d.inlinePassword = QStringLiteral("pw");
    const HostPayload after = payloadOf(d, &before, {}, std::nullopt);
    EXPECT_EQ(after.folderId, "folder");
    EXPECT_EQ(after.lastConnectedAt, 5);
    EXPECT_EQ(after.osName, "Debian 12");
    EXPECT_EQ(after.osDetectedAt, 6);

    struct Row {
        const char* what;
        std::function<void(HostPayload&)> edit;
        bool forced;
    };
    const Row rows[] = {
        {"notes only", [](HostPayload& h) { h.notes = "x"; }, false},
        {"port", [](HostPayload& h) { h.port = 2222; }, true},
        {"hostname", [](HostPayload& h) { h.hostname = "db.example.com"; }, true},
        {"hostname case", [](HostPayload& h) { h.hostname = "WEB.example.com"; }, true},
    };
    for (const Row& row : rows) {
        HostPayload saved = before;
        row.edit(saved);
        EXPECT_EQ(probeAfterSaveIsForced(&before, saved), row.forced) << row.what;
    }
    EXPECT_TRUE(probeAfterSaveIsForced(nullptr, before));
}

}  // namespace
}  // namespace halvo
