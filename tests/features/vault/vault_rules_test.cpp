// The vault screens' rules without widgets: lists, filters, delete questions, key drafts,
// certificate summaries, the generator's defaults and the authorized_keys command.
#include "features/vault/install_key.h"
#include "features/vault/key_forms.h"
#include "features/vault/vault_lists.h"
#include "support/key_texts.h"
#include "support/platform/fake_platform.h"
#include "support/sshd_fixture.h"

#include "core/ssh/ssh_certificate_reader.h"
#include "core/ssh/ssh_failure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace halvo::test {
namespace {

VaultItem item(std::shared_ptr<VaultPayload> payload, std::string id, bool deleted = false) {
    VaultItem i;
    i.id = std::move(id);
    i.payload = std::move(payload);
    i.deleted = deleted;
    return i;
}

VaultItem credential(const std::string& name, const std::string& id, bool deleted = false) {
    auto p = std::make_shared<CredentialPayload>();
    p->name_ = name;
    return item(p, id, deleted);
}

VaultItem key(const std::string& name, const std::string& id) {
    auto p = std::make_shared<SshKeyPayload>();
    p->name_ = name;
    return item(p, id);
}

VaultItem pin(const std::string& host, int port, const std::string& id) {
    auto p = std::make_shared<KnownHostPayload>();
    p->hostname = host;
    p->port = port;
    return item(p, id);
}

VaultItem host(const std::string& name, std::optional<std::string> credentialId,
               std::optional<std::string> keyId, HostProtocol protocol = HostProtocol::ssh) {
    auto p = std::make_shared<HostPayload>();
    p->name_ = name;
    p->credentialId = std::move(credentialId);
    p->keyId = std::move(keyId);
    p->protocol = protocol;
    return item(p, "h-" + name);
}

std::vector<std::string> names(const std::vector<VaultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name());
    return out;
}

TEST(VaultLists, EachTabHasItsOwnOrderAndLeavesTombstonesOut) {
    VaultState state;
    state.items = {credential("zeta", "c1"),  pin("b.example", 22, "k2"),   key("beta key", "s1"),
                   credential("Alpha", "c2"), pin("a.example", 2222, "k1"), credential("gone", "c3", true),
                   key("Alpha key", "s2")};
    using V = std::vector<std::string>;
    EXPECT_EQ(names(vaultListFor(VaultTab::credentials, state)), (V{"Alpha", "zeta"}));
    EXPECT_EQ(names(vaultListFor(VaultTab::keys, state)), (V{"Alpha key", "beta key"}));
    // Pinned keys stay in vault order: the one saved last stands last.
    EXPECT_EQ(names(vaultListFor(VaultTab::knownHosts, state)), (V{"b.example", "a.example:2222"}));
}

TEST(VaultLists, FilterMatchesTrimmedQueryIgnoringCaseAndKeepsOrder) {
    const std::vector<VaultItem> items = {key("Work laptop key", "1"), key("deploy", "2"),
                                          key("Laptop old", "3"), pin("example.org", 2222, "4")};
    struct Case {
        QString query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"Work laptop key", "deploy", "Laptop old", "example.org:2222"}},
        {"   ", {"Work laptop key", "deploy", "Laptop old", "example.org:2222"}},
        {"  LAPTOP ", {"Work laptop key", "Laptop old"}},
        {"work laptop", {"Work laptop key"}},
        {":2222", {"example.org:2222"}},
        {"nothing", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(filterVaultItems(items, c.query)), c.expected) << c.query.toStdString();
}

