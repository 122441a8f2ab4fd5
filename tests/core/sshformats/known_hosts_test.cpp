/*
 * Checks parseKnownHosts, which turns known_hosts text into KnownHostEntry pins of host, port, key
 * type and fingerprint, and reports what it passes over in a KnownHostsSkipped: names written in
 * forms ssh would not look up, entries whose key cannot be checked here, and hashed names that
 * stand for no given host. Some cases compare against fixed expectations. Others hold the parser
 * to OpenSSH's own reading: they run ssh-keygen through test::runTool to make keys, hash files
 * with -H, look names up with -F and list fingerprints with -lf. Each of those writes its file
 * into a QTemporaryDir before running the tool on it.
 */
#include "core/ssh/known_hosts.h"

#include "core/ssh/ssh_fingerprint.h"
#include "tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace halvo {
namespace {

// A real ed25519 public key and its fingerprint.
const std::string kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
// The fingerprint every entry made from kKey must carry, computed with sshFingerprint over the
// Base64-decoded key bytes; FingerprintsMatchSshKeygen separately holds fingerprints to ssh-keygen
// -lf.
const std::string kFingerprint =
    sshFingerprint(QByteArray::fromBase64(QByteArray::fromStdString(kKey))).toStdString();

// Only plain names with a whole key become entries. Comment and blank lines, hashed names,
// @cert-authority and @revoked lines, names with '!', '*' or '?', the empty name between two
// commas, malformed brackets, a key that is not Base64 and a line with no key all yield nothing. A
// trailing comment, leading blanks, a tab separator and doubled spaces are tolerated, and a name
// keeps its case.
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
        "  Case.Example\tssh-ed25519  " +
        kKey + "  \n";
    // Entries follow the file's order and, within a line, the order of its names;
    // "[alt.example]:2222" gives port 2222, while the bracketed name with no port on the same line
    // is dropped.
    const std::vector<KnownHostEntry> expected = {
        {"server.example", 22, "ssh-ed25519", kFingerprint},
        {"192.0.2.7", 22, "ssh-ed25519", kFingerprint},
        {"alt.example", 2222, "ssh-ed25519", kFingerprint},
        {"kept.example", 22, "ssh-ed25519", kFingerprint},
        {"Case.Example", 22, "ssh-ed25519", kFingerprint},
    };
    EXPECT_EQ(parseKnownHosts(text), expected);

    // The same text with CRLF endings: a '\r' is inserted before every '\n', and the parse must
    // not change any entry.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(parseKnownHosts(crlf), expected);
}

// Names dropped because ssh would never look them up under the host and port they seem to name go
// to skipped.unmatched, kept as written. Entries whose key type cannot be checked here go to
// skipped.uncheckable. For example "[b.test]:22" is unmatched, since ssh looks port 22 up under
// the bare name, as is "[w]:0222", while "[c.test]:2222" pins c.test:2222. A hashed name on its
// own, and a line whose type disagrees with its key, land in neither list.
TEST(KnownHosts, WhatSshWouldNotMatchOrWeCannotCheckIsToldApart) {
    // Whole keys of types that are read elsewhere but cannot be checked here.
    const std::string dss = "AAAAB3NzaC1kc3MAAAABAQAAAAECAAAAAQMAAAABBA==";
    const std::string sk =
        "AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29tAAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fAAAABHNzaDo"
        "=";
    // hosts and uncheckable hold "host:port" strings; unmatched holds names exactly as they appear
    // in the line.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> hosts;
        std::vector<std::string> unmatched;
        std::vector<std::string> uncheckable;
    } cases[] = {
        {"a bracketed name without a port",
         "[bare-bracket.test] ssh-ed25519 " + kKey,
         {},
         {"[bare-bracket.test]"},
         {}},
        {"a bracketed name on port 22",
         "[b.test]:22,[c.test]:2222 ssh-ed25519 " + kKey,
         {"c.test:2222"},
         {"[b.test]:22"},
         {}},
        {"bracketed forms ssh never writes",
         "[x]:99999,[]:22,[y]:abc,[z]x,[w]:0222 ssh-ed25519 " + kKey,
         {},
         {"[x]:99999", "[]:22", "[y]:abc", "[z]x", "[w]:0222"},
         {}},
        {"a plain name after a hash",
         "|1|c2FsdA==|aGFzaA==,plain-after-hash.test ssh-ed25519 " + kKey,
         {},
         {"plain-after-hash.test"},
         {}},
        {"a plain hash", "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + kKey, {}, {}, {}},
        {"ssh-dss", "old.test ssh-dss " + dss, {}, {}, {"old.test:22"}},
        {"a security key", "[sk.test]:2200 sk-ssh-ed25519@openssh.com " + sk, {}, {}, {"sk.test:2200"}},
        {"a type naming another key", "odd.test ssh-dss " + kKey, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnownHostsSkipped skipped;
        std::vector<std::string> hosts;
        // The appended '\n' ends the line as a file would; each entry is flattened to "host:port"
        // for comparison.
        for (const auto& e : parseKnownHosts(c.text + "\n", &skipped))
            hosts.push_back(e.host + ":" + std::to_string(e.port));
        std::vector<std::string> uncheckable;
        for (const auto& e : skipped.uncheckable) {
            uncheckable.push_back(e.host + ":" + std::to_string(e.port));
            // An uncheckable entry keeps its host and port but must carry no fingerprint.
            EXPECT_TRUE(e.fingerprint.empty());
        }
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_EQ(skipped.unmatched, c.unmatched);
        EXPECT_EQ(uncheckable, c.uncheckable);
    }
}

// The name ssh looks a host up by: the host itself on port 22, "[host]:port" elsewhere.
std::string lookupName(const std::string& host, int port) {
    // For example ("alt.example", 2222) gives "[alt.example]:2222", and ("server.example", 22)
    // gives "server.example".
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Whether OpenSSH's own lookup (ssh-keygen -F, which shares ssh's matching) finds `name` in the file.
bool sshFinds(const QString& file, const std::string& name) {
    // ssh-keygen -F prints the matching lines of the file with header lines starting with '#', so
    // any other non-empty output line counts as a find.
    const auto r = test::runTool("ssh-keygen", {"-F", QString::fromStdString(name), "-f", file});
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) return true;
    return false;
}

