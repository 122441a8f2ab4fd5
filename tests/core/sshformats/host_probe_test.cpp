/*
 * Runs tests against two live sshd servers that all tests share: host OS detection, HostProbe
 * saving the detected OS into an in-memory vault, known_hosts parsing of ssh-keyscan output, and
 * sign-in with generated keys. A probe's effect on the network is checked by counting connection
 * lines in a server's log. Because the servers are shared, each test takes those counts at its
 * start and compares against them. FakeVault gives HostProbe a reader and an async writer over a
 * plain item list and counts each save, so tests can see what was written and how often.
 */
#include "core/ssh/host_probe.h"

#include "core/ssh/known_hosts.h"

#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_key_generator.h"
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"
#include "tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using test::SshdServer;

// Two real sshds, started once: an ordinary one, and one whose forced command answers only the
// Windows version command, as a Windows host would.
struct Peers {
    // Declared first, so it is destroyed after both servers that run its script.
    std::unique_ptr<QTemporaryDir> scriptDir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<SshdServer> linux_;
    std::unique_ptr<SshdServer> windows;

    Peers() {
        const QString script = scriptDir->filePath("windows.sh");
        test::writePrivateFile(
            script,
            "#!/bin/sh\n"
            "case \"$SSH_ORIGINAL_COMMAND\" in\n"
            "  'cmd /c ver') printf '\\r\\nMicrosoft Windows [Version 10.0.19045.3803]\\r\\n' ;;\n"
            "  *) exit 127 ;;\n"
            "esac\n");
        // Grants read and execute to others as well as the owner, so a process running as another
        // user can enter the directory and run the script.
        const auto open =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(script, open);
        QFile::setPermissions(scriptDir->path(), open);
        linux_ = std::make_unique<SshdServer>();
        // ForceCommand sends every session through the script, whatever command the client asks
        // for.
        windows = std::make_unique<SshdServer>(test::SshdOptions{{"ForceCommand " + script}});
    }
};

Peers& peers() {
    // The servers start on first use and stay up for the rest of the test run.
    static Peers p;
    return p;
}

int connections(const SshdServer& server) {
    // Compared before and after a call, this shows whether that call opened a connection.
    return int(server.log().count(QStringLiteral("Connection from")));
}

// Pins the server's host and port; passing a fingerprint pins that value in place of the server's
// real key.
KnownHostPayload pinFor(const SshdServer& server, const std::string& fingerprint = {}) {
    KnownHostPayload pin;
    pin.hostname = server.host();
    pin.port = server.port();
    pin.keyType = "ssh-ed25519";
    pin.fingerprint = fingerprint.empty() ? server.hostKeyFingerprint().toStdString() : fingerprint;
    return pin;
}

QCoro::Task<std::unique_ptr<SshConnection>> connectWithKey(const SshdServer& server, std::string key,
                                                           std::optional<std::string> passphrase = {}) {
    SshConnectRequest r;
    r.host = server.host();
    r.port = server.port();
    r.credentials.username = SshdServer::userName().toStdString();
    r.credentials.privateKey = std::move(key);
    r.credentials.passphrase = std::move(passphrase);
    // Pins the real key and answers no to any host key prompt, so the connection succeeds only
    // when the pin matches.
    r.knownHosts[KnownHostPayload::keyFor(r.host, r.port)] = pinFor(server);
    r.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; };
    return SshService::connect(std::move(r));
}

// An in-memory vault: its items and the saves made to it.
struct FakeVault {
    std::vector<VaultItem> items;
    int saves = 0;

    HostProbeVault access() {
        // The reader returns a copy of the items. The writer counts the save and replaces the
        // payload of every item with that id; an unknown id is still counted.
        return {[this] { return items; },
                [this](std::shared_ptr<const VaultPayload> payload, std::string id) -> QCoro::Task<void> {
                    ++saves;
                    for (auto& item : items)
                        if (item.id == id) item.payload = payload;
                    co_return;
                }};
    }
    void add(std::string id, std::shared_ptr<const VaultPayload> payload) {
        items.push_back(VaultItem{std::move(id), std::move(payload)});
    }
    const HostPayload& host(const std::string& id) const {
        for (const auto& item : items)
            if (item.id == id) return *item.as<HostPayload>();
        // Reached when no item has the id.
        throw std::logic_error("no host " + id);
    }
};

// A public-key host using the server's ed25519 private key, stored inline.
std::shared_ptr<HostPayload> keyHost(const SshdServer& server, const std::string& name) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = name;
    host->hostname = server.host();
    host->port = server.port();
    host->username = SshdServer::userName().toStdString();
    host->authMethod = SshAuthMethod::publicKey;
    host->credentialSource = CredentialSource::inline_;
    host->inlinePrivateKey = server.keys().ed25519;
    host->forwardAgent = true;  // a probe must ignore this
    return host;
}