TEST(VaultLists, DeleteQuestionNamesEveryHostStillUsingTheItem) {
    const std::vector<VaultItem> hosts = {host("db1", "cred", std::nullopt), host("other", "x", "y"),
                                          host("web", std::nullopt, "cred"),
                                          host("keyed", std::nullopt, "key1")};
    EXPECT_EQ(dependentHostNames("cred", hosts), (QStringList{"db1", "web"}));
    EXPECT_EQ(dependentHostNames("key1", hosts), (QStringList{"keyed"}));
    EXPECT_TRUE(dependentHostNames("unused", hosts).isEmpty());

    EXPECT_EQ(deleteMessage({"db1", "web"}),
              "This is still used by db1, web. Those hosts will not connect until another one is chosen. "
              "This cannot be undone.");
    EXPECT_EQ(deleteMessage({}),
              "This is removed from every device on this account and cannot be recovered.");
    EXPECT_EQ(deleteTitle(QString::fromStdString(pin("example.org", 2222, "p").name())),
              "Delete example.org:2222?");
}

TEST(VaultLists, PinnedKeyRowTexts) {
    KnownHostPayload p;
    p.keyType = "ssh-ed25519";
    p.fingerprint = "SHA256:abc";
    EXPECT_EQ(knownHostSubtitle(p), QStringLiteral("ssh-ed25519  \u00b7  SHA256:abc"));
    const QDateTime local(QDate(2026, 12, 14), QTime(9, 30), Qt::LocalTime);
    EXPECT_EQ(pinnedDate(local.toMSecsSinceEpoch()), "Dec 14, 2026");
}

// Keys made by ssh-keygen once for this program.
struct Keys {
    QTemporaryDir dir;
    std::string plain, plainPublic, encrypted, encryptedPublic, otherPublic;
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    static std::string read(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }
    Keys() {
        auto gen = [&](const QString& name, const QString& passphrase) {
            runProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", passphrase, "-C", "c", "-f", path(name)});
        };
        gen("plain", "");
        gen("enc", "open sesame");
        gen("other", "");
        plain = read(path("plain"));
        plainPublic = read(path("plain.pub"));
        encrypted = read(path("enc"));
        encryptedPublic = read(path("enc.pub"));
        otherPublic = read(path("other.pub"));
    }
};

const Keys& keys() {
    static Keys k;
    return k;
}

QString field(const std::string& line, int index) {
    return QString::fromStdString(line).split(' ', Qt::SkipEmptyParts).value(index).trimmed();
}

TEST(KeyDraftChecks, FieldErrorsAreSetTogether) {
    struct Case {
        KeyDraft draft;
        KeyErrors expected;
    };
    const QString pem = QString::fromStdString(keys().plain);
    const std::vector<Case> cases = {
        {{.name = " ", .privateKey = ""},
         {.name = "Give this key a name.",
          .privateKey = "Paste the private key, including its BEGIN and END lines."}},
        {{.name = "k", .privateKey = QString::fromStdString(keys().plainPublic)},
         {.privateKey = "This does not look like a private key. Paste the whole file."}},
        {{.name = "k", .privateKey = pem, .certificate = "ssh-ed25519 AAAA"},
         {.certificate = "This is not an SSH certificate. Certificate lines start with a type ending in "
                         "-cert-v01@openssh.com."}},
        {{.name = "k", .privateKey = pem}, {}},
    };
    for (const Case& c : cases) {
        const KeyErrors e = checkKeyDraft(c.draft);
        EXPECT_EQ(e.name, c.expected.name);
        EXPECT_EQ(e.privateKey, c.expected.privateKey);
        EXPECT_EQ(e.certificate, c.expected.certificate);
    }
}

TEST(KeyDraftBuild, DerivesThePublicHalfWhenLeftEmpty) {
    const KeyBuild b = buildKeyPayload({.name = "  Laptop key ",
                                        .privateKey = QString::fromStdString(keys().plain),
                                        .passphrase = "",
                                        .notes = "  note  ",
                                        .folderId = "folder-1"});
    ASSERT_FALSE(b.errors.any());
    EXPECT_EQ(b.payload.name_, "Laptop key");
    EXPECT_EQ(b.payload.publicKey,
              "ssh-ed25519 " + field(keys().plainPublic, 1).toStdString() + " Laptop key");
    EXPECT_EQ(b.payload.keyType, "ssh-ed25519");
    const QString fingerprint =
        runProgram("ssh-keygen", {"-lf", keys().path("plain.pub")}).section(' ', 1, 1);
    EXPECT_EQ(QString::fromStdString(b.payload.fingerprint), fingerprint);
    EXPECT_EQ(b.payload.notes, "note");
    EXPECT_EQ(b.payload.folderId, "folder-1");
}

