/*
 * End-to-end tests of the session manager against real peers held by the shared test world: a
 * local shell, an SSH server with a keyboard-interactive port, SOCKS5 and HTTP proxies, telnetd, a
 * serial pseudo-terminal pair and mosh. Each test opens sessions through manager(), then polls
 * phases and screen text with waitUntil and waitForText, because connecting, output and vault
 * writes all arrive asynchronously. The fixture's TearDown closes every session, so one test's
 * sessions never reach the next. A private mount namespace is entered during static
 * initialisation, and the serial test skips when that failed. The last test builds its own
 * ProviderContainer and vault options, and puts the saved options back at the end.
 */
#include "features/sessions/session_manager.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/command_history.h"
#include "session_world.h"
#include "support/serial_port_pair.h"
#include "terminal/terminal_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <csignal>

#include <unistd.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Before main, while the process has one thread (see the serial fixture).
QString g_namespaceReason;
// Both the result and the reason are kept, so the serial test can skip with the reason instead of
// failing.
const bool g_namespace = enterPrivateMountNamespace(&g_namespaceReason);

class SessionsEndToEnd : public ::testing::Test {
  protected:
    // Runs after every TEST_F, including one that stopped at a failed ASSERT, so sessions left
    // open are closed there.
    void TearDown() override { closeEverything(); }

    // Types a command, sees its output, and ends the shell with `exit`: a clean end takes
    // the session away.
    void runsAndExits(const std::string& id, const std::string& exitCommand = "exit\r") {
        // The echoed command reads hal''vo-$((6*7)), while the shell prints halvo-42, so the wait
        // below can only be satisfied by real output and never by the echo.
        ASSERT_TRUE(waitConnected(id)) << describe(id);
        manager().input(id, "echo hal''vo-$((6*7))\r");
        EXPECT_TRUE(waitForText(id, "halvo-42")) << describe(id);
        manager().input(id, exitCommand);
        // byId becomes empty here, not just closed: a clean end removes the session.
        EXPECT_TRUE(waitUntil([&] { return !manager().byId(id); }, 15s)) << describe(id);
    }

    // As a person types: the line, its echo, then Enter.
    static void typeLine(const std::string& id, const std::string& line) {
        // Enter is sent only once the line is on screen, so the line is fully echoed by the time
        // it ends, which is what the history's remembering rule checks.
        manager().input(id, line);
        EXPECT_TRUE(waitForText(id, line));
        manager().input(id, "\r");
    }

    // Failure text: the phase as its integer value, the error and its detail, and the screen when
    // there is a terminal; "(gone)" once the session has been removed.
    static std::string describe(const std::string& id) {
        const auto s = manager().byId(id);
        if (!s) return "(gone)";
        return "phase " + std::to_string(int(s->phase)) + " error " + s->error.value_or("").toStdString() +
               " / " + s->errorDetail.value_or("").toStdString() + "\n" +
               (s->terminal ? screenText(*s->terminal) : "");
    }
};

TEST_F(SessionsEndToEnd, LocalShellRunsACommandAndItsExitClosesThePane) {
    // A local shell has no protocol and no host id, and its title and subtitle are fixed strings.
    const std::string id = manager().openLocal();
    const auto state = manager().byId(id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, QStringLiteral("Local shell"));
    EXPECT_EQ(state->subtitle, QStringLiteral("This device"));
    EXPECT_EQ(state->protocol, std::optional<HostProtocol>());
    EXPECT_FALSE(state->hostId);
    EXPECT_EQ(manager().count(), 1);
    runsAndExits(id);
    EXPECT_EQ(manager().count(), 0);
    // After the exit, both the tab list and the active session are empty too, not only the
    // manager's count.
    EXPECT_TRUE(world().container->read(sessionTabsProvider).state().empty());
    EXPECT_FALSE(world().container->read(activeSessionProvider).state());
}

