#include "ssh_peers.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/private_key_import.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_failure.h"
#include "core/ssh/ssh_signing_key.h"
#include "support/key_texts.h"

#include <QFile>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

using namespace halvo;
using namespace halvo::test;

namespace {

std::unique_ptr<SshConnection> connectOrThrow(SshConnectRequest r) {
    return runTask(SshService::connect(std::move(r)));
}

// How a sign-in with a key that cannot be used fails: before the host key is even seen.
// None when it connected.
std::optional<SshFailure> keyFailure(const SshCredentials& credentials) {
    auto q = std::make_shared<Questions>();
    try {
        connectOrThrow(acceptingRequest(q, credentials, peers().sshd->port()));
    } catch (const SshFailure& f) {
        EXPECT_TRUE(q->asked.empty());
        return f;
    }
    return std::nullopt;
}

QString runOn(SshConnection& c, const std::string& command) {
    return QString::fromUtf8(runTask(c.run(command)).output);
}

SshCredentials withKey(const std::string& key, std::optional<std::string> passphrase = {}) {
    SshCredentials c;
    c.privateKey = key;
    c.passphrase = std::move(passphrase);
    return c;
}

SshCredentials withPassword(const std::string& password) {
    SshCredentials c;
    c.password = password;
    return c;
}

// SSH_AUTH_SOCK unset for a scope, as on a device without an agent.
struct NoLocalAgent {
    NoLocalAgent() { SshAgentProcess::setEnvironment(QString()); }
    ~NoLocalAgent() { SshAgentProcess::setEnvironment(peers().agent->socketPath()); }
};

// "type base64" of a public-key or certificate line.
QString keyFields(const QString& line) {
    return line.simplified().section(' ', 0, 1);
}

// Records each keyboard-interactive request and answers every prompt with `answer`.
decltype(SshConnectRequest::prompter) answering(std::shared_ptr<Questions> q, std::string answer) {
    return [q, answer](AuthPrompt p) -> QCoro::Task<std::optional<std::vector<std::string>>> {
        q->prompts.push_back(p);
        co_return std::vector<std::string>(p.prompts.size(), answer);
    };
}

// Connects and runs a command, or, when `failure` is given, expects that sentence instead.
void expectConnectsOrFails(SshConnectRequest request, const char* failure) {
    try {
        auto connection = connectOrThrow(std::move(request));
        EXPECT_EQ(failure, nullptr);
        EXPECT_EQ(runOn(*connection, "echo ok").toStdString(), "ok\n");
    } catch (const SshFailure& f) {
        ASSERT_NE(failure, nullptr) << f.message().toStdString() << " / " << f.detail().toStdString();
        EXPECT_EQ(f.message().toStdString(), failure) << f.detail().toStdString();
    }
}

QString publicLineOf(const char* name) {
    QFile f(peers().sshd->keys().dir + "/" + name + ".pub");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(SshService, NewHostKeyIsAskedWithTheServersFingerprintAndPinned) {
    auto q = std::make_shared<Questions>();
    auto c = connectOrThrow(acceptingRequest(q, withKey(peers().sshd->keys().ed25519), peers().sshd->port()));
    ASSERT_EQ(q->asked.size(), 1u);
    EXPECT_EQ(q->asked[0].verdict, HostKeyVerdict::unknown);
    EXPECT_EQ(q->asked[0].keyType, "ssh-ed25519");
    EXPECT_EQ(QString::fromStdString(q->asked[0].fingerprint), peers().sshd->hostKeyFingerprint("ed25519"));
    ASSERT_EQ(q->trusted.size(), 1u);
    EXPECT_EQ(q->trusted[0].fingerprint, q->asked[0].fingerprint);
    EXPECT_EQ(q->trusted[0].port, peers().sshd->port());
    EXPECT_EQ(runOn(*c, "echo hello").toStdString(), "hello\n");
}

TEST(SshService, PinnedKeyConnectsWithoutAskingAndARefusalPinsNothing) {
    auto q = std::make_shared<Questions>();
    auto request = acceptingRequest(q, withKey(peers().sshd->keys().ed25519), peers().sshd->port());
    KnownHostPayload pin;
    pin.hostname = request.host;
    pin.port = request.port;
    pin.fingerprint = peers().sshd->hostKeyFingerprint("ed25519").toStdString();
    request.knownHosts[KnownHostPayload::keyFor(request.host, request.port)] = pin;
    auto c = connectOrThrow(request);
    EXPECT_TRUE(q->asked.empty());

    auto refused = std::make_shared<Questions>();
    auto wrong =
        acceptingRequest(refused, withKey(peers().sshd->keys().ed25519), peers().sshd->port(), false);
    pin.fingerprint = "SHA256:somethingelse";
    wrong.knownHosts[KnownHostPayload::keyFor(wrong.host, wrong.port)] = pin;
    try {
        connectOrThrow(wrong);
        FAIL() << "connected";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message().toStdString(), "The connection stopped because the host key was not accepted.");
    }
    ASSERT_EQ(refused->asked.size(), 1u);
    EXPECT_EQ(refused->asked[0].verdict, HostKeyVerdict::changed);
    ASSERT_TRUE(refused->asked[0].existing);
    EXPECT_EQ(refused->asked[0].existing->fingerprint, "SHA256:somethingelse");
    EXPECT_TRUE(refused->trusted.empty());
}

TEST(SshService, SignsInWithEveryMethod) {
    const auto& k = peers().sshd->keys();
    SshCredentials cert = withKey(k.certKey);
    cert.certificate = k.certificate;
    SshCredentials agent;
    agent.useAgent = true;
    SshCredentials noStoredPassword;
    struct Case {
        const char* name;
        SshCredentials credentials;
        int port;
        size_t prompted = 0;  // questions the prompter had to answer
    } cases[] = {
        {"ed25519", withKey(k.ed25519), peers().sshd->port()},
        {"rsa", withKey(k.rsa), peers().sshd->port()},
        {"ecdsa", withKey(k.ecdsa), peers().sshd->port()},
        {"encrypted", withKey(k.encrypted, k.passphrase), peers().sshd->port()},
        {"pem rsa", withKey(k.pemRsa), peers().sshd->port()},
        {"pem ecdsa", withKey(k.pemEcdsa), peers().sshd->port()},
        {"certificate", cert, peers().sshd->port()},
        {"password", withPassword(SshdServer::password()), peers().sshd->port()},
        {"stored password for keyboard-interactive", withPassword(SshdServer::password()),
         peers().sshd->kbdIntPort()},
        {"prompter for keyboard-interactive", noStoredPassword, peers().sshd->kbdIntPort(), 1},
        {"agent", agent, peers().sshd->port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_shared<Questions>();
        auto request = acceptingRequest(q, c.credentials, c.port);
        request.prompter = answering(q, SshdServer::password());
        expectConnectsOrFails(request, nullptr);
        EXPECT_EQ(q->prompts.size(), c.prompted);
        for (const AuthPrompt& p : q->prompts) {
            ASSERT_EQ(p.prompts.size(), 1u);
            EXPECT_FALSE(p.prompts[0].echo);
            EXPECT_NE(p.prompts[0].text.find("assword"), std::string::npos) << p.prompts[0].text;
        }
    }
    EXPECT_TRUE(peers().sshd->log().contains("rsa-sha2-256"));
}

// On a server that takes keyboard-interactive only, a refused stored password does not end
// the sign-in: the next request goes to the user, and a wrong answer there ends it.
TEST(SshService, AWrongStoredPasswordPassesTheNextRequestToTheUser) {
    SshdOptions options;
    options.extraConfig = {QStringLiteral("AuthenticationMethods keyboard-interactive")};
    SshdServer kbdIntOnly(options);
    struct Case {
        const char* name;
        std::string typed;
        const char* failure;  // null: connects
    } cases[] = {
        {"the user types the right one", SshdServer::password(), nullptr},
        {"the user types a wrong one too", "also-wrong", "The server refused that password."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_shared<Questions>();
        auto request = acceptingRequest(q, withPassword("not-the-password"), kbdIntOnly.port());
        request.prompter = answering(q, c.typed);
        expectConnectsOrFails(request, c.failure);
        ASSERT_EQ(q->prompts.size(), 1u)
            << "the request after the refused stored password never reached the user";
        ASSERT_EQ(q->prompts[0].prompts.size(), 1u);
        EXPECT_NE(q->prompts[0].prompts[0].text.find("assword"), std::string::npos);
    }
}

TEST(SshService, SignInFailuresHaveTheirSentences) {
    const auto& k = peers().sshd->keys();
    SshCredentials certForOtherKey = withKey(k.ed25519);
    certForOtherKey.certificate = k.certificate;
    SshCredentials agent;
    agent.useAgent = true;
    SshAgentProcess emptyAgent;
    enum class Agent { withKey, empty, none };
    struct Case {
        const char* name;
        SshCredentials credentials;
        const char* message;
        Agent socket = Agent::withKey;  // what SSH_AUTH_SOCK points to
        const char* detail = nullptr;
    } cases[] = {
        {"wrong password", withPassword("nope"), "The server refused that password."},
        {"unauthorized key", withKey(k.unauthorized), "The server refused that key."},
        {"missing passphrase", withKey(k.encrypted),
         "This key needs its passphrase. Add it to the key in the vault."},
        {"garbage key",
         withKey("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"),
         "This key could not be read. Check that the whole file was pasted."},
        {"certificate for another key", certForOtherKey,
         "The certificate for this key could not be used. Check that it was issued for this key."},
        {"empty agent", agent,
         "The SSH agent on this device holds no keys. Add one with ssh-add, or choose a key from the vault.",
         Agent::empty},
        {"no agent", agent,
         "No SSH agent is running on this device. Start one, or choose a key from the vault.", Agent::none,
         "No SSH agent is running for this session. Start ssh-agent, make sure SSH_AUTH_SOCK points to it, "
         "and add a key with ssh-add. (SSH_AUTH_SOCK is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshAgentProcess::setEnvironment(c.socket == Agent::withKey ? peers().agent->socketPath()
                                        : c.socket == Agent::empty ? emptyAgent.socketPath()
                                                                   : QString());
        auto q = std::make_shared<Questions>();
        try {
            connectOrThrow(acceptingRequest(q, c.credentials, peers().sshd->port()));
            ADD_FAILURE() << "connected";
        } catch (const SshFailure& f) {
            EXPECT_EQ(f.message().toStdString(), c.message);
            if (c.detail) {
                EXPECT_EQ(f.detail().toStdString(), c.detail);
            }
        }
    }
    SshAgentProcess::setEnvironment(peers().agent->socketPath());
}

// The refusal names what was offered: on a server that takes passwords only, a host that
// signs in with a key or the agent never offered a password.
TEST(SshService, ARefusedSignInNamesOnlyWhatWasTried) {
    SshdOptions options;
    options.extraConfig = {QStringLiteral("AuthenticationMethods password")};
    SshdServer passwordOnly(options);
    SshCredentials agent;
    agent.useAgent = true;
    SshCredentials keyAndPassword = withKey(passwordOnly.keys().ed25519);
    keyAndPassword.password = "nope";
    struct Case {
        const char* name;
        SshCredentials credentials;
        const char* message;
    } cases[] = {
        {"agent", agent, "The server refused every key in the SSH agent."},
        {"key", withKey(passwordOnly.keys().ed25519), "The server refused that key."},
        {"password", withPassword("nope"), "The server refused that password."},
        {"key and password", keyAndPassword, "The server refused that key and password."},
        {"nothing to offer", SshCredentials{},
         "The server accepts none of the ways of signing in that this host has."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_shared<Questions>();
        expectConnectsOrFails(acceptingRequest(q, c.credentials, passwordOnly.port()), c.message);
    }
}

// A key added with confirmation that the user declines is skipped; the next key or method follows.
TEST(SshService, AnAgentKeyWhoseSignatureIsDeclinedIsSkipped) {
    const auto& k = peers().sshd->keys();
    SshAgentProcess confirmThenPlain{SshAgentProcess::Declining{}};
    confirmThenPlain.add(k.ed25519Path, true);
    confirmThenPlain.add(k.rsaPath);
    SshAgentProcess confirmOnly{SshAgentProcess::Declining{}};
    confirmOnly.add(k.ed25519Path, true);
    SshCredentials agent;
    agent.useAgent = true;
    struct Case {
        const char* name;
        SshAgentProcess* agent;
        int port;
        bool prompter;
        const char* failure;  // null: connects
        std::size_t prompted = 0;
    } cases[] = {
        {"the next agent key", &confirmThenPlain, peers().sshd->port(), false, nullptr},
        {"keyboard-interactive after the agent", &confirmOnly, peers().sshd->kbdIntPort(), true, nullptr, 1},
        {"nothing else to try", &confirmOnly, peers().sshd->port(), false,
         "The server refused every key in the SSH agent."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshAgentProcess::setEnvironment(c.agent->socketPath());
        const int declinedBefore = c.agent->declined();
        auto q = std::make_shared<Questions>();
        auto request = acceptingRequest(q, agent, c.port);
        if (c.prompter) request.prompter = answering(q, SshdServer::password());
        expectConnectsOrFails(request, c.failure);
        EXPECT_EQ(q->prompts.size(), c.prompted);
        EXPECT_EQ(c.agent->declined(), declinedBefore + 1);
    }
    SshAgentProcess::setEnvironment(peers().agent->socketPath());
}

// One RSA host key, whichever signature algorithm the server uses with it.
TEST(SshService, AnRsaHostKeyIsRecordedAsNegotiatedAndItsPinHoldsForBothAlgorithms) {
    for (const char* algorithm : {"rsa-sha2-256", "rsa-sha2-512"}) {
        SCOPED_TRACE(algorithm);
        SshdServer server(SshdOptions{{QStringLiteral("HostKeyAlgorithms ") + algorithm}});
        auto q = std::make_shared<Questions>();
        auto first = connectOrThrow(acceptingRequest(q, withKey(server.keys().ed25519), server.port()));
        ASSERT_EQ(q->asked.size(), 1u);
        EXPECT_EQ(q->asked[0].keyType, algorithm);
        EXPECT_EQ(QString::fromStdString(q->asked[0].fingerprint), server.hostKeyFingerprint("rsa"));
        ASSERT_EQ(q->trusted.size(), 1u);
        EXPECT_EQ(q->trusted[0].keyType, algorithm);
        for (const char* pinnedType : {"rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"}) {
            auto again = std::make_shared<Questions>();
            auto request = acceptingRequest(again, withKey(server.keys().ed25519), server.port(), false);
            KnownHostPayload pin = q->trusted[0];
            pin.keyType = pinnedType;
            request.knownHosts[KnownHostPayload::keyFor(request.host, request.port)] = pin;
            auto connection = connectOrThrow(request);
            EXPECT_TRUE(again->asked.empty()) << pinnedType;
        }
    }
}

// Every cipher ssh-keygen can encrypt a key with signs in with the right passphrase and is
// refused in words with a wrong one; the in-app agent reads each too.
TEST(SshService, AKeyEncryptedWithAnyOpensshCipherSignsIn) {
    QTemporaryDir dir;
    const QStringList ciphers = runProgram("ssh", {"-Q", "cipher"}).split('\n', Qt::SkipEmptyParts);
    ASSERT_TRUE(ciphers.contains("aes256-gcm@openssh.com") &&
                ciphers.contains("chacha20-poly1305@openssh.com"))
        << ciphers.join(' ').toStdString();
    const std::string expectedPublic =
        keyFields(QString::fromStdString(peers().sshd->keys().ed25519Public)).toStdString();
    for (const QString& cipher : ciphers) {
        SCOPED_TRACE(cipher.toStdString());
        const QString path = dir.filePath(cipher);
        ASSERT_TRUE(QFile::copy(peers().sshd->keys().ed25519Path, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        runProgram("ssh-keygen", {"-q", "-p", "-P", "", "-N", "pw", "-Z", cipher, "-f", path});
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::string text = f.readAll().toStdString();
        ASSERT_EQ(opensshCipherName(text), cipher.toStdString());

        auto q = std::make_shared<Questions>();
        expectConnectsOrFails(acceptingRequest(q, withKey(text, "pw"), peers().sshd->port()), nullptr);
        expectConnectsOrFails(acceptingRequest(q, withKey(text, "wrong"), peers().sshd->port()),
                              "This key needs its passphrase. Add it to the key in the vault.");
        const auto derived = SshService::derivePublicKey(text, "", std::string("pw"));
        ASSERT_TRUE(derived);
        EXPECT_EQ(*derived, expectedPublic);
        EXPECT_FALSE(SshService::derivePublicKey(text, "", std::string("wrong")));
        EXPECT_FALSE(SshService::keyRefusal(text, std::string("pw")));
        EXPECT_TRUE(SshSigningKey::read(text, "pw"));

        // The same file saved with Windows line ends reads alike; one whose magic lacks its
        // closing zero, which libssh alone would take and then crash on, is refused.
        QString crlf = QString::fromStdString(text);
        crlf.replace('\n', QStringLiteral("\r\n"));
        EXPECT_EQ(SshService::derivePublicKey(crlf.toStdString(), "", std::string("pw")), expectedPublic);
        const std::string badMagic = test::withMagic(text, std::string("openssh-key-v1\x1a", 15));
        EXPECT_FALSE(SshService::derivePublicKey(badMagic, "", std::string("pw")));
        EXPECT_FALSE(publicKeyLineOf(badMagic, "c", std::string("pw")));
    }
}

// An encrypted PEM key without its passphrase fails in our words and never asks on the
// terminal: the reading runs in a child whose controlling terminal is a pty we watch.
TEST(SshService, AnEncryptedPemKeyWithoutItsPassphraseNeverAsksOnTheTerminal) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pem");
    runProgram("ssh-keygen", {"-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "pemsecret", "-f", path});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    ASSERT_NE(text.find("ENCRYPTED"), std::string::npos);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ssh_key key = nullptr;
        const bool read = SshService::derivePublicKey(text, "", std::nullopt) ||
                          SshService::derivePublicKey(text, "", std::string()) ||
                          importPrivateKeyText(text, std::nullopt, &key) == SSH_OK;
        const char* said = read ? "READ\n" : "REFUSED\n";
        [[maybe_unused]] const ssize_t n = ::write(1, said, std::strlen(said));
        _exit(0);
    }
    std::string seen;
    char buffer[256];
    while (seen.find("REFUSED") == std::string::npos && seen.find("READ") == std::string::npos &&
           seen.find("pass phrase") == std::string::npos) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, std::size_t(n));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    EXPECT_NE(seen.find("REFUSED"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("pass phrase"), std::string::npos) << seen;

    auto q = std::make_shared<Questions>();
    expectConnectsOrFails(acceptingRequest(q, withKey(text), peers().sshd->port()),
                          "This key needs its passphrase. Add it to the key in the vault.");
    expectConnectsOrFails(acceptingRequest(q, withKey(text, "pemsecret"), peers().sshd->port()),
                          "The server refused that key.");
}

TEST(SshService, AnRsaCertificateSignsInWhereItsBareKeyCannot) {
    QTemporaryDir dir;
    const QString key = dir.filePath("id_rsa_cert");
    runProgram("ssh-keygen", {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", key});
    runProgram("ssh-keygen", {"-q", "-s", peers().sshd->keys().dir + "/ca", "-I", "rsa-cert", "-n",
                              SshdServer::userName(), "-V", "-5m:+1h", key + ".pub"});
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    SshCredentials bare = withKey(read(key));
    SshCredentials certified = bare;
    certified.certificate = read(key + "-cert.pub");
    ASSERT_TRUE(certified.certificate->starts_with("ssh-rsa-cert-v01@openssh.com "));
    auto q = std::make_shared<Questions>();
    auto connection = connectOrThrow(acceptingRequest(q, certified, peers().sshd->port()));
    EXPECT_EQ(runOn(*connection, "echo ok").toStdString(), "ok\n");
    try {
        connectOrThrow(acceptingRequest(q, bare, peers().sshd->port()));
        ADD_FAILURE() << "the bare key signed in";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message().toStdString(), "The server refused that key.");
    }
}

TEST(SshService, ConnectionFailuresHaveTheirSentences) {
    struct Case {
        const char* name;
        int port;
        bool killDuringQuestion;
        std::string message;
    } cases[] = {
        {"no route", freeLoopbackPort(), false, ""},
        {"closed during sign in", peers().sshd->port(), true, "The connection closed during sign in."},
    };
    cases[0].message = "No route to 127.0.0.1 on port " + std::to_string(cases[0].port) + ".";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_shared<Questions>();
        auto request = acceptingRequest(q, withKey(peers().sshd->keys().ed25519), c.port);
        if (c.killDuringQuestion)
            request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> {
                // The server goes away once the key is seen, before the sign-in ends.
                peers().sshd->signalSessions(SIGKILL);
                co_return true;
            };
        try {
            connectOrThrow(request);
            ADD_FAILURE() << "connected";
        } catch (const SshFailure& f) {
            EXPECT_EQ(f.message().toStdString(), c.message) << f.detail().toStdString();
            EXPECT_FALSE(f.detail().isEmpty());
        }
    }
}

// The detail of a key that cannot be read is the reader's own reason, not a fixed text.
TEST(SshService, AnUnreadableKeyCarriesTheReadersReason) {
    const std::string& good = peers().sshd->keys().ed25519;
    const std::string cut = good.substr(0, good.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n";
    struct Case {
        const char* name;
        SshCredentials credentials;
        const char* message;
    } cases[] = {
        {"cut short", withKey(cut), "This key could not be read. Check that the whole file was pasted."},
        {"wrong passphrase", withKey(peers().sshd->keys().encrypted, "wrong"),
         "This key needs its passphrase. Add it to the key in the vault."},
        {"PEM with a broken body",
         withKey("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"),
         "This key could not be read. Check that the whole file was pasted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = keyFailure(c.credentials);
        ASSERT_TRUE(f) << "connected";
        EXPECT_EQ(f->message().toStdString(), c.message);
        EXPECT_FALSE(f->detail().isEmpty());
        EXPECT_NE(f->detail(), QStringLiteral("libssh could not import the private key"));
    }
}

TEST(SshService, ShellDeliversOutputAndExitStatus) {
    auto q = std::make_shared<Questions>();
    auto c = connectOrThrow(acceptingRequest(q, withKey(peers().sshd->keys().ed25519), peers().sshd->port()));
    auto shell = runTask(c->shell(100, {{"LANG", "C.UTF-8"}, {"HALVO_REFUSED", "1"}}, 30));
    QByteArray out;
    QObject::connect(shell.get(), &SshChannel::output, [&](const QByteArray& b, bool) { out += b; });
    shell->startOutput();
    shell->write("echo $LANG; stty size; exit 3\n");
    const SshChannelEnd end = runTask(shell->finished());
    EXPECT_EQ(end.exitStatus, 3);
    EXPECT_TRUE(out.contains("C.UTF-8"));
    EXPECT_TRUE(out.contains("30 100"));
    EXPECT_EQ(c->rejectedRequests(), std::vector<std::string>{"env:HALVO_REFUSED"});
}

TEST(SshService, ReachesTheServerThroughBothProxiesAndReportsProxyFailures) {
    struct Case {
        const char* name;
        HostProxyKind kind;
        int port;
        std::string user, password;
        int targetPort;
        const char* failure;  // null: connects
    } cases[] = {
        {"socks5", HostProxyKind::socks5, peers().socks->port(), peers().socks->username(),
         peers().socks->password(), peers().sshd->port(), nullptr},
        {"http", HostProxyKind::http, peers().http->port(), peers().http->username(),
         peers().http->password(), peers().sshd->port(), nullptr},
        {"socks5 wrong password", HostProxyKind::socks5, peers().socks->port(), peers().socks->username(),
         "wrong", peers().sshd->port(), "The proxy refused that username and password."},
        // tinyproxy answers a wrong password with 401, which is not the proxy-authentication status.
        {"http wrong password", HostProxyKind::http, peers().http->port(), peers().http->username(), "wrong",
         peers().sshd->port(), "The proxy refused the connection to 127.0.0.1:"},
        {"socks5 refused target", HostProxyKind::socks5, peers().socks->port(), peers().socks->username(),
         peers().socks->password(), freeLoopbackPort(), "The proxy refused the connection to 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_shared<Questions>();
        auto request = acceptingRequest(q, withKey(peers().sshd->keys().ed25519), c.targetPort);
        request.options.proxy = HostProxy{c.kind, "127.0.0.1", c.port, c.user, c.password};
        try {
            auto connection = connectOrThrow(request);
            EXPECT_EQ(c.failure, nullptr);
            EXPECT_EQ(runOn(*connection, "echo ok").toStdString(), "ok\n");
        } catch (const SshFailure& f) {
            ASSERT_NE(c.failure, nullptr) << f.message().toStdString() << " / " << f.detail().toStdString();
            EXPECT_TRUE(f.message().startsWith(c.failure)) << f.message().toStdString();
        }
    }
}

// The fixture's sshd as the jump host, signed in to with its ed25519 key.
SshJumpTarget fixtureJump() {
    SshJumpTarget jump;
    jump.credentials = withKey(peers().sshd->keys().ed25519);
    jump.credentials.username = SshdServer::userName().toStdString();
    jump.hostname = peers().sshd->host();
    jump.port = peers().sshd->port();
    return jump;
}

TEST(SshService, JumpHostIsAskedFirstThenTheTarget) {
    SshdServer target;
    auto q = std::make_shared<Questions>();
    auto request = acceptingRequest(q, withKey(target.keys().ed25519), target.port());
    request.jump = fixtureJump();
    auto c = connectOrThrow(request);
    ASSERT_EQ(q->asked.size(), 2u);
    EXPECT_EQ(q->asked[0].port, peers().sshd->port());
    EXPECT_EQ(q->asked[1].port, target.port());
    EXPECT_EQ(QString::fromStdString(q->asked[1].fingerprint), target.hostKeyFingerprint());
    EXPECT_TRUE(c->hasJumpClient());
    EXPECT_EQ(runOn(*c, "echo through").toStdString(), "through\n");
}

// A target port where nothing listens: the jump host refuses the hop, and the sentence names
// the jump host's refusal and the target.
TEST(SshService, AJumpHostRefusedTheHopNamesTheTarget) {
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(closed);  // bound and let go, never listened on: connecting is refused
    const int port = ntohs(address.sin_port);
    auto request =
        acceptingRequest(std::make_shared<Questions>(), withKey(peers().sshd->keys().ed25519), port);
    request.host = "127.0.0.1";
    request.jump = fixtureJump();
    try {
        connectOrThrow(request);
        ADD_FAILURE() << "connected";
    } catch (const SshFailure& f) {
        EXPECT_EQ(
            f.message().toStdString(),
            "The jump host could not open a connection to 127.0.0.1 on port " + std::to_string(port) + ".")
            << f.detail().toStdString();
    }
}

// A target the jump host cannot reach: its connection attempt hangs (a listener whose queue is
// full drops further connection requests).
TEST(SshService, AJumpHostThatCannotReachTheTargetFailsWithinTheSignInDeadline) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(s);
    }
    auto q = std::make_shared<Questions>();
    auto request = acceptingRequest(q, withKey(peers().sshd->keys().ed25519), ntohs(address.sin_port));
    request.jump = fixtureJump();
    request.deadlines.signIn = std::chrono::seconds(3);
    // Cut off past five times the deadline, yet before the 20 s default: the request's own
    // deadline is what must end the hop's wait on the target.
    try {
        runTask(SshService::connect(std::move(request)), std::chrono::seconds(15));
        ADD_FAILURE() << "connected";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message().toStdString(), "The server stopped responding during sign in.")
            << f.detail().toStdString();
    } catch (const test::TaskTimedOut&) {
        ADD_FAILURE() << "the sign-in deadline never ended the hop's connection attempt";
    }
    for (int s : fillers) ::close(s);
    ::close(listener);
}

TEST(SshService, AgentForwardingReachesTheServer) {
    auto q = std::make_shared<Questions>();
    auto request = acceptingRequest(q, withKey(peers().sshd->keys().rsa), peers().sshd->port());
    request.options.forwardAgent = true;
    auto c = connectOrThrow(request);
    EXPECT_TRUE(runOn(*c, "ssh-add -L").contains("ssh-ed25519"));
    EXPECT_TRUE(c->rejectedRequests().empty());
}

TEST(SshService, WithoutALocalAgentTheServerGetsTheVaultKeyAsItsAgent) {
    NoLocalAgent noAgent;
    const auto& k = peers().sshd->keys();
    SshCredentials cert = withKey(k.certKey);
    cert.certificate = k.certificate;
    struct Case {
        const char* name;
        SshCredentials credentials;
        QStringList listed;
        const char* sshOptions = "";  // for the server's own ssh that signs in through the agent
    } cases[] = {
        {"ed25519", withKey(k.ed25519), {publicLineOf("id_ed25519")}},
        {"rsa", withKey(k.rsa), {publicLineOf("id_rsa")}},
        {"rsa with SHA-256",
         withKey(k.rsa),
         {publicLineOf("id_rsa")},
         "-o PubkeyAcceptedAlgorithms=rsa-sha2-256"},
        {"ecdsa", withKey(k.ecdsa), {publicLineOf("id_ecdsa")}},
        {"encrypted key", withKey(k.encrypted, k.passphrase), {publicLineOf("id_encrypted")}},
        // The bare key is not authorized: the hop only signs in with the certificate.
        {"certificate", cert, {QString::fromStdString(k.certificate), publicLineOf("id_cert")}},
    };
    const std::string hop =
        "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
        "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p " +
        std::to_string(peers().sshd->port()) + " " + SshdServer::userName().toStdString() + "@127.0.0.1 ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = acceptingRequest(std::make_shared<Questions>(), c.credentials, peers().sshd->port());
        request.options.forwardAgent = true;
        auto connection = connectOrThrow(request);
        const QStringList listed = runOn(*connection, "ssh-add -L").split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(listed.size(), c.listed.size()) << listed.join('\n').toStdString();
        for (int i = 0; i < listed.size(); ++i) EXPECT_EQ(keyFields(listed[i]), keyFields(c.listed[i]));
        const SshCommandResult signedIn =
            runTask(connection->run(hop + c.sshOptions + " echo signed-by-agent"));
        EXPECT_EQ(signedIn.output.toStdString(), "signed-by-agent\n");
        EXPECT_TRUE(connection->rejectedRequests().empty());
    }
}

TEST(SshService, WithoutALocalAgentOrAKeyNoForwardingIsAsked) {
    NoLocalAgent noAgent;
    auto request = acceptingRequest(std::make_shared<Questions>(), withPassword(SshdServer::password()),
                                    peers().sshd->port());
    request.options.forwardAgent = true;
    auto c = connectOrThrow(request);
    EXPECT_EQ(runOn(*c, "echo ${SSH_AUTH_SOCK:-none}").toStdString(), "none\n");
}

TEST(SshService, KeepAliveClosesAConnectionWhoseServerStopped) {
    SshdServer server;
    auto q = std::make_shared<Questions>();
    auto request = acceptingRequest(q, withKey(server.keys().ed25519), server.port());
    request.options.keepAliveSeconds = 1;
    auto c = connectOrThrow(request);
    bool closed = false;
    QObject::connect(c.get(), &SshConnection::closed, [&] { closed = true; });
    EXPECT_FALSE(
        waitUntil([&] { return closed; }, std::chrono::milliseconds(2500)));  // answered pings keep it
    server.signalSessions(SIGSTOP);
    EXPECT_TRUE(waitUntil([&] { return closed; }, std::chrono::seconds(6)));
    server.signalSessions(SIGCONT);
}

namespace {

// Answers once `letGo` finishes, counting the questions asked and answered. A function, not a
// capturing lambda: the request that holds the lambda is gone by the time it answers.
template <typename T>
QCoro::Task<T> answerLater(T answer, QFuture<void> letGo, std::shared_ptr<int> asked,
                           std::shared_ptr<int> answered) {
    ++*asked;
    co_await letGo;
    ++*answered;
    co_return answer;
}

}  // namespace

// The sign-in limit counts the user's answer time; running out while a question waits
// says so, rather than blaming the server.
TEST(SshService, AQuestionLeftOpenPastTheLimitIsToldAsSuch) {
    // Answers only once the test lets it, long after the limit; marks that the question
    // reached the user.
    auto asked = std::make_shared<int>(0);
    auto answered = std::make_shared<int>(0);
    auto late = std::make_shared<QPromise<void>>();
    late->start();
    const auto slow = [asked, answered, late](auto answer) {
        return [answer, asked, answered, late](auto) {
            return answerLater(answer, late->future(), asked, answered);
        };
    };
    struct Case {
        const char* name;
        int port;
        bool slowHostKey;
    } cases[] = {
        {"host-key question", peers().sshd->port(), true},
        {"sign-in prompt", peers().sshd->kbdIntPort(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *asked = 0;
        SshCredentials none;
        auto request = acceptingRequest(std::make_shared<Questions>(),
                                        c.slowHostKey ? withKey(peers().sshd->keys().ed25519) : none, c.port);
        if (c.slowHostKey) request.onHostKey = slow(true);
        request.prompter = slow(std::optional(std::vector<std::string>{SshdServer::password()}));
        request.deadlines.signIn = std::chrono::seconds(8);
        try {
            connectOrThrow(request);
            ADD_FAILURE() << "connected";
        } catch (const SshFailure& f) {
            EXPECT_EQ(f.message().toStdString(),
                      "The sign in stopped because the question was not answered in time.");
        }
        EXPECT_EQ(*asked, 1) << "the question never reached the user";
    }
    // The answers come after all; the sign-ins they were for end then, leaving nothing behind.
    late->finish();
    EXPECT_TRUE(waitUntil([&] { return *answered >= 2; }));
}

namespace {

// A loopback listener that accepts and then does what a broken server does: says nothing,
// says something that is not SSH, or starts SSH and hangs up.
class ScriptedListener {
  public:
    explicit ScriptedListener(QByteArray greeting, bool hangUp) {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this, greeting, hangUp] {
            while (QTcpSocket* peer = _server.nextPendingConnection()) {
                if (!greeting.isEmpty()) peer->write(greeting);
                peer->flush();
                if (hangUp) peer->disconnectFromHost();
            }
        });
    }
    int port() const { return _server.serverPort(); }

  private:
    QTcpServer _server;
};

}  // namespace

// What the SSH library reports on the way to a host key reaches the user as our own
// sentence; the library's words stay in the detail.
TEST(SshService, TransportFailuresHaveTheirOwnSentences) {
    ScriptedListener silent({}, false);
    ScriptedListener notSsh("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true);
    ScriptedListener hangsUp("SSH-2.0-OpenSSH_9.2\r\n", true);
    SshdOptions strict;
    strict.extraConfig = {QStringLiteral("Ciphers chacha20-poly1305@openssh.com")};
    SshdServer noCommonCipher(strict);
    struct Case {
        const char* name;
        int port;
        const char* message;
    } cases[] = {
        {"no banner", silent.port(), "The server accepted the connection but never started SSH."},
        {"not an SSH server", notSsh.port(), "The server closed the connection before SSH started."},
        {"hangs up after its banner", hangsUp.port(), "The server closed the connection before sign in."},
        {"no common cipher", noCommonCipher.port(),
         "The server and Halvo have no encryption method in common."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request =
            acceptingRequest(std::make_shared<Questions>(), withKey(peers().sshd->keys().ed25519), c.port);
        request.deadlines.signIn = std::chrono::seconds(3);
        try {
            connectOrThrow(request);
            ADD_FAILURE() << "connected";
        } catch (const SshFailure& f) {
            EXPECT_EQ(f.message().toStdString(), c.message) << f.detail().toStdString();
        }
    }
}

// A key that asks for too costly a key derivation, or whose parts disagree, is refused before
// anything is sent, with its own sentence.
TEST(SshService, KeysThatMustNotBeUsedAreRefusedWithTheirOwnSentence) {
    const auto& k = peers().sshd->keys();
    const std::string pkcs8 = pkcs8Key({"-v2", "aes-256-cbc", "-iter", "2048"});
    const std::string iterations = withPkcs8Iterations(pkcs8, 2'000'000'000);
    const std::string scrypt = withScryptCost(pkcs8Key({"-scrypt"}), 16384, 8, 1'000'000);
    struct Case {
        const char* name;
        SshCredentials credentials;
        const char* message;
    } cases[] = {
        {"too many rounds", withKey(withKdfRounds(k.encrypted, 0xFFFFFFFF), k.passphrase),
         "This key is encrypted with more than 1,000 KDF rounds, too many to open. Give it a passphrase "
         "with fewer rounds (ssh-keygen -p -a 100) and store it again."},
        {"too many PKCS #8 iterations", withKey(iterations, kPkcs8Passphrase),
         "This key is encrypted with more than 10,000,000 KDF iterations, too many to open. Give it a "
         "passphrase with fewer iterations (ssh-keygen -p -a 100) and store it again."},
        {"too costly scrypt", withKey(scrypt, kPkcs8Passphrase),
         "This key is encrypted with scrypt settings that cost too much to open. Give it a passphrase "
         "with lighter settings (ssh-keygen -p -a 100) and store it again."},
        {"parts disagree", withKey(withBrokenRsaFactor(k.pemRsa, "pem pass"), "pem pass"),
         "This key is damaged: its parts do not belong together, so it cannot sign. Paste it again from "
         "the original file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = keyFailure(c.credentials);
        ASSERT_TRUE(f) << "connected";
        EXPECT_EQ(f->message().toStdString(), c.message);
    }
    // The host editor derives the public key of a key it stores through libssh: nothing for these.
    EXPECT_TRUE(SshService::derivePublicKey(pkcs8, "", kPkcs8Passphrase));
    for (const std::string& text : {iterations, scrypt})
        EXPECT_FALSE(SshService::derivePublicKey(text, "", kPkcs8Passphrase));
}