TEST(KeyDraftBuild, PassphraseIsCheckedAtSaveAndKeptAsTyped) {
    const QString enc = QString::fromStdString(keys().encrypted);
    struct Case {
        QString passphrase;
        QString error;
    };
    const std::vector<Case> cases = {
        {"wrong", "This passphrase does not open the key."},
        {"", "This key is encrypted. Type its passphrase."},
        {"open sesame ", "This passphrase does not open the key."},
        {"open sesame", ""},
    };
    for (const Case& c : cases) {
        const KeyBuild b = buildKeyPayload({.name = "k", .privateKey = enc, .passphrase = c.passphrase});
        EXPECT_EQ(b.errors.passphrase, c.error) << c.passphrase.toStdString();
        if (c.error.isEmpty()) {
            EXPECT_EQ(b.payload.passphrase, c.passphrase.toStdString());
            EXPECT_EQ(field(b.payload.publicKey, 1), field(keys().encryptedPublic, 1));
        }
    }
}

TEST(KeyDraftBuild, PublicKeyOfAnotherKeyIsFlaggedAndAnUnreadableKeyIsSavedWithoutOne) {
    const QString pem = QString::fromStdString(keys().plain);
    const KeyBuild mismatch = buildKeyPayload(
        {.name = "k", .privateKey = pem, .publicKey = QString::fromStdString(keys().otherPublic)});
    EXPECT_EQ(mismatch.errors.publicKey, "This public key does not belong to the private key.");

    const KeyBuild matching = buildKeyPayload(
        {.name = "k", .privateKey = pem, .publicKey = QString::fromStdString(keys().plainPublic)});
    ASSERT_FALSE(matching.errors.any());
    EXPECT_EQ(matching.payload.publicKey, QString::fromStdString(keys().plainPublic).trimmed().toStdString());

    const KeyBuild unreadable = buildKeyPayload(
        {.name = "k",
         .privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nbm9wZQ==\n-----END OPENSSH PRIVATE KEY-----"});
    ASSERT_FALSE(unreadable.errors.any());
    EXPECT_EQ(unreadable.payload.publicKey, "");
    EXPECT_EQ(unreadable.payload.keyType, "");
    EXPECT_EQ(unreadable.payload.fingerprint, "");
}

// Refused before anything else is looked at, and nothing derived for a key asking for too many rounds.
TEST(KeyDraftBuild, KeysThatMustNotBeUsedAreRefusedOnTheirField) {
    const KeyBuild rounds =
        buildKeyPayload({.name = "k",
                         .privateKey = QString::fromStdString(withKdfRounds(keys().encrypted, 0xFFFFFFFF)),
                         .passphrase = "open sesame"});
    EXPECT_EQ(rounds.errors.privateKey,
              "This key is encrypted with more than 1,000 KDF rounds, too many to open. Give it a passphrase "
              "with fewer rounds (ssh-keygen -p -a 100) and store it again.");
    const KeyBuild envelope = buildKeyPayload(
        {.name = "k",
         .privateKey = QString::fromStdString(withEnvelope(
             keys().plain, QByteArray::fromBase64(field(keys().otherPublic, 1).toLatin1()).toStdString()))});
    EXPECT_EQ(envelope.errors.privateKey,
              "This key is damaged: its parts do not belong together, so it cannot sign. Paste it again from "
              "the original file.");
}

// Whatever cipher ssh-keygen encrypted a key with, the editor opens it with its passphrase
// and says so in words without it; a key that can never sign in (DSA) is refused when added.
TEST(KeyDraftBuild, EveryOpensshCipherOpensAndADsaKeyIsRefusedOnItsField) {
    const QStringList ciphers = runProgram("ssh", {"-Q", "cipher"}).split('\n', Qt::SkipEmptyParts);
    ASSERT_TRUE(ciphers.contains("aes256-gcm@openssh.com") &&
                ciphers.contains("chacha20-poly1305@openssh.com"));
    QTemporaryDir dir;
    for (const QString& cipher : ciphers) {
        SCOPED_TRACE(cipher.toStdString());
        const QString path = dir.path() + "/" + cipher;
        runProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "pw", "-Z", cipher, "-C", "c", "-f", path});
        const QString text = QString::fromStdString(Keys::read(path));
        const KeyBuild opened = buildKeyPayload({.name = "k", .privateKey = text, .passphrase = "pw"});
        ASSERT_FALSE(opened.errors.any()) << opened.errors.privateKey.toStdString();
        EXPECT_EQ(field(opened.payload.publicKey, 1), field(Keys::read(path + ".pub"), 1));
        EXPECT_EQ(buildKeyPayload({.name = "k", .privateKey = text, .passphrase = "wrong"}).errors.passphrase,
                  "This passphrase does not open the key.");
        EXPECT_EQ(buildKeyPayload({.name = "k", .privateKey = text}).errors.passphrase,
                  "This key is encrypted. Type its passphrase.");
    }
    const QString dsaSentence =
        "This is a DSA key, which Halvo cannot use and SSH servers no longer accept. Make an Ed25519 key "
        "instead.";
    for (const QStringList& form :
         {QStringList{"-N", ""}, QStringList{"-N", "pw"}, QStringList{"-m", "PEM", "-N", ""}}) {
        SCOPED_TRACE(form.join(' ').toStdString());
        const QString path = dir.path() + "/dsa" + QString::number(qHash(form.join(' ')));
        runProgram("ssh-keygen", QStringList{"-q", "-t", "dsa"} + form + QStringList{"-f", path});
        const KeyBuild dsa = buildKeyPayload(
            {.name = "k", .privateKey = QString::fromStdString(Keys::read(path)), .passphrase = "pw"});
        EXPECT_EQ(dsa.errors.privateKey, dsaSentence);
    }
}

