// The Qt-free readers (proxy replies, certificates, agent answers) and credential resolution.
#include "core/ssh/agent_reply.h"
#include "core/ssh/host_credentials.h"
#include "core/ssh/proxy_handshake.h"
#include "core/ssh/ssh_certificate.h"
#include "core/ssh/ssh_failure.h"
#include "core/ssh/ssh_service.h"
#include "core/ssh/ssh_wire.h"
#include "support/sshd_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// Returns the message of any std::exception the callable throws, or an empty string if it returns
// normally, so a call that unexpectedly succeeds shows up as a mismatch against the expected
// sentence.
template <typename F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ProxyHandshake, HttpRepliesMapToTheirSentences) {
    struct Case {
        const char* reply;
        // Whether the request carried proxy credentials; this alone decides which 407 sentence is
        // expected, "refused that username and password" when true and "needs a username and
        // password" when false.
        bool creds;
        // Empty when the reply must be accepted without throwing.
        const char* message;
        // The status code and reason as they appear after the HTTP version, or empty when no HTTP
        // status line is recognised.
        const char* detail;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", false, "", ""},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", true,
         "The proxy refused that username and password.", "407 Proxy Authentication Required"},
        {"HTTP/1.1 407 Nope\r\n\r\n", false, "The proxy needs a username and password.", "407 Nope"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", false, "The proxy does not allow connections to h:22.",
         "403 Forbidden"},
        {"HTTP/1.1 504\r\n\r\n", false, "The proxy could not reach h:22.", "504"},
        {"HTTP/1.1 500 Oops\r\n\r\n", false, "The proxy refused the connection to h:22.", "500 Oops"},
        {"SSH-2.0-OpenSSH\r\n\r\n", false, "The proxy did not answer like an HTTP proxy.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            // The target h:22 is what the refusal sentences quote back to the user.
            checkHttpConnectReply(c.reply, "h", 22, c.creds);
            // Reached only when nothing was thrown, so only a case with an empty message can pass
            // here.
            EXPECT_STREQ(c.message, "");
        } catch (const ProxyHandshakeError& e) {
            EXPECT_EQ(e.what(), std::string(c.message));
            EXPECT_EQ(e.detail, c.detail);
        }
    }
}