// Every pin is a name ssh looks up, and every name skipped as unmatched is one it never finds
// under the host and port a reader would take it for.
TEST(KnownHosts, PinsAreTheNamesSshLooksUp) {
    // Each pin must be found by ssh-keygen under the name ssh would look it up by, and each
    // unmatched name must not be found under the host and port a reader would take it for.
    QTemporaryDir dir;
    const char* lines[] = {
        "server.example,192.0.2.7",
        "[alt.example]:2222",
        "[bare-bracket.test]",
        "[on-22.test]:22,[off-22.test]:2200",
        "[zero.test]:0222",
        "[zero.test]:222",
        "|1|c2FsdA==|aGFzaA==,plain-after-hash.test",
    };
    int pins = 0, unmatched = 0;
    for (const char* names : lines) {
        SCOPED_TRACE(names);
        // The same path is rewritten for each line, so ssh-keygen only ever sees the one line
        // under test.
        const QString file = dir.filePath("known_hosts");
        const std::string line = std::string(names) + " ssh-ed25519 " + kKey + "\n";
        test::writePrivateFile(file, QByteArray::fromStdString(line));
        KnownHostsSkipped skipped;
        for (const auto& e : parseKnownHosts(line, &skipped)) {
            ++pins;
            EXPECT_TRUE(sshFinds(file, lookupName(e.host, e.port))) << e.host << ":" << e.port;
        }
        for (const std::string& name : skipped.unmatched) {
            ++unmatched;
            std::string host = name;
            int port = 22;
            // A bracketed name is split the way a reader would take it: "[zero.test]:0222" gives
            // host zero.test and std::stoi("0222") = 222, and "[bare-bracket.test]", with nothing
            // after ']', keeps port 22. substr(close + 2) skips the "]:".
            if (name.starts_with('[')) {
                const std::size_t close = name.find(']');
                host = name.substr(1, close - 1);
                if (close + 1 < name.size()) port = std::stoi(name.substr(close + 2));
            }
            EXPECT_FALSE(sshFinds(file, lookupName(host, port))) << name;
        }
    }
    EXPECT_EQ(pins, 5);
    EXPECT_EQ(unmatched, 4);
}

// Flattens parsed entries to "host:port" strings, ignoring whatever was skipped.
std::vector<std::string> hostsOf(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : parseKnownHosts(text)) out.push_back(e.host + ":" + std::to_string(e.port));
    return out;
}

