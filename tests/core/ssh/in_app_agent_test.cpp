#include "ssh_peers.h"

#include "core/ssh/agent_reply.h"
#include "core/ssh/in_app_agent.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_certificate_reader.h"
#include "core/ssh/ssh_wire.h"
#include "support/key_texts.h"

#include <QCryptographicHash>
#include <QFile>

using namespace halvo;
using namespace halvo::test;

namespace {

struct KeyFile {
    std::string text;
    std::string passphrase;
    std::string publicLine;
    QString publicPath;
};

std::string readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll().toStdString();
}

KeyFile keyFile(const QString& path, std::string passphrase = {}) {
    return {readText(path), std::move(passphrase), readText(path + ".pub"), path + ".pub"};
}

KeyFile fixtureKey(const char* name, std::string passphrase = {}) {
    return keyFile(peers().sshd->keys().dir + "/" + name, std::move(passphrase));
}

// Keys the sshd fixture does not make: an encrypted PEM RSA key and an ECDSA nistp521 key.
struct ExtraKeys {
    QTemporaryDir dir;
    KeyFile pemRsaEncrypted, ecdsa521;
    ExtraKeys() {
        const QString rsa = dir.path() + "/pem_rsa_encrypted";
        QFile::copy(peers().sshd->keys().dir + "/id_pem_rsa", rsa);
        QFile::copy(peers().sshd->keys().dir + "/id_pem_rsa.pub", rsa + ".pub");
        QFile::setPermissions(rsa, QFile::ReadOwner | QFile::WriteOwner);
        runProgram("ssh-keygen", {"-q", "-p", "-m", "PEM", "-N", "pem pass", "-P", "", "-f", rsa});
        pemRsaEncrypted = keyFile(rsa, "pem pass");
        const QString ec = dir.path() + "/ecdsa521";
        runProgram("ssh-keygen", {"-q", "-N", "", "-t", "ecdsa", "-b", "521", "-f", ec});
        ecdsa521 = keyFile(ec);
    }
};

const ExtraKeys& extraKeys() {
    static const ExtraKeys keys;
    return keys;
}

std::string blobOf(const std::string& publicLine) {
    const QList<QByteArray> fields = QByteArray::fromStdString(publicLine).simplified().split(' ');
    return QByteArray::fromBase64(fields.value(1)).toStdString();
}

InAppAgentKey agentKey(const KeyFile& k) {
    auto key = SshSigningKey::read(k.text, k.passphrase);
    if (!key) throw std::runtime_error("key not read");
    return {key->publicBlob(), *key};
}

std::string ask(const std::function<QCoro::Task<QByteArray>(QByteArray)>& agent, const std::string& request) {
    return runTask(agent(QByteArray::fromStdString(request))).toStdString();
}

// The bytes ssh-keygen -Y signs for a message: the agent's signature over them makes an
// SSHSIG file that ssh-keygen itself can check.
constexpr const char* kNamespace = "halvo-test";
std::string sshsigSignedData(const std::string& message) {
    std::string out = "SSHSIG";
    putString(out, kNamespace);
    putString(out, "");
    putString(out, "sha512");
    putString(out, QCryptographicHash::hash(QByteArray::fromStdString(message), QCryptographicHash::Sha512)
                       .toStdString());
    return out;
}

void writeFile(const QString& path, const std::string& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes.data(), qint64(bytes.size()));
}