// SOCKS5 requests end with the port as two big-endian bytes, so 22 becomes 0x00 0x16 and 258
// becomes 0x01 0x02; an IPv6 literal is bracketed both in the CONNECT line and in the Host header.
TEST(ProxyHandshake, RequestsAreWrittenByteForByte) {
    EXPECT_EQ(httpConnectRequest("::1", 22, ProxyCredentials{"u", "p"}),
              "CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    // A dotted IPv4 target is written as four raw address bytes after the four-byte header, 10
    // bytes in all with the port.
    EXPECT_EQ(socks5ConnectRequest("10.0.0.1", 22),
              std::string("\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x16", 10));
    // A name target gets a one-byte length prefix: for "ab" that is 4 header bytes, 1 length byte,
    // 2 name bytes and 2 port bytes, which makes 9.
    EXPECT_EQ(socks5ConnectRequest("ab", 258), std::string("\x05\x01\x00\x03\x02"
                                                           "ab\x01\x02",
                                                           9));
    // A 256-character name cannot fit a one-byte length, whose largest value is 255, so the
    // request is refused with a sentence that quotes the name.
    EXPECT_EQ(errorOf([] { socks5ConnectRequest(std::string(256, 'a'), 22); }),
              "The host name " + std::string(256, 'a') + " is too long for a SOCKS5 proxy.");
    // A line break in the name would add header lines to the request.
    EXPECT_EQ(errorOf([] { checkTargetHost("evil\r\nX-Injected: 1"); }),
              "This host name contains characters a host name cannot have.");
}

TEST(ProxyHandshake, Socks5AnswersAreChecked) {
    EXPECT_FALSE(
        socks5MethodChosen(std::string("\x05\x00", 2), true));  // no sub-negotiation although offered
    // Selecting the username/password method when credentials were offered returns true, meaning
    // that sub-negotiation has to follow.
    EXPECT_TRUE(socks5MethodChosen(std::string("\x05\x02", 2), true));
    // The same method choice with no credentials to send throws instead of returning.
    EXPECT_EQ(errorOf([] { socks5MethodChosen(std::string("\x05\x02", 2), false); }),
              "The proxy needs a username and password.");
    EXPECT_EQ(
        errorOf([] { socks5MethodChosen(std::string("\x05\xff", 2), true); }),
        "The proxy asks for a sign in method other than a username and password, which is not supported.");
    // The no-auth method that passes above is refused here, so it is the leading version byte that
    // fails the check.
    EXPECT_EQ(errorOf([] { socks5MethodChosen(std::string("\x04\x00", 2), false); }),
              "The proxy did not answer like a SOCKS5 proxy.");
    // The same four-byte reply header gives 4 or 0 address bytes to read next, depending only on
    // its last byte.
    EXPECT_EQ(socks5ReplyAddressLength(std::string("\x05\x00\x00\x01", 4), "h", 22), 4);
    EXPECT_EQ(socks5ReplyAddressLength(std::string("\x05\x00\x00\x03", 4), "h", 22), 0);
    // A nonzero status in the second byte becomes a refusal that quotes the target.
    EXPECT_EQ(errorOf([] { socks5ReplyAddressLength(std::string("\x05\x05\x00\x01", 4), "h", 22); }),
              "The proxy refused the connection to h:22.");
    // An address type byte the reader does not handle is reported as malformed.
    EXPECT_EQ(errorOf([] { socks5ReplyAddressLength(std::string("\x05\x00\x00\x07", 4), "h", 22); }),
              "The proxy sent a malformed reply.");
}

TEST(AgentReply, IdentitiesAndSignaturesAreReadStrictly) {
    std::string answer(1, char(agentIdentitiesAnswer));
    // The answer is a type byte, a count of 1, then the key blob and the comment as
    // length-prefixed strings.
    putU32(answer, 1);
    std::string blob;
    putString(blob, "ssh-ed25519");
    putString(blob, std::string(32, 'k'));
    putString(answer, blob);
    // The comment ends in a byte that is not valid UTF-8, and the list must still parse.
    putString(answer, "me\xff");
    const auto ids = readIdentitiesAnswer(answer);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].type, "ssh-ed25519");
    // Dropping the last byte leaves the comment shorter than its stated length, which must throw
    // instead of returning a partial list.
    EXPECT_EQ(errorOf([&] { readIdentitiesAnswer(answer.substr(0, answer.size() - 1)); }),
              "The SSH agent sent a malformed key list.");
    // A failure answer in place of a key list gets its own sentence, distinct from the one for
    // malformed data.
    EXPECT_EQ(errorOf([] { readIdentitiesAnswer(std::string(1, char(agentFailure))); }),
              "The SSH agent would not list its keys.");
    EXPECT_EQ(errorOf([] { readSignResponse(std::string(1, char(agentFailure))); }),
              "The SSH agent refused to sign with this key.");
    // The string here declares 9 bytes but only 2 follow, so the signature must be refused.
    EXPECT_EQ(errorOf([] {
                  readSignResponse(
                      std::string("\x0e\x00\x00\x00\x09"
                                  "ab",
                                  7));
              }),
              "The SSH agent sent a malformed signature.");
}