TEST_F(SessionsEndToEnd, SshSignsInEveryWayAndRuns) {
    // Each case saves a fresh host named after the case, so the title check below also tells which
    // case is running.
    const auto& keys = world().sshd->keys();
    struct Case {
        const char* name;
        std::function<void(HostPayload&)> setUp;
    } cases[] = {
        {"password", [](HostPayload&) {}},
        {"key",
         [&](HostPayload& h) {
             // Public-key sign-in with the server's authorised ed25519 key, given inline rather
             // than as a file.
             h.authMethod = SshAuthMethod::publicKey;
             h.inlinePrivateKey = keys.ed25519;
         }},
        {"agent", [](HostPayload& h) { h.authMethod = SshAuthMethod::agent; }},
        {"socks5",
         [](HostPayload& h) {
             // The proxy's address, port and credentials all come from the world's SOCKS5 server;
             // the HTTP case below mirrors this.
             h.proxy = {HostProxyKind::socks5, "127.0.0.1", world().socks->port(), world().socks->username(),
                        world().socks->password()};
         }},
        {"http",
         [](HostPayload& h) {
             h.proxy = {HostProxyKind::http, "127.0.0.1", world().http->port(), world().http->username(),
                        world().http->password()};
         }},
        {"jump",
         [](HostPayload& h) {
             // The jump host is saved as a separate vault host and referred to by its id.
             HostPayload jump = sshHost();
             jump.name_ = "jump";
             h.jumpHostId = saveHost(jump).id;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostPayload host = sshHost();
        host.name_ = c.name;
        // The case changes the host before it is saved, so the vault item carries the case's
        // settings.
        c.setUp(host);
        const VaultItem item = saveHost(host);
        const std::string id = manager().openTerminal(item);
        EXPECT_EQ(manager().byId(id)->title, QString::fromUtf8(c.name));
        EXPECT_EQ(manager().byId(id)->protocol, HostProtocol::ssh);
        runsAndExits(id);
        // The last-connected time is saved on the host.
        EXPECT_TRUE(waitUntil(
            [&] { return vault().state().byId(item.id)->as<HostPayload>()->lastConnectedAt.has_value(); }));
    }
}

TEST_F(SessionsEndToEnd, KeyboardInteractiveGoesThroughThePrompter) {
    // A key the server does not authorise, on the keyboard-interactive port: the sign-in has to
    // end up asking the user through the prompter.
    HostPayload host = sshHost(world().sshd->kbdIntPort());
    host.authMethod = SshAuthMethod::publicKey;
    host.inlinePrivateKey = world().sshd->keys().unauthorized;
    const std::string id = manager().openTerminal(saveHost(host));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = manager().byId(id);
            // A host-key question may come first; accepting it inside the predicate lets the wait
            // go on to the prompt.
            if (s && s->phase == SessionPhase::awaitingHostKey) manager().resolveHostKey(id, true);
            return s && (s->phase == SessionPhase::awaitingInput || s->phase == SessionPhase::failed);
        },
        20s))
        << describe(id);
    ASSERT_EQ(manager().byId(id)->phase, SessionPhase::awaitingInput) << describe(id);
    ASSERT_TRUE(manager().byId(id)->authPrompt);
    manager().answerPrompt(id, std::vector<std::string>{SshdServer::password()});
    // An answer sent after the prompt was already answered must not disturb the sign-in.
    manager().answerPrompt(id, std::vector<std::string>{"second answer is ignored"});
    runsAndExits(id);
}

TEST_F(SessionsEndToEnd, ALostSshConnectionStaysClosedAndReconnectsInPlace) {
    const std::string id = manager().openTerminal(saveHost(sshHost()));
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    manager().input(id, "echo before-loss\r");
    ASSERT_TRUE(waitForText(id, "before-loss"));
    const auto tabBefore = world().container->read(sessionTabsProvider).tabOf(id);
    // SIGKILL on the server side drops the connection without a clean end, so the session stays in
    // place as closed.
    world().sshd->signalSessions(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return manager().byId(id)->phase == SessionPhase::closed; }, 20s))
        << describe(id);
    EXPECT_TRUE(manager().byId(id)->error);
    EXPECT_TRUE(waitForText(id, "[connection lost]"));
    const auto old = manager().byId(id)->terminal;
    auto reconnecting = manager().reconnect(id);
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    // A reconnect brings a new terminal model, so the earlier text is gone, while the tab keeps
    // its id.
    EXPECT_NE(manager().byId(id)->terminal, old);
    EXPECT_EQ(screenText(*manager().byId(id)->terminal).find("before-loss"), std::string::npos);
    EXPECT_EQ(world().container->read(sessionTabsProvider).tabOf(id)->id, tabBefore->id);
    runsAndExits(id);
}

