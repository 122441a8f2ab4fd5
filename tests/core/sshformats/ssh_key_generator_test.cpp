#include "core/ssh/ssh_key_generator.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_wire.h"

#include "support/run_task.h"
#include "tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using test::runTool;

struct Case {
    SshKeyAlgorithm algorithm;
    const char* passphrase;
};

class GeneratedKeyTest : public ::testing::TestWithParam<Case> {};

// Every type, plain and encrypted: ssh-keygen reads our private key back to our public line and
// fingerprint, the container has the layout OpenSSH writes, and a wrong passphrase is refused.
TEST_P(GeneratedKeyTest, OpenSshReadsItBack) {
    const Case c = GetParam();
    const QString passphrase = QString::fromUtf8(c.passphrase);
    const GeneratedKey key = test::runTask(
        generateSshKey(c.algorithm, QStringLiteral("me@laptop"), passphrase), std::chrono::minutes(2));
    EXPECT_EQ(key.type, keyTypeName(c.algorithm));
    EXPECT_TRUE(key.publicKey.startsWith(key.type + QLatin1Char(' ')));
    EXPECT_TRUE(key.publicKey.endsWith(QStringLiteral(" me@laptop")));
    EXPECT_TRUE(key.privateKey.startsWith(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n")));
    EXPECT_TRUE(key.privateKey.endsWith(QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("id"));
    test::writePrivateFile(path, key.privateKey.toUtf8());
    QStringList args{QStringLiteral("-y"), QStringLiteral("-f"), path};
    if (!passphrase.isEmpty()) args << QStringLiteral("-P") << passphrase;
    const auto derived = runTool(QStringLiteral("ssh-keygen"), args);
    ASSERT_EQ(derived.exitCode, 0) << derived.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(derived.out).trimmed(), key.publicKey);

    const auto listed = runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), path});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(listed.out).split(QLatin1Char(' ')).value(1), key.fingerprint);

    const auto file = readOpensshKeyFile(key.privateKey.toStdString());
    ASSERT_TRUE(file);
    EXPECT_EQ(base64Encode(file->publicBlob), key.publicKey.split(QLatin1Char(' ')).value(1).toStdString());
    if (passphrase.isEmpty()) {
        EXPECT_EQ(file->cipherName, "none");
        EXPECT_EQ(file->kdfName, "none");
        EXPECT_EQ(file->privateSection.size() % 8, 0u);
    } else {
        EXPECT_EQ(file->cipherName, "aes256-ctr");
        EXPECT_EQ(file->kdfName, "bcrypt");
        EXPECT_EQ(file->salt.size(), 16u);
        EXPECT_EQ(file->rounds, 16u);
        EXPECT_EQ(file->privateSection.size() % 16, 0u);
        EXPECT_FALSE(openPrivateSection(*file, "wrong"));
        const auto refused =
            runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), path,
                                                   QStringLiteral("-P"), QStringLiteral("wrong")});
        EXPECT_NE(refused.exitCode, 0);
    }
    const auto section = openPrivateSection(*file, passphrase.toStdString());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->check1, section->check2);
    EXPECT_EQ(section->keyType, key.type.toStdString());
    EXPECT_EQ(section->comment, "me@laptop");
    if (c.algorithm == SshKeyAlgorithm::ed25519) {
        ASSERT_EQ(section->fields.size(), 2u);
        ASSERT_EQ(section->fields[1].size(), 64u);
        EXPECT_EQ(section->fields[1].substr(32), section->fields[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, GeneratedKeyTest,
    ::testing::Values(Case{SshKeyAlgorithm::ed25519, ""}, Case{SshKeyAlgorithm::ed25519, "pass phrase"},
                      Case{SshKeyAlgorithm::rsa3072, ""}, Case{SshKeyAlgorithm::rsa3072, "pässphrase"},
                      Case{SshKeyAlgorithm::rsa4096, ""}, Case{SshKeyAlgorithm::rsa4096, "x"},
                      Case{SshKeyAlgorithm::ecdsaP256, ""}, Case{SshKeyAlgorithm::ecdsaP256, "pass phrase"},
                      Case{SshKeyAlgorithm::ecdsaP384, ""}, Case{SshKeyAlgorithm::ecdsaP384, "pass phrase"}));

TEST(GeneratedKey, EmptyCommentGivesTwoFieldLine) {
    const GeneratedKey key = test::runTask(generateSshKey(SshKeyAlgorithm::ed25519, {}, {}));
    EXPECT_EQ(key.publicKey.split(QLatin1Char(' ')).size(), 2);
    const auto section = openPrivateSection(*readOpensshKeyFile(key.privateKey.toStdString()), "");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->comment, "");
}

TEST(GeneratedKey, LabelsInOfferedOrder) {
    QStringList labels;
    for (auto a : kSshKeyAlgorithms) labels << label(a);
    EXPECT_EQ(labels,
              (QStringList{"Ed25519 (recommended)", "RSA 3072", "RSA 4096", "ECDSA P-256", "ECDSA P-384"}));
}

// A Base64 body that fills its last line exactly ends with that line and then the END line.
TEST(OpensshKeyWriter, FullLastLineIsFollowedByEndLine) {
    OpensshKeyContent content{"ssh-ed25519", {}, {}, {}};
    for (int blob = 0; blob < 200; ++blob) {
        content.publicBlob.assign(std::size_t(blob), 'k');
        const std::string text = *writeOpensshPrivateKey(content, {}, 7, {});
        const std::string body =
            text.substr(text.find('\n') + 1, text.rfind("-----END") - text.find('\n') - 1);
        std::string joined;
        for (char ch : body)
            if (ch != '\n') joined.push_back(ch);
        if (joined.size() % 70 != 0) continue;
        EXPECT_EQ(body.size(), joined.size() + joined.size() / 70);
        EXPECT_EQ(body.substr(body.size() - 71), joined.substr(joined.size() - 70) + "\n");
        EXPECT_TRUE(readOpensshKeyFile(text));
        return;
    }
    FAIL() << "no blob length gave a body of whole lines";
}

TEST(OpensshKeyWriter, ReaderRejectsDamagedContainers) {
    OpensshKeyContent content{"ssh-ed25519", "blob", {}, "c"};
    putString(content.privateFields, std::string(32, 'p'));
    putString(content.privateFields, std::string(64, 's'));
    const std::string good = *writeOpensshPrivateKey(content, "pw", 9, std::string(16, 's'));
    ASSERT_TRUE(openPrivateSection(*readOpensshKeyFile(good), "pw"));

    std::string truncated = good;
    truncated.erase(60, 8);
    std::string badBase64 = good;
    badBase64[50] = '*';
    const std::string wrongLabel = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    for (const std::string& text : {truncated, badBase64, wrongLabel, std::string()})
        EXPECT_FALSE(readOpensshKeyFile(text)) << text;
}

TEST(Base64, RoundTripsAndIsStrict) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
        EXPECT_EQ(*base64Decode(base64Encode(s)), s);
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v!A==", "Zg==Zg=="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace halvo