// Certificates signed here with ssh-keygen -s.
struct Certificates {
    QTemporaryDir dir;
    QString path(const QString& n) const { return dir.path() + "/" + n; }
    Certificates() {
        runProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path("ca")});
        runProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path("user")});
    }
    QString sign(const QString& name, const QStringList& extra) const {
        QFile::copy(path("user.pub"), path(name + ".pub"));
        runProgram("ssh-keygen", QStringList{"-q", "-s", path("ca"), "-I", name} + extra +
                                     QStringList{path(name + ".pub")});
        return QString::fromStdString(Keys::read(path(name + "-cert.pub"))).trimmed();
    }
    QString caFingerprint() const {
        return runProgram("ssh-keygen", {"-lf", path("ca.pub")}).section(' ', 1, 1);
    }
};

TEST(CertificateSummary, LinesForPrincipalsExpiryAndExpired) {
    Certificates certs;
    const QString ca = certs.caFingerprint();
    const QDateTime until = QDateTime(QDate(2099, 3, 1), QTime(9, 30), Qt::LocalTime);
    struct Case {
        QString name;
        QStringList extra;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"open", {}, {"Certificate open", "For any user. Valid until forever.", "Signed by " + ca}},
        {"ops",
         {"-n", "alice,bob", "-V", "20200101:" + until.toString("yyyyMMddHHmmss")},
         {"Certificate ops", "For alice, bob. Valid until 2099-03-01 09:30:00.", "Signed by " + ca}},
        {"old",
         {"-n", "alice", "-V", "20200101:20200102"},
         {"This certificate has expired", "For alice. Valid until 2020-01-02 00:00:00.", "Signed by " + ca}},
    };
    for (const Case& c : cases) {
        const SshCertificateInfo info = parseCertificate(certs.sign(c.name, c.extra));
        EXPECT_EQ(certificateSummaryLines(info), c.expected) << c.name.toStdString();
    }
    // A host certificate is refused at save.
    const QString hostCert = certs.sign("host", {"-h"});
    const KeyErrors e = checkKeyDraft(
        {.name = "k", .privateKey = QString::fromStdString(keys().plain), .certificate = hostCert});
    EXPECT_EQ(e.certificate, "This is a host certificate. Signing in needs a user certificate.");
}