TEST(ProbeOs, DetectsThisMachineAndWindows) {
    // The probed Linux server runs on this machine, so its result must equal the local os-release.
    const HostOs local = HostOs::parse(test::readFileBytes("/etc/os-release").toStdString());
    ASSERT_FALSE(local.id.empty());
    auto linux_ = test::runTask(connectWithKey(*peers().linux_, peers().linux_->keys().ed25519));
    EXPECT_EQ(test::runTask(probeOs(*linux_)), local);

    auto windows = test::runTask(connectWithKey(*peers().windows, peers().windows->keys().ed25519));
    const auto os = test::runTask(probeOs(*windows));
    ASSERT_TRUE(os);
    EXPECT_EQ(os->id, "windows");
    // The name is built from the version found in the script's banner.
    EXPECT_EQ(os->name, "Windows (10.0.19045.3803)");
}

TEST(HostProbe, DetectsStoresOnceAndRespectsRecords) {
    SshdServer& server = *peers().linux_;
    FakeVault vault;
    vault.add("pin", std::make_shared<KnownHostPayload>(pinFor(server)));
    vault.add("h", keyHost(server, "box"));
    HostProbe prober(vault.access());
    std::vector<std::set<std::string>> published;
    // Records the set of ids being probed each time changed fires, so the test sees h enter the
    // set and leave it.
    QObject::connect(&prober, &HostProbe::changed, [&] { published.push_back(prober.probing()); });

    const auto first = test::runTask(prober.probe("h"));
    ASSERT_TRUE(first);
    EXPECT_EQ(vault.saves, 1);
    EXPECT_EQ(vault.host("h").osId, first->id);
    EXPECT_TRUE(vault.host("h").osDetectedAt);
    // Exactly two signals: one listing h while the probe runs, then one with the empty set.
    EXPECT_EQ(published, (std::vector<std::set<std::string>>{{"h"}, {}}));
    // Nothing asked of the host but the two commands: no agent forwarding was requested.
    EXPECT_FALSE(server.log().contains(QStringLiteral("auth-agent-req")));

    const int before = connections(server);
    // A stored result answers without connecting; passing true connects again, and because the
    // same OS comes back nothing is saved.
    EXPECT_EQ(test::runTask(prober.probe("h")), first);  // the record, without connecting
    EXPECT_EQ(connections(server), before);
    EXPECT_EQ(test::runTask(prober.probe("h", true)), first);  // detected again, nothing to write
    EXPECT_EQ(connections(server), before + 1);
    EXPECT_EQ(vault.saves, 1);
}

TEST(HostProbe, ChangedPinsAndHostsThatWouldAskAreLeftAlone) {
    SshdServer& server = *peers().linux_;
    FakeVault vault;
    // Pins a fingerprint that is not the server's key.
    vault.add("pin", std::make_shared<KnownHostPayload>(pinFor(server, "SHA256:notthekeyatall")));
    vault.add("changed", keyHost(server, "changed"));
    auto asks = keyHost(server, "asks");
    // Password auth with no saved password would have to ask the user.
    asks->authMethod = SshAuthMethod::password;
    asks->inlinePassword.clear();
    vault.add("asks", asks);
    auto telnet = keyHost(server, "telnet");
    telnet->protocol = HostProtocol::telnet;
    vault.add("telnet", telnet);
    const auto itemsBefore = vault.items.size();
    HostProbe prober(vault.access());

    const int before = connections(server);
    // Hosts that would ask, telnet hosts and unknown ids all return empty without connecting.
    EXPECT_FALSE(test::runTask(prober.probe("asks")));
    EXPECT_FALSE(test::runTask(prober.probe("telnet")));
    EXPECT_FALSE(test::runTask(prober.probe("missing")));
    EXPECT_EQ(connections(server), before);
    // This host connects once, meets the mismatched pin and gives up.
    EXPECT_FALSE(test::runTask(prober.probe("changed")));
    EXPECT_EQ(connections(server), before + 1);
    EXPECT_EQ(vault.saves, 0);
    // The server's real key was not added as a new pin.
    EXPECT_EQ(vault.items.size(), itemsBefore);  // nothing pinned
    EXPECT_TRUE(prober.probing().empty());
}

