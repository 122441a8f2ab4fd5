/*
 * Tests starting a Mosh session step by step: building the remote mosh-server command, finding its
 * connect line, building the client's environment, resolving the host, and launching mosh-client
 * in a terminal channel. Pure helpers are checked with fixed inputs. The rest run against the test
 * sshd and, where mosh-client is on PATH, end to end. Failures surface as SshFailure with a
 * user-facing message and a detail, which each failing case checks.
 */
#include "core/channels/mosh_start.h"

#include "core/ssh/ssh_failure.h"

#include "channel_recorder.h"
#include "ssh_test_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::ChannelRecorder;
using halvo::test::runTask;

namespace {
// The fixed arguments that end every server command whatever the path. Each case below expects the
// program, quoted or bare, followed by these.
const QString kOptions = QStringLiteral(" new -s -c 256 -l LANG=en_US.UTF-8 -l LC_ALL=en_US.UTF-8");
// Stands in for the key in the connect line. The parse rejects the same key one character shorter.
const char* kKey = "AbCdEfGhIjKlMnOpQr/+9z";  // 22 characters
}  // namespace

// Blank paths fall back to the bare program name. Other paths are trimmed and single-quoted, so
// spaces, semicolons and $(…) reach the shell as plain text. A leading ~/ stays outside the quotes
// so the shell still expands it. An embedded quote is closed, escaped and reopened as '\''.
TEST(MoshStart, ServerCommandQuotesThePath) {
    struct Case {
        const char* path;
        QString program;
    } cases[] = {
        {"", QStringLiteral("mosh-server")},
        {"   ", QStringLiteral("mosh-server")},
        {" /usr/local/bin/mosh-server ", QStringLiteral("'/usr/local/bin/mosh-server'")},
        {"~/.local/bin/mosh-server", QStringLiteral("~/'.local/bin/mosh-server'")},
        {"/opt/my mosh/mosh-server; rm -rf ~", QStringLiteral("'/opt/my mosh/mosh-server; rm -rf ~'")},
        {"/o'dd/$(id)", QStringLiteral("'/o'\\''dd/$(id)'")},
    };
    for (const Case& c : cases) EXPECT_EQ(moshServerCommand(QString::fromUtf8(c.path)), c.program + kOptions);
}

TEST(MoshStart, ConnectLineIsFoundInTheServerOutput) {
    const QString banner =
        QStringLiteral("\r\nmosh-server (mosh 1.4.0) [build mosh 1.4.0]\r\nCopyright 2012\r\n\r\n");
    // The connect line is found between the banner and later text, and the port and key are taken
    // from it.
    EXPECT_EQ(
        parseMoshConnect(banner +
                         QStringLiteral("MOSH CONNECT 60004 %1\r\n\r\n[detached]").arg(QLatin1String(kKey))),
        (MoshServerInfo{60004, QString::fromLatin1(kKey)}));
    // Rejected in turn: a 21-character key, a port that is not a number, and output with no
    // connect line at all.
    EXPECT_EQ(parseMoshConnect(QStringLiteral("MOSH CONNECT 60004 AbCdEfGhIjKlMnOpQr/+9\r\n")), std::nullopt);
    EXPECT_EQ(parseMoshConnect(QStringLiteral("MOSH CONNECT port %1").arg(QLatin1String(kKey))),
              std::nullopt);
    EXPECT_EQ(parseMoshConnect(banner), std::nullopt);
}

// A locale that already names UTF-8, in either letter case, adds nothing. An empty or "C" locale
// adds C.UTF-8 for both LANG and LC_ALL, after the key entries.
TEST(MoshStart, ClientEnvironmentCarriesTheKeyAndAUtf8Locale) {
    const MoshServerInfo info{60001, QString::fromLatin1(kKey)};
    const EnvironmentEntries base{{QStringLiteral("MOSH_KEY"), info.key},
                                  {QStringLiteral("MOSH_PREDICTION_DISPLAY"), QStringLiteral("adaptive")}};
    EXPECT_EQ(moshClientEnvironment(info, QStringLiteral("en_GB.UTF-8")), base);
    EXPECT_EQ(moshClientEnvironment(info, QStringLiteral("de_DE.utf-8")), base);
    EnvironmentEntries withLocale = base;
    withLocale.append({QStringLiteral("LANG"), QStringLiteral("C.UTF-8")});
    withLocale.append({QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")});
    EXPECT_EQ(moshClientEnvironment(info, QString()), withLocale);
    EXPECT_EQ(moshClientEnvironment(info, QStringLiteral("C")), withLocale);
}

// A shell script stands in for mosh-client and prints its arguments, MOSH_KEY and TERM. The
// arguments must be just the host and port, while the key shows up only through the environment.
TEST(MoshStart, KeyReachesTheClientOnlyThroughItsEnvironment) {
    // A stand-in client that reports what it was given.
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("mosh-client"));
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"args=$*\"; echo \"key=$MOSH_KEY\"; echo \"term=$TERM\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto channel =
        startMoshClient(QStringLiteral("127.0.0.1"), fake, 80, {60001, QString::fromLatin1(kKey)}, 24);
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains("args=127.0.0.1 60001\r\n")) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains(QByteArray("key=") + kKey)) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains("term=xterm-256color"));
}