TEST_F(SessionsEndToEnd, HostKeysNewChangedAndRefused) {
    const int port = world().sshd->port();
    const std::string key = KnownHostPayload::keyFor("127.0.0.1", port);
    // Gathers every live known-host item whose hostname and port give the same key as this server.
    auto pinsFor = [&] {
        std::vector<VaultItem> pins;
        for (const VaultItem& item : vault().state().live())
            if (const auto* k = item.as<KnownHostPayload>();
                k && KnownHostPayload::keyFor(k->hostname, k->port) == key)
                pins.push_back(item);
        return pins;
    };
    // A wrong pin: the server's key now counts as changed.
    for (const VaultItem& pin : pinsFor()) runTask(vault().deleteItem(pin.id));
    KnownHostPayload wrong;
    wrong.hostname = "127.0.0.1";
    wrong.port = port;
    wrong.keyType = "ssh-ed25519";
    wrong.fingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string wrongId = runTask(vault().saveItem(std::make_shared<KnownHostPayload>(wrong)));

    const VaultItem item = saveHost(sshHost());
    // Refused: the session fails and nothing is pinned.
    std::string id = manager().openTerminal(item);
    ASSERT_TRUE(waitUntil([&] { return manager().byId(id)->phase == SessionPhase::awaitingHostKey; }, 20s));
    EXPECT_EQ(manager().byId(id)->hostKeyPrompt->verdict, HostKeyVerdict::changed);
    // Refusing fails the session at once, with no waiting.
    manager().resolveHostKey(id, false);
    EXPECT_EQ(manager().byId(id)->phase, SessionPhase::failed);
    EXPECT_EQ(manager().byId(id)->error,
              QStringLiteral("The host key was not accepted, so the connection stopped."));
    // The question is answered already, so a late acceptance cannot revive the session.
    manager().resolveHostKey(id, true);  // answered already: nothing changes
    EXPECT_EQ(manager().byId(id)->phase, SessionPhase::failed);
    // Gives any vault write caused by the refusal time to land before the pins are counted.
    waitUntil([] { return false; }, 300ms);
    ASSERT_EQ(pinsFor().size(), 1u);
    EXPECT_EQ(pinsFor()[0].as<KnownHostPayload>()->fingerprint, wrong.fingerprint);

    // Accepted on reconnect: the old pin is replaced under its own id.
    auto reconnecting = manager().reconnect(id);
    ASSERT_TRUE(waitUntil([&] { return manager().byId(id)->phase == SessionPhase::awaitingHostKey; }, 20s));
    manager().resolveHostKey(id, true);
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    // The replacement is written asynchronously; the wait ends once the single pin holds a new
    // fingerprint.
    ASSERT_TRUE(waitUntil([&] {
        return pinsFor().size() == 1 && pinsFor()[0].as<KnownHostPayload>()->fingerprint != wrong.fingerprint;
    }));
    // The accepted key replaces the wrong pin under the same id instead of adding a second item.
    EXPECT_EQ(pinsFor()[0].id, wrongId);
    EXPECT_EQ(pinsFor()[0].as<KnownHostPayload>()->fingerprint,
              world().sshd->hostKeyFingerprint().toStdString());
    // Now trusted: the next session asks nothing.
    const std::string next = manager().openTerminal(item);
    // Stops on either phase, so if a prompt wrongly comes up the check below fails at once instead
    // of timing out.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = manager().byId(next);
            return s->phase == SessionPhase::connected || s->phase == SessionPhase::awaitingHostKey;
        },
        20s));
    EXPECT_EQ(manager().byId(next)->phase, SessionPhase::connected);
}