TEST(HostProbe, UnidentifiedHostsAreTriedOncePerRun) {
    SshdServer& server = *peers().linux_;
    SshdServer& other = *peers().windows;
    FakeVault vault;
    vault.add("pin1", std::make_shared<KnownHostPayload>(pinFor(server)));
    // The other server's pin does not match its key, so "failing" cannot be identified.
    vault.add("pin2", std::make_shared<KnownHostPayload>(pinFor(other, "SHA256:changed")));
    vault.add("good", keyHost(server, "good"));
    vault.add("failing", keyHost(other, "failing"));
    auto unpinned = keyHost(server, "unpinned");
    // Points at a port of the other server for which the vault holds no pin.
    unpinned->port = other.kbdIntPort();
    vault.add("unpinned", unpinned);
    HostProbe prober(vault.access());

    const int a = connections(server), b = connections(other);
    // good is detected and saved, and failing connects once and stops at its pin.
    test::runTask(prober.probeUnidentified());
    EXPECT_FALSE(vault.host("good").osId.empty());
    EXPECT_TRUE(vault.host("failing").osId.empty());
    EXPECT_EQ(connections(server), a + 1);
    EXPECT_EQ(connections(other), b + 1);

    // good is now identified and failing was already tried in this run, so neither connects again
    // and there is still only one save.
    test::runTask(prober.probeUnidentified());
    EXPECT_EQ(connections(server), a + 1);
    EXPECT_EQ(connections(other), b + 1);
    EXPECT_EQ(vault.saves, 1);
}

// What ssh-keyscan writes for a real server reads back as the server's keys on its port.
TEST(KnownHostsFromKeyscan, MatchSshKeygenAndTheServer) {
    SshdServer& server = *peers().linux_;
    const auto scanned = test::runTool("ssh-keyscan", {"-p", QString::number(server.port()), "127.0.0.1"});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err.toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("known_hosts");
    test::writePrivateFile(file, scanned.out);
    const auto listed = test::runTool("ssh-keygen", {"-lf", file});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    std::set<std::string> theirs;
    for (const QByteArray& line : listed.out.trimmed().split('\n'))
        theirs.insert(line.split(' ').value(1).toStdString());

    const auto entries = parseKnownHosts(scanned.out.toStdString());
    ASSERT_EQ(entries.size(), 3u);  // ed25519, RSA and ECDSA host keys
    std::set<std::string> ours;
    for (const auto& e : entries) {
        EXPECT_EQ(e.host, "127.0.0.1");
        EXPECT_EQ(e.port, server.port());
        ours.insert(e.fingerprint);
    }
    // Our fingerprints must equal ssh-keygen's, as a whole set.
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(ours.count(server.hostKeyFingerprint().toStdString()));
}

// Keys we generate sign in to a real sshd; keys ssh-keygen made read back through the SSH layer.
TEST(GeneratedKeySignIn, SshdAcceptsOurKeysAndWeReadTheirs) {
    SshdServer& server = *peers().linux_;
    QFile authorized(server.keys().dir + "/authorized_keys");
    // For each algorithm, with and without a passphrase: generate a key, authorize it, sign in,
    // then check that derivation and fingerprint match what the generator returned.
    for (auto algorithm : kSshKeyAlgorithms) {
        for (const char* passphrase : {"", "secret words"}) {
            SCOPED_TRACE(label(algorithm).toStdString() + " / '" + passphrase + "'");
            const GeneratedKey key =
                test::runTask(generateSshKey(algorithm, "generated", passphrase), std::chrono::minutes(2));
            ASSERT_TRUE(authorized.open(QIODevice::Append));
            authorized.write(key.publicKey.toUtf8() + "\n");
            authorized.close();
            std::optional<std::string> pass;
            // An empty passphrase is passed as no passphrase at all.
            if (*passphrase) pass = passphrase;
            auto connection = test::runTask(connectWithKey(server, key.privateKey.toStdString(), pass));
            EXPECT_FALSE(connection->isClosed());
            connection->close();
            // Given the generator's comment, derivation must reproduce the full public line,
            // comment included.
            EXPECT_EQ(SshService::derivePublicKey(key.privateKey.toStdString(), "generated", pass),
                      key.publicKey.toStdString());
            EXPECT_EQ(SshService::fingerprintOfPublicKey(key.publicKey.toStdString()),
                      key.fingerprint.toStdString());
        }
    }
    const auto& keys = server.keys();
    for (const auto& [text, file, pass] :
         {std::tuple<std::string, QString, std::optional<std::string>>{keys.ed25519, "id_ed25519", {}},
          {keys.rsa, "id_rsa", {}},
          {keys.ecdsa, "id_ecdsa", {}},
          {keys.encrypted, "id_encrypted", keys.passphrase}}) {
        const QByteArray pub = test::readFileBytes(keys.dir + "/" + file + ".pub").trimmed();
        // Cuts the line at its second space, keeping the type and data but not the comment,
        // because derivation here is given an empty comment.
        const QByteArray twoFields = pub.left(pub.indexOf(' ', pub.indexOf(' ') + 1));
        const auto derived = SshService::derivePublicKey(text, "", pass);
        ASSERT_TRUE(derived) << file.toStdString();
        EXPECT_EQ(*derived, twoFields.toStdString()) << file.toStdString();
    }
}

}  // namespace
}  // namespace halvo