// Literal addresses come back unchanged. "localhost" gives the IPv4 address whatever order the
// answers come in. An unknown name throws SshFailure with a message naming the host and a
// non-empty detail.
TEST(MoshStart, ResolvesLiteralsAndPrefersIpv4) {
    EXPECT_EQ(runTask(resolveForMosh(QStringLiteral("127.0.0.1"))), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(runTask(resolveForMosh(QStringLiteral("::1"))), QStringLiteral("::1"));
    // "localhost" answers with ::1 and 127.0.0.1 on Debian, in either order.
    EXPECT_EQ(runTask(resolveForMosh(QStringLiteral("localhost"))), QStringLiteral("127.0.0.1"));
    try {
        runTask(resolveForMosh(QStringLiteral("no-such-host.invalid")));
        ADD_FAILURE() << "resolved";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message(), QStringLiteral("Could not look up no-such-host.invalid."));
        EXPECT_FALSE(f.detail().isEmpty());
    }
}

// Disabled until SshConnection::exec with a pseudo-terminal no longer corrupts its
// request (a GCC 12 coroutine fault on the SSH side); they need a working exec.
TEST(MoshStart, EndToEndOverSsh) {
    // mosh-server is started over SSH, and the SSH connection is closed before the client starts,
    // so the session must work without it. The typed line computes 42 in the remote shell, so
    // "mosh-42" can only come from running it, not from the echo of the typed text. Lines end with
    // \r, as Enter does.
    const auto client = findMoshClient();
    ASSERT_TRUE(client.has_value()) << "mosh-client is not on PATH";
    auto connection = test::connectToSshd();
    const MoshServerInfo info = runTask(startMoshServer(*connection, QString()), 30s);
    connection->close();
    const QString ip = runTask(resolveForMosh(QString::fromStdString(test::sshd().host())));
    auto channel = startMoshClient(ip, *client, 80, info, 24);
    ChannelRecorder rec(*channel);
    // The remote shell answers through mosh; leaving it ends server and client.
    channel->write("echo mosh-$((6*7))\r");
    EXPECT_TRUE(rec.waitFor("mosh-42", 20s)) << rec.bytes.toStdString();
    channel->write("exit\r");
    ASSERT_TRUE(rec.waitForEnd(20s));
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(0));
}

// mosh-server listens on the address the SSH connection arrived at: over IPv6 the client must
// go there, although the name ("localhost" here) resolves to IPv4.
TEST(MoshStart, TheClientGoesToTheAddressTheSshConnectionReached) {
    const auto client = findMoshClient();
    ASSERT_TRUE(client.has_value()) << "mosh-client is not on PATH";
    // A second sshd that listens only on ::1. peerAddress reports the address a connection
    // reached, and for the shared server it equals that server's host.
    test::SshdServer v6(test::SshdOptions{{QStringLiteral("ListenAddress ::1")}});
    SshConnectRequest request;
    request.host = "::1";
    request.port = v6.port();
    request.credentials.username = test::SshdServer::userName().toStdString();
    request.credentials.password = test::SshdServer::password();
    request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    auto connection = runTask(SshService::connect(std::move(request)));
    EXPECT_EQ(connection->peerAddress(), QStringLiteral("::1"));
    EXPECT_EQ(test::connectToSshd()->peerAddress(), QString::fromStdString(test::sshd().host()));

    const MoshServerInfo info = runTask(startMoshServer(*connection, QString()), 30s);
    const std::optional<QString> peer = connection->peerAddress();
    connection->close();
    // Given the peer address, resolution returns ::1 even for "localhost", which alone resolves to
    // IPv4.
    const QString ip = runTask(resolveForMosh(QStringLiteral("localhost"), peer));
    EXPECT_EQ(ip, QStringLiteral("::1"));
    auto channel = startMoshClient(ip, *client, 80, info, 24);
    ChannelRecorder rec(*channel);
    channel->write("echo mosh-$((6*7))\r");
    EXPECT_TRUE(rec.waitFor("mosh-42", 20s)) << rec.bytes.toStdString();
    channel->write("exit\r");
    ASSERT_TRUE(rec.waitForEnd(20s));
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(0));
}

// A path with no program gives the not-installed message. The detail carries the path that was
// tried, space included.
TEST(MoshStart, MissingServerGivesTheNotInstalledSentence) {
    auto connection = test::connectToSshd();
    try {
        runTask(startMoshServer(*connection, QStringLiteral("/nonexistent/mosh server")), 30s);
        ADD_FAILURE() << "started";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message(),
                  QStringLiteral("Mosh is not installed on this host. Install the mosh package there, or "
                                 "set the path to mosh-server in the host settings."));
        EXPECT_TRUE(f.detail().contains(QLatin1String("/nonexistent/mosh server")))
            << f.detail().toStdString();
    }
}

// The script and its folder are made readable and executable by others, so the server's user can
// run it. The 500 ms answer limit gives up long before the 30 s task limit, and the timeout comes
// with an empty detail.
TEST(MoshStart, ServerThatNeverAnswersTimesOut) {
    auto connection = test::connectToSshd();
    QTemporaryDir dir;
    // A "server" that prints nothing and keeps running.
    const QString path = dir.filePath(QStringLiteral("silent"));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 60\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                          QFile::ExeOther);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    try {
        runTask(startMoshServer(*connection, path, 500ms), 30s);
        ADD_FAILURE() << "started";
    } catch (const SshFailure& f) {
        EXPECT_EQ(f.message(),
                  QStringLiteral("mosh-server did not answer. Check that Mosh is installed on the host."));
        EXPECT_TRUE(f.detail().isEmpty());
    }
}