TEST_F(SessionsEndToEnd, TelnetRunsAndExits) {
    // Skips without telnetd, so a machine lacking it does not fail the suite.
    if (!world().telnetd) GTEST_SKIP() << "telnetd is not available";
    HostPayload host;
    host.name_ = "telnet box";
    host.protocol = HostProtocol::telnet;
    host.hostname = "127.0.0.1";
    host.port = world().telnetd->port();
    const std::string id = manager().openTerminal(saveHost(host));
    EXPECT_EQ(manager().byId(id)->protocol, HostProtocol::telnet);
    runsAndExits(id);
}

TEST_F(SessionsEndToEnd, SerialLineCarriesBothWaysAndALostLineReconnects) {
    if (!g_namespace) GTEST_SKIP() << "no private mount namespace: " << g_namespaceReason.toStdString();
    // The pair provides a pseudo-terminal device for the session and keeps the other end, which
    // the test writes with send and reads with receive.
    auto pair = std::make_unique<SerialPortPair>();
    ASSERT_TRUE(pair->start()) << pair->error().toStdString();
    HostPayload host;
    host.name_ = "console";
    host.protocol = HostProtocol::serial;
    host.serial.device = pair->device().toStdString();
    const std::string id = manager().openTerminal(saveHost(host));
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    pair->send("router> ");
    EXPECT_TRUE(waitForText(id, "router>"));
    manager().input(id, "show\r");
    // receive(5) takes exactly the five bytes of "show\r", so any extra byte or a line-ending
    // change would fail the match.
    EXPECT_EQ(pair->receive(5), QByteArray("show\r"));
    // Stopping the pair drops the line; the session becomes closed and prints its lost-connection
    // marker.
    pair->stop();
    ASSERT_TRUE(waitUntil([&] { return manager().byId(id)->phase == SessionPhase::closed; }, 15s))
        << describe(id);
    EXPECT_TRUE(waitForText(id, "[connection lost]"));
    // The host is not saved again: the reconnect opens the device path stored when the first pair
    // was running.
    pair = std::make_unique<SerialPortPair>();
    ASSERT_TRUE(pair->start()) << pair->error().toStdString();
    auto reconnecting = manager().reconnect(id);
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    pair->send("again> ");
    EXPECT_TRUE(waitForText(id, "again>"));
}

TEST_F(SessionsEndToEnd, MoshStartsThroughSshAndRefusesAJumpHost) {
    HostPayload host = sshHost();
    host.protocol = HostProtocol::mosh;
    host.name_ = "mosh";
    const std::string id = manager().openTerminal(saveHost(host));
    EXPECT_EQ(manager().byId(id)->protocol, HostProtocol::mosh);
    runsAndExits(id);

    // A copy of the mosh host that also names a jump host: the session fails with an explanation
    // instead of trying to connect.
    HostPayload jumped = host;
    jumped.jumpHostId = saveHost(sshHost()).id;
    const std::string refused = manager().openTerminal(saveHost(jumped));
    ASSERT_TRUE(waitUntil([&] { return manager().byId(refused)->phase == SessionPhase::failed; }));
    EXPECT_EQ(
        manager().byId(refused)->error,
        QStringLiteral("Mosh talks to the host directly over UDP, so it cannot go through a jump host or "
                       "proxy. Connect over SSH instead."));
}

// The arguments of the mosh-client this process started, from /proc.
QStringList moshClientArguments() {
    // Walks every process directory in /proc and returns the command line of the first mosh-client
    // whose parent is this process, or an empty list.
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (comm) state ppid ...
        const QStringList rest = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (rest.size() < 2 || rest[1] != self || !line.contains(QLatin1String("(mosh-client)"))) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        // /proc cmdline separates arguments with NUL bytes and ends with one; SkipEmptyParts drops
        // the empty piece after it.
        QStringList args = QString::fromLocal8Bit(cmdline.readAll()).split(QChar(0), Qt::SkipEmptyParts);
        return args;
    }
    return {};
}

