/*
 * Starts and stops the shared sessions test world and gives tests short helpers over its provider
 * container: the vault, the session manager, an SSH host aimed at the fixture sshd, and polling
 * waits on a session's phase and terminal text. Every helper reaches the world through world(), so
 * each one needs a live world first.
 */
#include "session_world.h"

#include "core/vault/vault_providers.h"
#include "features/sessions/session_manager.h"
#include "terminal/terminal_model.h"

namespace halvo::test {

namespace {

// world() dereferences this pointer without a check, so it must point at a live world before any
// helper runs.
SessionWorld* shared = nullptr;

[[maybe_unused]] auto* const registered = addFeatureWorld(shared);

}  // namespace

void SessionWorld::start() {
    startSshd();
    socks = std::make_unique<MicrosocksProcess>();
    http = std::make_unique<TinyproxyProcess>();
    telnetd = std::make_unique<TelnetdServer>();
    // A telnetd that fails to start is dropped, so tests see a null pointer rather than a dead
    // server.
    if (!telnetd->start()) telnetd.reset();
    open(QStringLiteral("HalvoSessions"));
    sessionManagerOptions().deadlines.signIn = std::chrono::seconds(20);
    signUp("sessions@example.com", password);
}

void SessionWorld::stop() {
    closeEverything();
}

SessionWorld& world() {
    return *shared;
}

VaultRepository& vault() {
    return world().container->read(vaultProvider);
}

SessionManager& manager() {
    return world().container->read(sessionManagerProvider);
}

VaultItem saveHost(const HostPayload& host) {
    const std::string id = runTask(vault().saveItem(std::make_shared<HostPayload>(host)));
    return *vault().state().byId(id);
}

HostPayload sshHost(int port) {
    HostPayload host;
    host.name_ = "fixture";
    host.hostname = world().sshd->host();
    // Port 0 means the fixture sshd's own port; any other value, such as 1, is used as given.
    host.port = port ? port : world().sshd->port();
    host.username = SshdServer::userName().toStdString();
    host.authMethod = SshAuthMethod::password;
    host.credentialSource = CredentialSource::inline_;
    host.inlinePassword = SshdServer::password();
    return host;
}

std::string screenText(const TerminalModel& model) {
    std::string out;
    // Every line, the last one included, ends in a newline, so lines "a" and "b" give "a\nb\n",
    // and a text bounded by newlines can only match one whole line.
    for (int i = 0; i < model.lineCount(); ++i) out += model.lineText(i) + "\n";
    return out;
}

bool waitForText(const std::string& sessionId, const std::string& text, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            const auto s = manager().byId(sessionId);
            return s && s->terminal && screenText(*s->terminal).find(text) != std::string::npos;
        },
        limit);
}

bool waitForShellSize(const std::string& sessionId, int rows, int columns) {
    // A size reaches the program once it has held for a moment: ask until the answer is it.
    const std::string answer = "\n" + std::to_string(rows) + " " + std::to_string(columns) + "\n";
    // 40 tries of 500 ms give the size about 20 seconds to settle, and each try asks again.
    for (int attempt = 0; attempt < 40; ++attempt) {
        manager().input(sessionId, "stty size\r");
        if (waitForText(sessionId, answer, std::chrono::milliseconds(500))) return true;
    }
    return false;
}

bool waitConnected(const std::string& sessionId, std::chrono::milliseconds limit) {
    return waitUntil(
               [&] {
                   const auto s = manager().byId(sessionId);
                   if (!s) return false;
                   // Each poll answers a host-key question with yes; failed ends the wait just as
                   // connected does, but only connected makes the result true.
                   if (s->phase == SessionPhase::awaitingHostKey) manager().resolveHostKey(sessionId, true);
                   return s->phase == SessionPhase::connected || s->phase == SessionPhase::failed;
               },
               limit) &&
           manager().byId(sessionId)->phase == SessionPhase::connected;
}

void closeEverything() {
    manager().closeAll();
    // The predicate never holds, so this always waits the full 100 ms.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace halvo::test