// "" when the real verifiers accept `signatureBlob` over `message`, else what they said.
// ssh-keygen refuses SHA-1 RSA signatures, so those go to openssl.
std::string verify(const KeyFile& k, const std::string& message, const std::string& signatureBlob) {
    QTemporaryDir dir;
    WireReader r(signatureBlob);
    const auto algorithm = r.string();
    const auto raw = r.string();
    if (!algorithm || !raw) return "malformed signature blob";
    try {
        if (*algorithm == "ssh-rsa") {
            writeFile(dir.path() + "/key.pem",
                      runProgram("ssh-keygen", {"-e", "-m", "PKCS8", "-f", k.publicPath}).toStdString());
            writeFile(dir.path() + "/data", sshsigSignedData(message));
            writeFile(dir.path() + "/sig", std::string(*raw));
            runProgram("openssl", {"dgst", "-sha1", "-verify", dir.path() + "/key.pem", "-signature",
                                   dir.path() + "/sig", dir.path() + "/data"});
            return "";
        }
        std::string sshsig = "SSHSIG";
        putU32(sshsig, 1);
        putString(sshsig, blobOf(k.publicLine));
        putString(sshsig, kNamespace);
        putString(sshsig, "");
        putString(sshsig, "sha512");
        putString(sshsig, signatureBlob);
        writeFile(dir.path() + "/sig", "-----BEGIN SSH SIGNATURE-----\n" +
                                           QByteArray::fromStdString(sshsig).toBase64().toStdString() +
                                           "\n-----END SSH SIGNATURE-----\n");
        runProgram("ssh-keygen", {"-Y", "check-novalidate", "-n", kNamespace, "-s", dir.path() + "/sig"},
                   QByteArray::fromStdString(message));
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(InAppAgent, SignaturesCarryTheAskedAlgorithmAndVerify) {
    const KeyFile ed25519 = fixtureKey("id_ed25519"), rsa = fixtureKey("id_rsa"),
                  pemRsa = fixtureKey("id_pem_rsa");
    struct Case {
        const char* name;
        KeyFile key;
        std::uint32_t flags;
        const char* algorithm;
    } cases[] = {
        {"ed25519", ed25519, 0, "ssh-ed25519"},
        {"encrypted ed25519", fixtureKey("id_encrypted", peers().sshd->keys().passphrase), 0, "ssh-ed25519"},
        {"rsa without flags", rsa, 0, "ssh-rsa"},
        {"rsa flag 2", rsa, 2, "rsa-sha2-256"},
        {"rsa flag 4", rsa, 4, "rsa-sha2-512"},
        {"rsa flags 2 and 4", rsa, 6, "rsa-sha2-512"},
        {"pem rsa flag 4", pemRsa, 4, "rsa-sha2-512"},
        {"encrypted pem rsa flag 2", extraKeys().pemRsaEncrypted, 2, "rsa-sha2-256"},
        {"ecdsa nistp256", fixtureKey("id_ecdsa"), 4, "ecdsa-sha2-nistp256"},
        {"pem ecdsa nistp384", fixtureKey("id_pem_ecdsa"), 0, "ecdsa-sha2-nistp384"},
        {"ecdsa nistp521", extraKeys().ecdsa521, 0, "ecdsa-sha2-nistp521"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = SshSigningKey::read(c.key.text, c.key.passphrase);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->publicBlob(), blobOf(c.key.publicLine));
        const auto agent = inAppAgent({{key->publicBlob(), *key}});
        const std::string message = std::string("sign me, ") + c.name;
        const std::string answer =
            ask(agent, signRequest(key->publicBlob(), sshsigSignedData(message), c.flags));
        std::string signature;
        ASSERT_NO_THROW(signature = readSignResponse(answer));
        WireReader r(signature);
        EXPECT_EQ(r.string().value_or(""), c.algorithm);
        EXPECT_EQ(verify(c.key, message, signature), "");
    }
}

TEST(InAppAgent, ListsItsKeysAndSignsForACertificateWithTheCertifiedKey) {
    const auto& k = peers().sshd->keys();
    const KeyFile certKey = fixtureKey("id_cert"), rsa = fixtureKey("id_rsa");
    const std::string certBlob = readCertificate(k.certificate).certificateBlob;
    InAppAgentKey cert = agentKey(certKey);
    cert.blob = certBlob;
    const auto agent = inAppAgent({cert, agentKey(rsa)});

    const std::vector<AgentKeyEntry> listed = readIdentitiesAnswer(ask(agent, "\x0b"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].blob, certBlob);
    EXPECT_EQ(listed[0].type, "ssh-ed25519-cert-v01@openssh.com");
    EXPECT_EQ(listed[1].blob, blobOf(rsa.publicLine));
    for (const AgentKeyEntry& e : listed) EXPECT_EQ(e.comment, "");

    const std::string message = "certified";
    const std::string signature =
        readSignResponse(ask(agent, signRequest(certBlob, sshsigSignedData(message), 0)));
    EXPECT_EQ(verify(certKey, message, signature), "");
    // Only the certificate is listed, so the bare key is not one of the agent's keys.
    EXPECT_EQ(ask(agent, signRequest(blobOf(certKey.publicLine), "data", 0)), "\x05");
}

TEST(InAppAgent, AnswersWhatItCannotServeWithTheFailureByte) {
    const KeyFile ed25519 = fixtureKey("id_ed25519");
    const std::string blob = blobOf(ed25519.publicLine);
    const auto agent = inAppAgent({agentKey(ed25519)});
    std::string withoutFlags = signRequest(blob, "data", 0);
    withoutFlags.resize(withoutFlags.size() - 4);
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        {"empty request", ""},
        {"unknown type", "\x63"},
        {"sign request with nothing after the type", "\x0d"},
        {"sign request without flags", withoutFlags},
        {"sign request for a key it does not hold",
         signRequest(blobOf(fixtureKey("id_unauthorized").publicLine), "data", 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(agent, c.request), "\x05");
    }
}

TEST(InAppAgent, TextsItCannotReadGiveNoKey) {
    const auto& k = peers().sshd->keys();
    struct Case {
        const char* name;
        std::string text, passphrase;
    } cases[] = {
        {"encrypted openssh key without passphrase", k.encrypted, ""},
        {"encrypted openssh key with a wrong passphrase", k.encrypted, "wrong"},
        {"encrypted pem key without passphrase", extraKeys().pemRsaEncrypted.text, ""},
        {"encrypted pem key with a wrong passphrase", extraKeys().pemRsaEncrypted.text, "wrong"},
        {"public key line", k.ed25519Public, ""},
        {"broken container", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SshSigningKey::read(c.text, c.passphrase));
    }
}

// Keys that read but could not sign, and keys that would take too long to derive, are refused
// with the reason; the round count is judged before any derivation starts.
TEST(InAppAgent, KeysThatCannotSignOrAskTooManyRoundsAreRefused) {
    const auto& k = peers().sshd->keys();
    const auto rsa = SshSigningKey::read(k.rsa, "");
    ASSERT_TRUE(rsa);
    ASSERT_TRUE(SshSigningKey::read(withKdfRounds(k.encrypted, 16), k.passphrase));
    struct Case {
        const char* name;
        std::string text, passphrase;
        SshKeyProblem problem;
    } cases[] = {
        {"four billion rounds", withKdfRounds(k.encrypted, 0xFFFFFFFF), k.passphrase,
         SshKeyProblem::tooManyRounds},
        {"one round over the bound", withKdfRounds(k.encrypted, kOpensshMaxKdfRounds + 1), k.passphrase,
         SshKeyProblem::tooManyRounds},
        {"PKCS #8 RSA key whose p is not prime", withBrokenRsaFactor(k.pemRsa, "pem pass"), "pem pass",
         SshKeyProblem::partsDisagree},
        {"OPENSSH key carrying another key's public part", withEnvelope(k.ed25519, rsa->publicBlob()), "",
         SshKeyProblem::partsDisagree},
        {"wrong passphrase", k.encrypted, "wrong", SshKeyProblem::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshKeyProblem problem = SshKeyProblem::unreadable;
        EXPECT_FALSE(SshSigningKey::read(c.text, c.passphrase, &problem));
        EXPECT_EQ(problem, c.problem);
    }
}

// Encrypted PKCS #8 keys as openssl writes them open. One asking for more iterations or more
// scrypt work than the bounds is refused from its parameters alone: two billion iterations
// would take the better part of an hour to derive.
TEST(InAppAgent, Pkcs8KeysAskingForTooCostlyADerivationAreRefused) {
    const std::string pbkdf2 = pkcs8Key({"-v2", "aes-256-cbc", "-iter", "2048"});
    const std::string pbes1 = pkcs8Key({"-v1", "PBE-SHA1-3DES", "-iter", "2048"});
    const std::string scrypt = pkcs8Key({"-scrypt"});  // N 16384, r 8, p 1
    const auto plain = SshSigningKey::read(peers().sshd->keys().pemRsa, "");
    ASSERT_TRUE(plain);
    for (const std::string& text : {pbkdf2, pbes1, scrypt, withPemEncryption(pbkdf2, kPkcs8Passphrase)}) {
        const auto key = SshSigningKey::read(text, kPkcs8Passphrase);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(key->publicBlob(), plain->publicBlob());
    }
    constexpr std::uint64_t kWorkOfOne = 16384 * 8;  // scrypt work at p 1
    struct Case {
        const char* name;
        std::string text;
        SshKeyProblem problem;
    } cases[] = {
        {"two billion PBKDF2 iterations", withPkcs8Iterations(pbkdf2, 2'000'000'000),
         SshKeyProblem::tooManyIterations},
        {"one PBKDF2 iteration over the bound", withPkcs8Iterations(pbkdf2, kPkcs8MaxIterations + 1),
         SshKeyProblem::tooManyIterations},
        {"PKCS #12 scheme with two billion iterations", withPkcs8Iterations(pbes1, 2'000'000'000),
         SshKeyProblem::tooManyIterations},
        {"two billion iterations inside a PEM block encrypted once more",
         withPemEncryption(withPkcs8Iterations(pbkdf2, 2'000'000'000), kPkcs8Passphrase),
         SshKeyProblem::tooManyIterations},
        {"scrypt with a parallelism of a million", withScryptCost(scrypt, 16384, 8, 1'000'000),
         SshKeyProblem::scryptTooCostly},
        {"scrypt one step of work over the bound",
         withScryptCost(scrypt, 16384, 8, kPkcs8MaxScryptWork / kWorkOfOne + 1),
         SshKeyProblem::scryptTooCostly},
        {"scrypt cost N of 2^40", withScryptCost(scrypt, std::uint64_t(1) << 40, 1, 1),
         SshKeyProblem::scryptTooCostly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshKeyProblem problem = SshKeyProblem::unreadable;
        EXPECT_FALSE(SshSigningKey::read(c.text, kPkcs8Passphrase, &problem));
        EXPECT_EQ(problem, c.problem);
    }
}
