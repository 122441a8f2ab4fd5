#include "core/ssh/known_hosts.h"

#include "core/ssh/ssh_fingerprint.h"
#include "tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

// A real ed25519 public key and its fingerprint.
const std::string kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kFingerprint =
    sshFingerprint(QByteArray::fromBase64(QByteArray::fromStdString(kKey))).toStdString();

TEST(KnownHosts, ReadsPlainNamesAndSkipsTheRest) {
    const std::string text =
        "# a comment\n"
        "\n"
        "server.example,192.0.2.7 ssh-ed25519 " +
        kKey +
        " trailing comment\n"
        "[alt.example]:2222,[bare.example] ssh-ed25519 " +
        kKey +
        "\n"
        "|1|c2FsdA==|aGFzaA== ssh-ed25519 " +
        kKey +
        "\n"
        "@cert-authority *.example ssh-ed25519 " +
        kKey +
        "\n"
        "@revoked good.example ssh-ed25519 " +
        kKey +
        "\n"
        "!neg.example,*.wild,q?,,kept.example ssh-ed25519 " +
        kKey +
        "\n"
        "broken.example ssh-ed25519 not*base64\n"
        "short.example ssh-ed25519\n"
        "[x]:99999,[]:22,[y]:abc ssh-ed25519 " +
        kKey +
        "\n"
        "  Case.Example\tssh-rsa  " +
        kKey + "  \n";
    const std::vector<KnownHostEntry> expected = {
        {"server.example", 22, "ssh-ed25519", kFingerprint},
        {"192.0.2.7", 22, "ssh-ed25519", kFingerprint},
        {"alt.example", 2222, "ssh-ed25519", kFingerprint},
        {"bare.example", 22, "ssh-ed25519", kFingerprint},
        {"kept.example", 22, "ssh-ed25519", kFingerprint},
        {"[y]:abc", 22, "ssh-ed25519", kFingerprint},
        {"Case.Example", 22, "ssh-rsa", kFingerprint},
    };
    EXPECT_EQ(parseKnownHosts(text), expected);

    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(parseKnownHosts(crlf), expected);
}

// Lines for keys of every type, plain and hashed by ssh-keygen -H, against ssh-keygen -lf.
TEST(KnownHosts, FingerprintsMatchSshKeygen) {
    QTemporaryDir dir;
    QByteArray lines;
    int port = 2200;
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
        const QString key = dir.filePath(QString::fromLatin1(type));
        ASSERT_EQ(test::runTool("ssh-keygen", {"-q", "-t", type, "-N", "", "-f", key}).exitCode, 0);
        const QByteArray pub = test::readFileBytes(key + ".pub").trimmed();
        lines += "host-" + QByteArray(type) + ".example,127.0.0.1 " + pub + "\n";
        lines += "[127.0.0.1]:" + QByteArray::number(++port) + " " + pub + "\n";
    }
    const QString file = dir.filePath("known_hosts");
    test::writePrivateFile(file, lines);

    const auto listed = test::runTool("ssh-keygen", {"-lf", file});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QList<QByteArray> theirs = listed.out.trimmed().split('\n');  // one line per known_hosts line
    const QList<QByteArray> ourLines = lines.trimmed().split('\n');
    ASSERT_EQ(theirs.size(), ourLines.size());
    for (int i = 0; i < ourLines.size(); ++i) {
        const auto fromLine = parseKnownHosts(ourLines[i].toStdString());
        ASSERT_EQ(fromLine.size(), i % 2 ? 1u : 2u);
        for (const auto& e : fromLine) EXPECT_EQ(e.fingerprint, theirs[i].split(' ').value(1).toStdString());
    }
    const auto entries = parseKnownHosts(lines.toStdString());
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[2].host, "127.0.0.1");
    EXPECT_EQ(entries[2].port, 2201);
    EXPECT_EQ(entries[2].keyType, "ssh-ed25519");

    ASSERT_EQ(test::runTool("ssh-keygen", {"-H", "-f", file}).exitCode, 0);
    const QByteArray hashed = test::readFileBytes(file);
    ASSERT_TRUE(hashed.startsWith("|1|")) << hashed.toStdString();
    EXPECT_TRUE(parseKnownHosts(hashed.toStdString()).empty());
}

}  // namespace
}  // namespace halvo