// A @revoked line removes its key for every name its pattern list matches, wherever in the file it
// stands, and leaves other keys, names and ports alone. "*" covers every name, "!ok.corp" exempts
// ok.corp from "*.corp", "A.CORP" matches "*.corp" despite its case, and "[alt.example]:2222"
// revokes only port 2222. A revocation line with no key revokes nothing.
TEST(KnownHosts, AKeyRevokedForANameIsNeverImportedForIt) {
    // A second key, for the lines that must not be touched by a revocation of the first.
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("other");
    // A second ed25519 key made with an empty passphrase; its Base64 blob is the second
    // space-separated field of the .pub file.
    ASSERT_EQ(test::runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", keyFile}).exitCode, 0);
    const std::string other = test::readFileBytes(keyFile + ".pub").split(' ').value(1).toStdString();
    // A revoked line whose name ssh-keygen -H hashed.
    const QString hashedFile = dir.filePath("hashed");
    test::writePrivateFile(hashedFile,
                           QByteArray::fromStdString("Hashed.Example ssh-ed25519 " + kKey + "\n"));
    // ssh-keygen -H rewrites the file in place with the name hashed, and its first field must
    // carry the "|1|" prefix. The case using it expects the revocation to reach "hashed.example",
    // although the name hashed was "Hashed.Example".
    ASSERT_EQ(test::runTool("ssh-keygen", {"-H", "-f", hashedFile}).exitCode, 0);
    const std::string hashedName = test::readFileBytes(hashedFile).split(' ').value(0).toStdString();
    ASSERT_TRUE(hashedName.starts_with("|1|"));

    const std::string k = " ssh-ed25519 " + kKey + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> hosts;
    } cases[] = {
        {"revoked for every name", "@revoked *" + k + "good.example" + k, {}},
        {"revoked after the line", "good.example" + k + "@revoked good.example" + k, {}},
        {"revoked for one of the names",
         "@revoked bad.example" + k + "good.example,bad.example" + k,
         {"good.example:22"}},
        {"negated in the revocation",
         "@revoked *.corp,!ok.corp" + k + "a.corp,ok.corp,A.CORP" + k,
         {"ok.corp:22"}},
        {"another key revoked",
         "@revoked * ssh-ed25519 " + other + "\ngood.example" + k,
         {"good.example:22"}},
        {"revoked on another port",
         "@revoked [alt.example]:2222" + k + "alt.example,[alt.example]:2222,[alt.example]:2200" + k,
         {"alt.example:22", "alt.example:2200"}},
        {"revoked under a hashed name",
         "@revoked " + hashedName + k + "hashed.example,kept.example" + k,
         {"kept.example:22"}},
        {"a revocation line without a key", "@revoked *\ngood.example" + k, {"good.example:22"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostsOf(c.text), c.hosts);
    }
}

// A line is kept only when its blob is a well-formed public key of exactly the type the line
// names. Truncated or padded blobs, a blob of another type or another curve, a host certificate
// and the two fixed short blobs all drop the line.
TEST(KnownHosts, LinesWhoseKeyIsNotAPublicKeyOfTheNamedTypeAreSkipped) {
    QTemporaryDir dir;
    std::map<std::string, std::string> blobs;  // key type -> Base64 blob, made by ssh-keygen
    // The three ecdsa sizes give three type names, so the map ends up with five entries keyed by
    // the type field of each .pub file.
    for (const auto& [type, bits] : std::vector<std::pair<const char*, const char*>>{
             {"ed25519", "256"}, {"rsa", "2048"}, {"ecdsa", "256"}, {"ecdsa", "384"}, {"ecdsa", "521"}}) {
        const QString key = dir.filePath(QString::fromLatin1(type) + bits);
        ASSERT_EQ(test::runTool("ssh-keygen", {"-q", "-t", type, "-b", bits, "-N", "", "-f", key}).exitCode,
                  0);
        const QList<QByteArray> pub = test::readFileBytes(key + ".pub").split(' ');
        blobs[pub.value(0).toStdString()] = pub.value(1).toStdString();
    }
    // A host certificate: not a plain host key.
    const QString ca = dir.filePath("ca");
    ASSERT_EQ(test::runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", ca}).exitCode, 0);
    // Signs the ed25519 key with the ca key as a host certificate (-h), with identity "host" and
    // principal cert.example; ssh-keygen writes it beside the key as ed25519256-cert.pub.
    ASSERT_EQ(test::runTool("ssh-keygen", {"-q", "-s", ca, "-h", "-I", "host", "-n", "cert.example",
                                           dir.filePath("ed25519256.pub")})
                  .exitCode,
              0);
    const std::string cert =
        test::readFileBytes(dir.filePath("ed25519256-cert.pub")).split(' ').value(1).toStdString();
    // Chops cut bytes off the end of the decoded blob and appends append, then re-encodes it. The
    // text stays valid Base64 while the key data inside is shortened or lengthened: cut 1 drops
    // one byte, and cut 0 with "x" adds one.
    auto recoded = [](const std::string& base64, int cut, const std::string& append = {}) {
        QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(base64));
        raw.chop(cut);
        raw += QByteArray::fromStdString(append);
        return raw.toBase64().toStdString();
    };
    struct Case {
        std::string type, blob;
        bool kept;
    } cases[] = {
        {"ssh-ed25519", blobs["ssh-ed25519"], true},
        {"ssh-rsa", blobs["ssh-rsa"], true},
        {"ecdsa-sha2-nistp256", blobs["ecdsa-sha2-nistp256"], true},
        {"ecdsa-sha2-nistp384", blobs["ecdsa-sha2-nistp384"], true},
        {"ecdsa-sha2-nistp521", blobs["ecdsa-sha2-nistp521"], true},
        {"ssh-ed25519", recoded(blobs["ssh-ed25519"], 1), false},
        {"ssh-rsa", recoded(blobs["ssh-rsa"], 10), false},
        {"ecdsa-sha2-nistp256", recoded(blobs["ecdsa-sha2-nistp256"], 1), false},
        {"ssh-ed25519", recoded(blobs["ssh-ed25519"], 0, "x"), false},
        {"ssh-rsa", blobs["ssh-ed25519"], false},
        {"ecdsa-sha2-nistp384", blobs["ecdsa-sha2-nistp256"], false},
        {"ssh-ed25519-cert-v01@openssh.com", cert, false},
        {"ssh-dss", recoded("AAAAB3NzaC1kc3MAAAABAQ==", 0), false},
        {"ssh-ed25519", "AAAA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.blob);
        // Each line names one host, so a kept line gives exactly one entry and a rejected one
        // none.
        const auto entries = parseKnownHosts("h.example " + c.type + " " + c.blob + "\n");
        EXPECT_EQ(entries.size(), c.kept ? 1u : 0u);
    }
}

// Lines for keys of every type, plain and hashed by ssh-keygen -H, against ssh-keygen -lf.
TEST(KnownHosts, FingerprintsMatchSshKeygen) {
    QTemporaryDir dir;
    QByteArray lines;
    // The pre-increment on each pass makes the bracketed ports 2201, 2202 and 2203.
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
        // Even lines hold two names and odd lines one. Each entry must carry the fingerprint
        // ssh-keygen lists in the second field for that same line.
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
    // Once every name is hashed and no host names are passed in, nothing can be pinned.
    EXPECT_TRUE(parseKnownHosts(hashed.toStdString()).empty());
}

// A file hashed by ssh-keygen -H: each hashed name is pinned for the hosts it stands for,
// exactly those ssh-keygen -F finds, and the names that stand for none are counted.
TEST(KnownHosts, HashedNamesArePinnedForTheHostsSshFindsThemUnder) {
    QTemporaryDir dir;
    const QString file = dir.filePath("known_hosts");
    test::writePrivateFile(file, QByteArray::fromStdString("web.example,192.0.2.7 ssh-ed25519 " + kKey +
                                                           "\n"
                                                           "[alt.example]:2222 ssh-ed25519 " +
                                                           kKey +
                                                           "\n"
                                                           "stranger.example ssh-ed25519 " +
                                                           kKey + "\n"));
    ASSERT_EQ(test::runTool("ssh-keygen", {"-H", "-f", file}).exitCode, 0);
    const std::string hashed = test::readFileBytes(file).toStdString();
    ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
    // No plain "example" survives hashing, so every pin below must come from matching the given
    // names against the hashes.
    ASSERT_EQ(hashed.find("example"), std::string::npos) << hashed;

    // As the vault holds them: ssh looks a name up lower-cased, and off port 22 with its port.
    const std::vector<KnownHostName> vault = {{"Web.Example", 22},   {"alt.example", 2222},
                                              {"alt.example", 22},   {"192.0.2.7", 22},
                                              {"web.example", 2222}, {"absent.example", 22}};
    KnownHostsSkipped skipped;
    // Pins come out in file order and keep the vault's spelling. Web.Example is pinned on 22, and
    // alt.example only on 2222. web.example:2222 and absent.example match nothing.
    const auto entries = parseKnownHosts(hashed, &skipped, vault);
    std::vector<std::string> pinned;
    for (const auto& e : entries) {
        pinned.push_back(e.host + ":" + std::to_string(e.port));
        EXPECT_EQ(e.fingerprint, kFingerprint);
        EXPECT_EQ(e.keyType, "ssh-ed25519");
    }
    EXPECT_EQ(pinned, (std::vector<std::string>{"Web.Example:22", "192.0.2.7:22", "alt.example:2222"}));
    // For every vault name, being pinned must agree with ssh-keygen -F finding its lower-cased
    // lookup name, so a false pin and a missed pin both fail.
    for (const KnownHostName& name : vault) {
        std::string lowered = name.host;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool ours = std::find(pinned.begin(), pinned.end(),
                                    name.host + ":" + std::to_string(name.port)) != pinned.end();
        EXPECT_EQ(ours, sshFinds(file, lookupName(lowered, name.port))) << name.host << ":" << name.port;
    }
    // stranger.example's line: one hashed name that stands for no host given.
    EXPECT_EQ(skipped.hashed.size(), 1u);
    EXPECT_TRUE(skipped.unmatched.empty());
    // Without the vault names, the same hashed text pins nothing.
    EXPECT_TRUE(parseKnownHosts(hashed, &skipped).empty());
}

}  // namespace
}  // namespace halvo