// ssh-keygen makes a CA and two ed25519 key pairs, signs key.pub as a user certificate for alice
// and bob, and signs other.pub as a host certificate (-h) valid from one minute before now to one
// minute after.
TEST(SshCertificate, ReadsARealCertificateAndRefusesBadLines) {
    QTemporaryDir dir;
    const QString d = dir.path();
    for (const char* name : {"ca", "key", "other"}) {
        test::runProgram("ssh-keygen", {"-q", "-N", "", "-t", "ed25519", "-f", d + "/" + name});
    }
    test::runProgram("ssh-keygen", {"-q", "-s", d + "/ca", "-I", "my-id", "-n", "alice,bob", d + "/key.pub"});
    test::runProgram("ssh-keygen",
                     {"-q", "-s", d + "/ca", "-I", "host", "-h", "-V", "-1m:+1m", d + "/other.pub"});
    // Reads a whole file as UTF-8, the way a pasted certificate line would arrive.
    auto read = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    };
    const SshCertificateInfo info = parseCertificate(read(d + "/key-cert.pub"));
    EXPECT_EQ(info.type.toStdString(), "ssh-ed25519-cert-v01@openssh.com");
    EXPECT_EQ(info.keyType().toStdString(), "ssh-ed25519");
    EXPECT_EQ(info.keyId.toStdString(), "my-id");
    EXPECT_EQ(info.principals, QStringList({"alice", "bob"}));
    EXPECT_FALSE(info.validBefore);  // signed without -V: forever
    EXPECT_FALSE(info.isExpired());
    const QString caLine = read(d + "/ca.pub");
    // The CA fingerprint must match what SshService computes from the CA's own public key line.
    EXPECT_EQ(info.caFingerprint.toStdString(), SshService::fingerprintOfPublicKey(caLine.toStdString()));
    const QString keyLine = read(d + "/key.pub");
    // The embedded key must equal the base64-decoded second field of key.pub.
    EXPECT_EQ(info.publicKeyBlob, QByteArray::fromBase64(keyLine.section(' ', 1, 1).toLatin1()));

    const QByteArray otherBlob = QByteArray::fromBase64(read(d + "/other.pub").section(' ', 1, 1).toLatin1());
    // Only the start of the message is compared, because it goes on to quote a fingerprint.
    EXPECT_NE(errorOf([&] {
                  certificateForKey(otherBlob, read(d + "/key-cert.pub"));
              }).find("This certificate was issued for a different key (SHA256:"),
              std::string::npos);
    EXPECT_EQ(errorOf([&] { parseCertificate(read(d + "/other-cert.pub")); }),
              "This is a host certificate. Signing in needs a user certificate.");
    // A line holding only the type, with no data field, gets the not-a-certificate sentence even
    // though the type has the certificate suffix.
    EXPECT_EQ(errorOf([] { parseCertificate("ssh-ed25519-cert-v01@openssh.com"); }),
              "This is not an SSH certificate. Certificate lines start with a type ending in "
              "-cert-v01@openssh.com.");
    // Real ed25519 certificate data behind an RSA certificate type name must fail to read rather
    // than yield info.
    const QString swapped = "ssh-rsa-cert-v01@openssh.com " + read(d + "/key-cert.pub").section(' ', 1, 1);
    EXPECT_EQ(errorOf([&] { parseCertificate(swapped); }),
              "This certificate could not be read. Paste the whole line from the -cert.pub file.");
}