TEST(KeyGenerator, DefaultCommentTypeDescriptionsAndChecks) {
    struct Case {
        QHash<QString, QString> env;
        QString hostName;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{{"USERNAME", "alice"}}, "build01", "alice@build01"},
        {{{"USER", "bob"}, {"USERNAME", "alice"}}, "build01", "bob@build01"},
        {{{"USER", ""}, {"USERNAME", "alice"}}, "", "alice"},
        {{}, "box", "halvo@box"},
    };
    for (const Case& c : cases) {
        FakeEnvironment env;
        env.values = c.env;
        EXPECT_EQ(defaultComment(env, c.hostName), c.expected);
    }
    EXPECT_EQ(descriptionOf(SshKeyAlgorithm::rsa4096),
              "For older servers and network gear that do not accept Ed25519.");
    EXPECT_EQ(descriptionOf(SshKeyAlgorithm::ecdsaP384), "For systems that require NIST curves.");

    const GeneratorErrors e = checkGenerator("  ", "a", "b");
    EXPECT_EQ(e.name, "Give this key a name.");
    EXPECT_EQ(e.confirm, "Type the same passphrase in both fields.");
    EXPECT_FALSE(checkGenerator("k", "same ", "same ").any());
    EXPECT_TRUE(checkGenerator("k", "same ", "same").any());
}

TEST(CredentialDraft, NameRequiredPasswordKeptAsTyped) {
    EXPECT_EQ(checkCredential({.name = "  "}), "Give this credential a name.");
    const CredentialPayload p = credentialPayload(
        {.name = " Deploy ", .username = " deploy ", .password = " pw ", .notes = " n ", .folderId = "f"});
    EXPECT_EQ(p.name_, "Deploy");
    EXPECT_EQ(p.username, "deploy");
    EXPECT_EQ(p.password, " pw ");
    EXPECT_EQ(p.notes, "n");
    EXPECT_EQ(p.folderId, "f");
}

// A public-key line with any type name: the blob starts with that name.
std::string lineOfType(const std::string& type, const std::string& comment) {
    QByteArray blob;
    const auto put = [&blob](const QByteArray& s) {
        const quint32 n = quint32(s.size());
        blob.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        blob.append(s);
    };
    put(QByteArray::fromStdString(type));
    put(QByteArray(32, 'k'));
    return type + " " + blob.toBase64().toStdString() + (comment.empty() ? "" : " " + comment);
}

struct CommandRun {
    int status = -1;
    QString output;
};

CommandRun runInHome(const QString& home, const std::string& command) {
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    sh.setProcessEnvironment(env);
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start("/bin/sh", {"-c", QString::fromStdString(command)});
    sh.waitForFinished(10000);
    return {sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1, QString::fromUtf8(sh.readAll())};
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AuthorizedKeysCommand, RefusesAnythingButOnePublicKeyLine) {
    const std::string good = lineOfType("ssh-ed25519", "me@box");
    EXPECT_TRUE(authorizedKeysCommand(good));
    EXPECT_TRUE(authorizedKeysCommand("  " + good + "\n"));
    for (const std::string& bad :
         {std::string(), std::string("ssh-ed25519"), std::string("ssh-ed25519 not-base64!"),
          good + "\n" + good, good + "\rx", lineOfType("ssh-rsa", "") + "x",
          "ssh-rsa " + QByteArray("hello").toBase64().toStdString(),
          // The blob says another type than the line.
          "ssh-rsa " + field(lineOfType("ssh-ed25519", ""), 1).toStdString(),
          std::string("-----BEGIN OPENSSH PRIVATE KEY-----")}) {
        EXPECT_FALSE(authorizedKeysCommand(bad)) << bad;
    }
}