TEST_F(SessionsEndToEnd, MoshClientGoesWhereTheSshConnectionArrived) {
    // mosh-server listens on the address the SSH connection reached: the client is given
    // that address, as the connection saw it, not the name to look up again.
    HostPayload host = sshHost();
    host.protocol = HostProtocol::mosh;
    // The host is saved as "localhost", so the client's address has to come from the SSH
    // connection and not from the name.
    host.hostname = "localhost";
    const std::string id = manager().openTerminal(saveHost(host));
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    const QStringList args = moshClientArguments();
    ASSERT_GE(args.size(), 3) << args.join(u' ').toStdString();
    // args[0] is the program; the first argument is the address the SSH connection reached.
    EXPECT_EQ(args[1], QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(args.join(u' ').contains(QLatin1String("localhost")));
    runsAndExits(id);
}

TEST_F(SessionsEndToEnd, StartupLineRunsInTheNewShellAndIsNotRemembered) {
    HostPayload host = sshHost();
    // Spaces around the path test trimming; the apostrophe in the variable's value tests shell
    // quoting.
    host.initialPath = "  /tmp  ";
    host.startupCommand = "echo started-$((2+3))";
    host.environment = {{"HALVO_REFUSED", "it's"}};
    const VaultItem item = saveHost(host);
    const std::string id = manager().openTerminal(item);
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    EXPECT_TRUE(waitForText(id, "started-5")) << describe(id);
    typeLine(id, "echo \"$HALVO_REFUSED:$(pwd)\"");
    EXPECT_TRUE(waitForText(id, "it's:/tmp")) << describe(id);
    // Only the typed line went into the history.
    CommandHistory& history = world().container->read(commandHistoryProvider);
    // History is kept per host id. Only the typed line is stored, never the start-up line.
    ASSERT_TRUE(waitUntil([&] { return history.state().count(item.id) > 0; }));
    EXPECT_EQ(history.state().at(item.id), (std::vector<std::string>{"echo \"$HALVO_REFUSED:$(pwd)\""}));
}

TEST_F(SessionsEndToEnd, BroadcastReachesEveryPaneOnceAndHistoryOnlyForTheTypedOne) {
    const std::string a = manager().openLocal();
    // The second pane opens beside the first, in the same tab, so broadcast has two panes to
    // reach.
    const std::string b = manager().openLocal({.axis = PaneAxis::horizontal, .beside = a});
    ASSERT_TRUE(waitConnected(a));
    ASSERT_TRUE(waitConnected(b));
    auto& tabs = world().container->read(sessionTabsProvider);
    ASSERT_EQ(tabs.state().size(), 1u);
    tabs.setBroadcast(tabs.state()[0].id, true);
    CommandHistory& history = world().container->read(commandHistoryProvider);
    // Cleared first, so entries left by earlier tests cannot satisfy the check below.
    runTask(history.clear());
    typeLine(a, "echo both-$((40+2))");
    EXPECT_TRUE(waitForText(a, "both-42"));
    EXPECT_TRUE(waitForText(b, "both-42"));
    // Once each: the echoed command and its output, not twice.
    waitUntil([] { return false; }, 300ms);
    for (const auto& id : {a, b}) {
        const std::string text = screenText(*manager().byId(id)->terminal);
        size_t count = 0;
        // The typed command reads both-$((40+2)), so each "both-42" is a line of output; a count
        // above one means the input was sent to that pane more than once.
        for (size_t at = text.find("both-42"); at != std::string::npos; at = text.find("both-42", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << text;
    }
    ASSERT_TRUE(waitUntil([&] { return history.state().count("local") > 0; }));
    // Local shells share the "local" history key, and only the pane that was typed into adds to
    // it, even though both panes ran the command.
    EXPECT_EQ(history.state().at("local"), (std::vector<std::string>{"echo both-$((40+2))"}));
}

TEST_F(SessionsEndToEnd, ACommandThatWrapsOnTheScreenIsRemembered) {
    // A wide pane and a narrow split one: either way the command runs past the width.
    struct Case {
        int columns;
        int length;
    };
    // In both cases the command is longer than the width: 130 characters in 120 columns, 27 in 24.
    for (const Case c : {Case{120, 130}, Case{24, 27}}) {
        SCOPED_TRACE(c.columns);
        const std::string id = manager().openLocal();
        ASSERT_TRUE(waitConnected(id)) << describe(id);
        const auto terminal = manager().byId(id)->terminal;
        terminal->resize(c.columns, 24);
        CommandHistory& history = world().container->read(commandHistoryProvider);
        runTask(history.clear());
        std::string command = "echo wrap-" + std::to_string(c.length) + "-";
        // Pads with 'w' up to the case's length. For 27, "echo wrap-27-" is 13 characters, so 14
        // are added.
        command += std::string(size_t(c.length) - command.size(), 'w');
        ASSERT_EQ(command.size(), size_t(c.length));
        manager().input(id, command);
        const auto echoed = [&] {
            const TerminalModel& t = *terminal;
            // Searches the text of every line, so a command wrapped over several rows has to
            // appear in one piece.
            return t.textBetween(t.anchor(0, 0), t.anchor(t.lineCount() - 1, INT_MAX)).find(command) !=
                   std::string::npos;
        };
        ASSERT_TRUE(waitUntil(echoed)) << "the command was never echoed\n" << describe(id);
        manager().input(id, "\r");
        EXPECT_TRUE(waitUntil([&] { return history.state().count("local") > 0; }))
            << "the wrapped command was not remembered\n"
            << describe(id);
        // The guard keeps at() from throwing when the wait above has already failed.
        if (history.state().count("local")) {
            EXPECT_EQ(history.state().at("local"), std::vector<std::string>{command});
        }
        // Each case closes its session, so the next case starts with one local session only.
        runTask(manager().close(id));
    }
}

TEST_F(SessionsEndToEnd, TeardownsThatOverlapDoNotRaceAndLateResultsAreDropped) {
    // Closing, reconnecting and closing again while the first teardown still waits.
    const std::string id = manager().openTerminal(saveHost(sshHost()));
    ASSERT_TRUE(waitConnected(id));
    // The tasks are kept in variables and none is awaited, so all four overlap while the first
    // teardown is still running.
    auto first = manager().reconnect(id);
    auto second = manager().reconnect(id);
    auto third = manager().close(id);
    auto fourth = manager().close(id);
    EXPECT_TRUE(waitUntil([&] { return !manager().byId(id); }, 15s));
    // A session closed while it connects leaves nothing behind.
    const std::string early = manager().openTerminal(saveHost(sshHost()));
    // Closed while still connecting. The one-second wait gives a late connect result time to
    // arrive, and it must not bring the session back.
    runTask(manager().close(early));
    EXPECT_FALSE(manager().byId(early));
    waitUntil([] { return false; }, 1s);
    EXPECT_FALSE(manager().byId(early));
}

TEST_F(SessionsEndToEnd, AFilesSessionConnectsAndReachesItsEndWhenLost) {
    const VaultItem item = saveHost(sshHost());
    const std::string id = manager().openFiles(item);
    // A files session takes its tab title from the host's name and has no terminal model.
    EXPECT_EQ(manager().byId(id)->tabTitle(), QStringLiteral("SFTP: fixture"));
    EXPECT_FALSE(manager().byId(id)->terminal);
    ASSERT_TRUE(waitConnected(id)) << describe(id);
    EXPECT_TRUE(manager().sftpFor(id));
    const auto dup = manager().duplicate(id);
    ASSERT_TRUE(dup);
    EXPECT_EQ(manager().byId(*dup)->kind, SessionKind::files);
    // The duplicate is a second files session on the same host, and it has to connect as well.
    ASSERT_TRUE(waitConnected(*dup));
    world().sshd->signalSessions(SIGKILL);
    // The longer timeout gives the files session time to notice the lost connection.
    EXPECT_TRUE(waitUntil([&] { return manager().byId(id)->phase == SessionPhase::closed; }, 90s))
        << describe(id);
}

TEST_F(SessionsEndToEnd, DeletedHostsAreNotReopened) {
    const VaultItem item = saveHost(sshHost());
    const std::string id = manager().openTerminal(item);
    runTask(manager().close(id));
    const std::string again = manager().openTerminal(item);
    // The host is deleted after the session opened but before the reconnect, so the reconnect
    // finds nothing to connect to.
    runTask(vault().deleteItem(item.id));
    runTask(manager().reconnect(again));
    EXPECT_EQ(manager().byId(again)->phase, SessionPhase::failed);
    EXPECT_EQ(manager().byId(again)->error, QStringLiteral("That host is no longer in the vault."));
    // No duplicate can be made from a host that is gone.
    EXPECT_FALSE(manager().duplicate(again));
}

}  // namespace

namespace {

TEST_F(SessionsEndToEnd, ALateFailureOfTheReplacedAttemptIsDropped) {
    // The same refused key and keyboard-interactive port as the prompter test, so each attempt
    // stops at a prompt.
    HostPayload host = sshHost(world().sshd->kbdIntPort());
    host.authMethod = SshAuthMethod::publicKey;
    host.inlinePrivateKey = world().sshd->keys().unauthorized;
    const std::string id = manager().openTerminal(saveHost(host));
    // Accepts any host-key question and waits until the session either asks for input or fails.
    auto untilAsked = [&] {
        return waitUntil(
            [&] {
                const auto s = manager().byId(id);
                if (s && s->phase == SessionPhase::awaitingHostKey) manager().resolveHostKey(id, true);
                return s && (s->phase == SessionPhase::awaitingInput || s->phase == SessionPhase::failed);
            },
            20s);
    };
    ASSERT_TRUE(untilAsked());
    ASSERT_EQ(manager().byId(id)->phase, SessionPhase::awaitingInput) << describe(id);
    // The reconnect declines the old question; the old attempt then fails, after the new one began.
    auto reconnecting = manager().reconnect(id);
    ASSERT_TRUE(untilAsked());
    // Gives the old attempt time to fail. Its failure must change neither the phase nor the error
    // of the new attempt.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(manager().byId(id)->phase, SessionPhase::awaitingInput) << describe(id);
    EXPECT_FALSE(manager().byId(id)->error);
    manager().answerPrompt(id, std::vector<std::string>{SshdServer::password()});
    runsAndExits(id);
}

TEST(SessionsAndTheAccount, LockingLeavesSessionsRunningAndSigningOutClosesThem) {
    // The global vault options are saved first and restored at the end, so later tests see the
    // world's settings.
    const VaultOptions saved = vaultProviderOptions();
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    // A temporary data folder and a separate secure-service name keep this second account apart
    // from the world's.
    vaultProviderOptions().secureService = saved.secureService + QStringLiteral("-second");
    {
        // A container of its own, so this test's vault and sessions are destroyed at the end of
        // the block.
        ProviderContainer container;
        VaultRepository& repo = container.read(vaultProvider);
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(world().server->url()));
        runTask(repo.registerAccount("second@example.com", world().password, std::nullopt));
        SessionManager& sessions = container.read(sessionManagerProvider);
        const std::string id = sessions.openLocal();
        ASSERT_TRUE(waitUntil([&] { return sessions.byId(id)->phase == SessionPhase::connected; }));
        // Locking leaves the local session connected, and it still runs commands.
        repo.lock();
        EXPECT_EQ(sessions.count(), 1);
        EXPECT_EQ(sessions.byId(id)->phase, SessionPhase::connected);
        sessions.input(id, "echo still-$((1+1))\r");
        EXPECT_TRUE(waitUntil(
            [&] { return screenText(*sessions.byId(id)->terminal).find("still-2") != std::string::npos; }));
        runTask(repo.unlock(world().password));
        // Signing out closes every session and removes their tabs.
        runTask(repo.signOut());
        EXPECT_EQ(sessions.count(), 0);
        EXPECT_TRUE(container.read(sessionTabsProvider).state().empty());
        EXPECT_FALSE(sessions.isOpen(id));
        // Gives the teardown started by signing out time to finish before the container is
        // destroyed.
        waitUntil([] { return false; }, 300ms);
    }
    vaultProviderOptions() = saved;
}

}  // namespace