TEST(HostCredentials, ResolvesFromTheVaultAndNamesWhatIsMissing) {
    // Builds a vault item with an id, a payload and a deleted flag.
    auto item = [](std::string id, std::shared_ptr<VaultPayload> p, bool deleted = false) {
        VaultItem i;
        i.id = std::move(id);
        i.payload = std::move(p);
        i.deleted = deleted;
        return i;
    };
    auto cred = std::make_shared<CredentialPayload>();
    cred->password = "pw";
    auto key = std::make_shared<SshKeyPayload>();
    key->privateKey = "KEY";
    key->certificate = "";
    auto jumpHost = std::make_shared<HostPayload>();
    jumpHost->hostname = "jump";
    jumpHost->authMethod = SshAuthMethod::publicKey;
    jumpHost->keyId = "gone";
    jumpHost->jumpHostId = "j";  // not followed
    // Holds a credential, a key with an empty certificate, a deleted copy of the credential, and a
    // jump host whose keyId names no item.
    const std::vector<VaultItem> items = {item("c", cred), item("k", key), item("dead", cred, true),
                                          item("j", jumpHost)};

    HostPayload host;
    host.username = "u";
    host.authMethod = SshAuthMethod::password;
    host.credentialId = "c";
    // With password auth the chosen credential id is looked up and its password is returned.
    EXPECT_EQ(resolveCredentials(host, items).password, "pw");
    // This item exists but is marked deleted, so it counts as gone from the vault.
    host.credentialId = "dead";
    EXPECT_EQ(errorOf([&] { resolveCredentials(host, items); }),
              "The credential this host uses is no longer in the vault.");
    host.credentialId.reset();
    EXPECT_EQ(errorOf([&] { resolveCredentials(host, items); }),
              "This host is set to use a saved credential, and none is chosen.");

    host.authMethod = SshAuthMethod::agent;
    host.inlinePassword = "old";
    // Agent auth sets useAgent and carries no password, even though an inline password is still
    // set.
    const SshCredentials agent = resolveCredentials(host, items);
    EXPECT_TRUE(agent.useAgent);
    EXPECT_FALSE(agent.password);

    host.authMethod = SshAuthMethod::publicKey;
    host.credentialSource = CredentialSource::inline_;
    // A key made only of whitespace counts as no key at all.
    host.inlinePrivateKey = " \n\t";
    EXPECT_EQ(errorOf([&] { resolveCredentials(host, items); }), "This host has no key saved for it.");
    host.credentialSource = CredentialSource::vault;
    host.keyId = "k";
    // The key item's empty certificate comes through unchanged.
    EXPECT_EQ(resolveCredentials(host, items).certificate, "");

    // resolveJump resolves the jump host's own credentials, and j uses public-key auth with keyId
    // "gone", so the error names the missing key.
    host.jumpHostId = "j";
    EXPECT_EQ(errorOf([&] { resolveJump(host, items); }),
              "The key this host uses is no longer in the vault.");
    // Item c exists but is a credential, not a host, and it is reported the same way as a missing
    // jump host.
    host.jumpHostId = "c";
    EXPECT_EQ(errorOf([&] { resolveJump(host, items); }),
              "The jump host for this connection is no longer in the vault.");
}

TEST(SshService, PublicKeyHelpers) {
    // A type with no data field, or a data field that is not base64, gives an empty result.
    EXPECT_FALSE(SshService::fingerprintOfPublicKey("ssh-ed25519"));
    EXPECT_FALSE(SshService::fingerprintOfPublicKey("ssh-ed25519 !!!"));
    QTemporaryDir dir;
    test::runProgram("ssh-keygen", {"-q", "-N", "", "-t", "ed25519", "-C", "c", "-f", dir.path() + "/k"});
    QFile priv(dir.path() + "/k"), pub(dir.path() + "/k.pub");
    priv.open(QIODevice::ReadOnly);
    pub.open(QIODevice::ReadOnly);
    // trimmed drops the trailing newline so that the comparison sees only the fields.
    const std::string publicLine = pub.readAll().trimmed().toStdString();
    // Derived with an empty comment and no passphrase, which is why the result has no comment
    // field.
    const auto derived = SshService::derivePublicKey(priv.readAll().toStdString(), "", std::nullopt);
    ASSERT_TRUE(derived);
    EXPECT_EQ(*derived, publicLine.substr(0, publicLine.rfind(' ')));  // exactly two fields
    // Extra words after the key data do not change the fingerprint.
    EXPECT_EQ(SshService::fingerprintOfPublicKey(publicLine + " more words"),
              SshService::fingerprintOfPublicKey(*derived));
    // Text that is not a key gives an empty result rather than throwing.
    EXPECT_FALSE(SshService::derivePublicKey("not a key", "c", std::nullopt));
}