TEST(AuthorizedKeysCommand, InstallsOnceWithSafeModesWhateverTheFileAndLineLookLike) {
    struct Case {
        std::string name;
        QByteArray existing;  // none: no ~/.ssh at all
        bool hasExisting;
        std::string line;
    };
    const std::string plain = lineOfType("ssh-ed25519", "me@box");
    const std::vector<Case> cases = {
        {"fresh home", {}, false, plain},
        {"empty file", "", true, plain},
        {"file without final line feed", "ssh-rsa AAAAother old", true, plain},
        {"file with final line feed", "ssh-rsa AAAAother old\n", true, plain},
        {"quote in the comment", "", true, lineOfType("ssh-ed25519", "it's mine '; touch pwned; '")},
        {"line starting with a dash", "x\n", true, lineOfType("-e", "dash")},
        {"a longer line already there", (plain + " extra\n").c_str(), true, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString ssh = home.path() + "/.ssh";
        const QString file = ssh + "/authorized_keys";
        if (c.hasExisting) {
            QDir().mkpath(ssh);
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.existing);
            f.close();
            ::chmod(file.toUtf8().constData(), 0644);
            ::chmod(ssh.toUtf8().constData(), 0755);
        }
        const auto command = authorizedKeysCommand(c.line);
        ASSERT_TRUE(command);
        for (int run = 0; run < 2; ++run) {
            const CommandRun r = runInHome(home.path(), *command);
            ASSERT_EQ(r.status, 0) << r.output.toStdString();
        }
        QByteArray expected = c.existing;
        if (!expected.isEmpty() && !expected.endsWith('\n')) expected += '\n';
        expected += QByteArray::fromStdString(c.line) + "\n";
        EXPECT_EQ(readAll(file), expected);
        EXPECT_FALSE(QFile::exists(home.path() + "/pwned"));
        struct stat st {};
        ASSERT_EQ(::stat(ssh.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(file.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(InstallKey, OnlyExitStatusZeroCountsAsInstalled) {
    struct Case {
        SshChannelEnd end;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {{.exitStatus = 0}, std::nullopt},
        {{.exitStatus = 1}, "The host could not update ~/.ssh/authorized_keys (exit 1)."},
        {{.exitSignal = "KILL"}, "The host could not update ~/.ssh/authorized_keys (signal KILL)."},
        {{}, "The host did not report whether ~/.ssh/authorized_keys was updated."},
        {{.lost = true, .error = "Socket error: disconnected"},
         "The command could not run. The connection to the host was lost: the host closed it."},
        {{.lost = true}, "The command could not run. The connection closed."},
    };
    for (const Case& c : cases) EXPECT_EQ(commandFailure(c.end), c.expected);
}

TEST(InstallKey, FailureSentences) {
    auto sentence = [](auto error) { return installFailureSentence(std::make_exception_ptr(error)); };
    EXPECT_EQ(sentence(SshFailure("The connection stopped because the host key was not accepted.")),
              "Connect to this host once first, so its host key is checked and pinned.");
    EXPECT_EQ(sentence(SshFailure("The host could not update ~/.ssh/authorized_keys (exit 1).")),
              "The host could not update ~/.ssh/authorized_keys (exit 1).");
    EXPECT_EQ(sentence(std::runtime_error("gone")), "Something went wrong. Try again.");

    const std::vector<VaultItem> hosts = {host("a", {}, {}, HostProtocol::telnet), host("b", {}, {}),
                                          host("c", {}, {}, HostProtocol::serial),
                                          host("d", {}, {}, HostProtocol::mosh)};
    EXPECT_EQ(names(installCandidates(hosts)), (std::vector<std::string>{"b", "d"}));
}

}  // namespace
}  // namespace halvo::test
