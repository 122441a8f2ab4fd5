/*
 * Keeps the list of open sessions as a vector of SessionState that is replaced and announced
 * through changed on every edit, and next to it a Runtime per session id that holds the live
 * channel, connection, recorder and pending answers. Opening a session adds its state, places it
 * in a tab or pane, makes it active, and launches _connect, which gives the connector a
 * SessionLink of callbacks that lead back into this manager. A host-key or input question parks a
 * QPromise in the runtime until resolveHostKey or answerPrompt finishes it. Each callback checks
 * that its attempt is still current, so close, reconnect and sign-out can swap out or erase the
 * runtime before they await anything. Typed keys go to one channel, or to every pane of a
 * broadcast tab, and finished commands go to the history.
 */
#include "features/sessions/session_manager.h"

#include "core/async/async.h"
#include "core/ssh/ssh_connection.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/command_history.h"
#include "features/sessions/session_connector.h"
#include "features/sessions/session_runtime.h"

#include <QPromise>
#include <QUuid>

#include <algorithm>
#include <climits>

namespace halvo {

namespace {

// Set as the session's error when the user refuses the host key in resolveHostKey.
const QString kRefusedKey = QStringLiteral("The host key was not accepted, so the connection stopped.");
// Pushed through the runtime's feeder after an unclean end, so the break shows inline in the
// terminal; the CRLF pairs put it on its own line.
constexpr char kLostMarker[] = "\r\n\x1b[2m[connection lost]\x1b[0m\r\n";

// Random UUIDs without braces, so two sessions on the same host never share an id.
std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

}  // namespace

// Emits only on a real change, so setting the same id (or none twice) wakes no listeners.
void ActiveSession::set(std::optional<std::string> id) {
    if (id == _id) return;
    _id = std::move(id);
    Q_EMIT changed();
}

// A single function-local options object, built on first call; sessionManagerProvider reads it
// when it builds the manager, so edits must come before that.
SessionManagerOptions& sessionManagerOptions() {
    static SessionManagerOptions options;
    return options;
}

// The connector gets this manager as its owner QObject for work that goes on after a connection is
// up. _watchVault runs last because it reads _vault.
SessionManager::SessionManager(ProviderContainer& container, SessionManagerOptions options, QObject* parent)
    : Notifier(parent),
      _container(container),
      _vault(container.read(vaultProvider)),
      _tabs(container.read(sessionTabsProvider)),
      _active(container.read(activeSessionProvider)),
      _connector(std::make_unique<SessionConnector>(*this, container, options.deadlines)) {
    _watchVault();
}

// Tears down every runtime and clears the session list, the tabs and the active session.
SessionManager::~SessionManager() {
    closeAll();
}

// Both locked and unlocked count as signed in, so only a move from either into signedOut closes
// everything.
void SessionManager::_watchVault() {
    const auto signedIn = [](VaultStatus s) {
        return s == VaultStatus::locked || s == VaultStatus::unlocked;
    };
    // Seeded from the current status, so the first change event compares against the real starting
    // point.
    _signedIn = signedIn(_vault.state().status);
    connect(&_vault, &VaultRepository::changed, this, [this, signedIn] {
        const VaultStatus status = _vault.state().status;
        // The next account must not inherit this one's shells; locking leaves them running.
        if (_signedIn && status == VaultStatus::signedOut) closeAll();
        _signedIn = signedIn(status);
    });
}

// --- publishing ------------------------------------------------------------------------------

void SessionManager::_update(const std::string& id, const SessionStateChanges& change) {
    // _sessions is rebuilt, never edited in place; an unknown id gives an equal list but still
    // emits changed.
    std::vector<SessionState> next;
    next.reserve(_sessions.size());
    for (const SessionState& s : _sessions) next.push_back(s.id == id ? s.copyWith(change) : s);
    _sessions = std::move(next);
    Q_EMIT changed();
}

// Null for ids that were closed or never opened.
std::shared_ptr<SessionRuntime> SessionManager::_runtimeOf(const std::string& id) const {
    const auto it = _runtimes.find(id);
    return it == _runtimes.end() ? nullptr : it->second;
}

// An attempt is current only while its runtime is the one stored for the id and is not cancelled;
// a reconnect stores a fresh runtime, so the old attempt's callbacks see false.
bool SessionManager::_current(const std::string& id, const std::shared_ptr<Runtime>& runtime) const {
    return runtime && !runtime->cancelled && _runtimeOf(id) == runtime;
}

// Linear scan that returns a copy, so the caller's state does not follow later updates.
std::optional<SessionState> SessionManager::byId(const std::string& id) const {
    for (const SessionState& s : _sessions)
        if (s.id == id) return s;
    return std::nullopt;
}

// Only files sessions give a client; terminal sessions and closed ids give null.
SftpClient* SessionManager::sftpFor(const std::string& id) const {
    const auto state = byId(id);
    const auto runtime = _runtimeOf(id);
    if (!state || state->kind != SessionKind::files || !runtime) return nullptr;
    return runtime->sftp;
}

std::shared_ptr<CurrentLine> SessionManager::lineOf(const std::string& id) const {
    const auto runtime = _runtimeOf(id);
    return runtime ? runtime->currentLine : nullptr;
}

std::shared_ptr<TerminalModel> SessionManager::_newTerminal() {
    return std::make_shared<TerminalModel>();
}

// --- opening ---------------------------------------------------------------------------------

std::string SessionManager::openTerminal(const VaultItem& hostItem) {
    return _openHost(hostItem, SessionKind::terminal, {});
}

std::string SessionManager::openFiles(const VaultItem& hostItem) {
    return _openHost(hostItem, SessionKind::files, {});
}

// The title falls back to the hostname when the host has no name; an item without a HostPayload
// still opens, with empty labels and SSH.
std::string SessionManager::_openHost(const VaultItem& hostItem, SessionKind kind, Placement placement) {
    const auto* host = hostItem.as<HostPayload>();
    SessionState state;
    state.id = newId();
    state.hostId = hostItem.id;
    if (host) {
        state.title = QString::fromStdString(host->name_.empty() ? host->hostname : host->name_);
        state.subtitle = QString::fromStdString(host->target());
        state.osId = host->osId;
    }
    state.kind = kind;
    // A files session goes over SSH whatever the host's terminal speaks.
    state.protocol = kind == SessionKind::files || !host ? HostProtocol::ssh : host->protocol;
    if (kind == SessionKind::terminal) state.terminal = _newTerminal();
    // Copied before the state is moved into _add.
    const std::string id = state.id;
    _add(std::move(state), placement);
    // Connecting goes on in the background; the id comes back at once, with the session already
    // listed and active.
    launch(this, _connect(id));
    return id;
}

// No hostId and no protocol are set; duplicate checks isLocal to reopen a local shell rather than
// a host.
std::string SessionManager::openLocal(Placement placement) {
    SessionState state;
    state.id = newId();
    state.title = QStringLiteral("Local shell");
    state.subtitle = QStringLiteral("This device");
    state.kind = SessionKind::terminal;
    state.protocol = std::nullopt;
    state.terminal = _newTerminal();
    const std::string id = state.id;
    _add(std::move(state), placement);
    launch(this, _connect(id));
    return id;
}

// With an axis the copy becomes a split pane beside the original, without one a new tab after it.
// Gives none when the source is gone, or its host item was deleted or no longer holds a host.
std::optional<std::string> SessionManager::duplicate(const std::string& id, std::optional<PaneAxis> axis) {
    const auto state = byId(id);
    if (!state) return std::nullopt;
    Placement placement;
    placement.after = id;
    if (axis) {
        placement.axis = axis;
        placement.beside = id;
    }
    if (state->isLocal()) return openLocal(placement);
    if (!state->hostId) return std::nullopt;
    const VaultItem* item = _vault.state().byId(*state->hostId);
    if (!item || item->deleted || !item->as<HostPayload>()) return std::nullopt;
    return _openHost(*item, state->kind, placement);
}

// The runtime exists before changed is emitted and before _connect looks it up. When there is no
// beside id, or addPane refuses, the session falls back to a new tab; the axis defaults to
// horizontal.
void SessionManager::_add(SessionState state, const Placement& placement) {
    const std::string id = state.id;
    std::vector<SessionState> next = _sessions;
    next.push_back(std::move(state));
    _sessions = std::move(next);
    _runtimes[id] = std::make_shared<Runtime>();
    Q_EMIT changed();
    if (!placement.beside ||
        !_tabs.addPane(id, placement.axis.value_or(PaneAxis::horizontal), *placement.beside))
        _tabs.addTab(id, placement.after);
    _active.set(id);
}

// --- connecting ------------------------------------------------------------------------------

QCoro::Task<void> SessionManager::_connect(std::string id) {
    // The session may have been closed between launch and this first run.
    const auto runtime = _runtimeOf(id);
    const auto state = byId(id);
    if (!runtime || !state) co_return;
    // Only failures are applied here; success reaches the manager through link.connected.
    auto connecting = _connector->connect(*state, runtime, _linkFor(id, runtime));
    const ConnectResult result = co_await connecting;
    // _fail drops the error if the attempt was closed or replaced meanwhile.
    if (result.error) _fail(id, runtime, *result.error, result.errorDetail);
}

SessionLink SessionManager::_linkFor(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
    // The link outlives nothing of the runtime: hooks kept in the runtime hold it weakly.
    const std::weak_ptr<Runtime> weak = runtime;
    SessionLink link;
    link.current = [this, id, weak] { return _current(id, weak.lock()); };
    link.askAboutHostKey = [this, id](HostKeyPrompt prompt) {
        return _askAboutHostKey(id, std::move(prompt));
    };
    link.askForInput = [this, id](AuthPrompt prompt) { return _askForInput(id, std::move(prompt)); };
    link.connected = [this, id, weak] { _markConnected(id, weak.lock()); };
    // The coroutine starts only if the runtime still exists; _ended checks cancelled on its own.
    link.ended = [this, id, weak](ChannelEnd end) {
        if (const auto r = weak.lock()) launch(this, _ended(id, r, std::move(end)));
    };
    // Applies while the session is still listed, even if the attempt has been replaced.
    link.osFound = [this, id](std::string osId) {
        if (byId(id)) _update(id, {.osId = std::move(osId)});
    };
    // Routed through input, so broadcast and history also apply to keys the connector passes on.
    link.typed = [this, id](std::string_view text) { input(id, text); };
    return link;
}

// --- questions -------------------------------------------------------------------------------

QCoro::Task<bool> SessionManager::_askAboutHostKey(std::string id, HostKeyPrompt prompt) {
    // Parks the promise in the runtime and shows the prompt; the coroutine resumes when
    // resolveHostKey finishes it, or when teardown finishes it with false.
    const auto runtime = _runtimeOf(id);
    if (!runtime) co_return false;
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> future = answer->future();
    runtime->hostKeyAnswer = answer;
    _update(id, {.phase = SessionPhase::awaitingHostKey, .hostKeyPrompt = setTo<HostKeyPrompt>(prompt)});
    const bool accepted = co_await future;
    co_return accepted;
}

// Ignored unless a question is pending in both runtime and state, so a second answer does nothing.
// The state changes before the promise finishes.
void SessionManager::resolveHostKey(const std::string& id, bool accept) {
    const auto runtime = _runtimeOf(id);
    const auto state = byId(id);
    if (!runtime || !runtime->hostKeyAnswer || !state || !state->hostKeyPrompt) return;
    // Cleared from the runtime before it is answered, so a repeat call or a teardown finds
    // nothing.
    const auto answer = std::exchange(runtime->hostKeyAnswer, nullptr);
    if (accept)
        _update(id, {.phase = SessionPhase::connecting,
                     .hostKeyPrompt = cleared<HostKeyPrompt>(),
                     .error = cleared<QString>()});
    else
        _update(id, {.phase = SessionPhase::failed,
                     .hostKeyPrompt = cleared<HostKeyPrompt>(),
                     .error = setTo<QString>(kRefusedKey)});
    answer->addResult(accept);
    answer->finish();
}

QCoro::Task<std::optional<std::vector<std::string>>> SessionManager::_askForInput(std::string id,
                                                                                  AuthPrompt prompt) {
    // The same flow as the host-key question; an empty optional is also what teardown sends.
    const auto runtime = _runtimeOf(id);
    if (!runtime) co_return std::nullopt;
    auto answer = std::make_shared<QPromise<std::optional<std::vector<std::string>>>>();
    answer->start();
    QFuture<std::optional<std::vector<std::string>>> future = answer->future();
    runtime->promptAnswer = answer;
    _update(id, {.phase = SessionPhase::awaitingInput, .authPrompt = setTo<AuthPrompt>(prompt)});
    auto answers = co_await future;
    co_return answers;
}

void SessionManager::answerPrompt(const std::string& id, std::optional<std::vector<std::string>> answers) {
    const auto runtime = _runtimeOf(id);
    const auto state = byId(id);
    if (!runtime || !runtime->promptAnswer || !state || !state->authPrompt) return;
    const auto answer = std::exchange(runtime->promptAnswer, nullptr);
    // The prompt is cleared and the phase set back to connecting before the answers reach the
    // connector.
    _update(id, {.phase = SessionPhase::connecting, .authPrompt = cleared<AuthPrompt>()});
    answer->addResult(std::move(answers));
    answer->finish();
}

void SessionManager::_markConnected(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
    // Clears any prompts and errors left over, for example from an accepted key or an earlier
    // failure.
    if (!_current(id, runtime)) return;
    _update(id, {.phase = SessionPhase::connected,
                 .hostKeyPrompt = cleared<HostKeyPrompt>(),
                 .authPrompt = cleared<AuthPrompt>(),
                 .error = cleared<QString>(),
                 .errorDetail = cleared<QString>()});
}

void SessionManager::_fail(const std::string& id, const std::shared_ptr<Runtime>& runtime, QString message,
                           std::optional<QString> detail) {
    // A late failure of an attempt that was closed or replaced by a reconnect is dropped.
    if (!_current(id, runtime)) return;
    // errorDetail is set to the given optional, so a failure without detail clears an old one.
    _update(id, {.phase = SessionPhase::failed,
                 .hostKeyPrompt = cleared<HostKeyPrompt>(),
                 .authPrompt = cleared<AuthPrompt>(),
                 .error = setTo<QString>(std::move(message)),
                 .errorDetail = setTo<QString>(std::move(detail))});
}

// --- input -----------------------------------------------------------------------------------

std::string SessionManager::_cursorLineText(const std::string& id) const {
    // Text of the logical line under the cursor; empty for a session without a terminal or a
    // cursor outside the buffer.
    const auto state = byId(id);
    if (!state || !state->terminal) return {};
    const TerminalModel& t = *state->terminal;
    // Scrollback rows come first in the buffer: with 100 scrollback lines and the cursor on screen
    // row 5, the index is 105.
    const int index = t.scrollbackCount() + t.cursorRow();
    if (index < 0 || index >= t.lineCount()) return {};
    // A command longer than the width wraps: its echo is the whole logical line, from the
    // row that the previous one did not wrap into to the row that does not wrap on.
    int first = index, last = index;
    while (first > 0 && t.line(first - 1).wrapped) --first;
    while (last + 1 < t.lineCount() && t.line(last).wrapped) ++last;
    // The INT_MAX column reaches the end of the last row.
    return t.textBetween(t.anchor(first, 0), t.anchor(last, INT_MAX));
}

void SessionManager::input(const std::string& id, std::string_view text) {
    const auto runtime = _runtimeOf(id);
    if (!runtime) return;
    // The keys leave first: a changed line rebuilds the suggestions on screen, and the
    // echo should not wait for that.
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    // In a broadcast tab the keys go to every pane of the tab; panes without a channel yet, or
    // without one at all, are skipped.
    std::vector<std::string> targets{id};
    if (const auto tab = _tabs.tabOf(id); tab && tab->broadcast) targets = tab->panes;
    for (const std::string& target : targets) {
        const auto rt = _runtimeOf(target);
        if (rt && rt->channel) rt->channel->write(bytes);
    }
    // Only the session typed into tracks the line, not the broadcast targets; finished holds a
    // command once the text completes one.
    const auto finished = runtime->lineTracker.feed(text);
    runtime->currentLine->set(runtime->lineTracker.current());
    if (finished) {
        const auto state = byId(id);
        // shouldRemember decides from the command and the echoed screen line; local shells file
        // their history under "local".
        if (state && shouldRemember(*finished, _cursorLineText(id))) {
            CommandHistory& history = _container.read(commandHistoryProvider);
            launch(this, history.add(state->hostId.value_or("local"), *finished));
        }
    }
}

// --- teardown and closing ----------------------------------------------------------------------

QCoro::Task<void> SessionManager::_teardown(std::string id, bool keepRuntime) {
    const auto it = _runtimes.find(id);
    if (it == _runtimes.end()) co_return;
    // Taken out before anything is awaited: a second close or reconnect meanwhile finds
    // nothing (or the fresh runtime) instead of tearing the same objects down again.
    const std::shared_ptr<Runtime> runtime = it->second;
    // A reconnect keeps a fresh runtime under the id, so the session stays reachable while the old
    // attempt's callbacks see it as not current.
    if (keepRuntime)
        it->second = std::make_shared<Runtime>();
    else
        _runtimes.erase(it);
    // Set first, so _current and _ended give up on this runtime from here on.
    runtime->cancelled = true;
    // Pending questions are answered negatively, so the connector's waiting coroutines end instead
    // of hanging.
    if (auto answer = std::exchange(runtime->hostKeyAnswer, nullptr)) {
        answer->addResult(false);
        answer->finish();
    }
    if (auto answer = std::exchange(runtime->promptAnswer, nullptr)) {
        answer->addResult(std::nullopt);
        answer->finish();
    }
    runtime->output.reset();
    if (runtime->terminal) {
        runtime->terminal->onOutput = nullptr;
        runtime->terminal->removeObserver(runtime->observer);
    }
    // Taken out of the runtime before the await, so _ended running meanwhile cannot close it a
    // second time.
    if (auto recorder = std::exchange(runtime->recorder, nullptr)) {
        auto closing = recorder->close();
        co_await closing;
    }
    // Close errors are swallowed, so one failing close does not skip the rest and the teardown
    // does not throw.
    try {
        if (runtime->channel) runtime->channel->close();
    } catch (...) {
    }
    try {
        if (runtime->connection) runtime->connection->close();
    } catch (...) {
    }
    runtime->currentLine.reset();
}

QCoro::Task<void> SessionManager::close(std::string id) {
    // The tab's index is found before teardown, since removing the pane may remove the tab and
    // shift the indices.
    const auto tab = _tabs.tabOf(id);
    int tabIndex = -1;
    if (tab)
        for (size_t i = 0; i < _tabs.state().size(); ++i)
            if (_tabs.state()[i].id == tab->id) tabIndex = int(i);
    auto tearing = _teardown(id, false);
    co_await tearing;
    // Another close may have removed the session while the teardown was awaited.
    if (!byId(id)) co_return;
    std::vector<SessionState> next;
    for (const SessionState& s : _sessions)
        if (s.id != id) next.push_back(s);
    _sessions = std::move(next);
    Q_EMIT changed();
    _tabs.remove(id);
    // A new active session is picked only when the closed one was active, or when none was.
    if (_active.state() && *_active.state() != id) co_return;
    std::optional<std::string> nextActive;
    std::optional<std::string> sibling;
    // tab->panes is the list from before removal; a remaining pane of the same tab is preferred,
    // and its tab's focused pane becomes active.
    if (tab)
        for (const std::string& pane : tab->panes)
            if (pane != id) {
                sibling = pane;
                break;
            }
    if (sibling) {
        if (const auto now = _tabs.tabOf(*sibling)) nextActive = now->focused;
    } else if (!_tabs.state().empty()) {
        const int last = int(_tabs.state().size()) - 1;
        // Otherwise the tab now at the closed tab's index, which is the one after it, or the last
        // tab. With three tabs and index 2 closed, at is min(2, 1) = 1.
        const int at = tabIndex < 0 ? last : std::min(tabIndex, last);
        nextActive = _tabs.state()[size_t(at)].focused;
    }
    _active.set(nextActive);
}

QCoro::Task<void> SessionManager::closeTab(std::string id) {
    const auto tab = _tabs.tabOf(id);
    if (!tab) co_return;
    // Copied because each close changes the tab's panes.
    const std::vector<std::string> panes = tab->panes;
    for (const std::string& pane : panes) {
        auto closing = close(pane);
        co_await closing;
    }
}

QCoro::Task<void> SessionManager::closeOthers(std::string id) {
    const auto tab = _tabs.tabOf(id);
    // The whole tab holding id is kept; the rest are closed one by one over a snapshot, and then
    // id becomes active.
    const std::vector<std::string> keep = tab ? tab->panes : std::vector<std::string>{id};
    const std::vector<SessionState> sessions = _sessions;
    for (const SessionState& s : sessions) {
        if (std::find(keep.begin(), keep.end(), s.id) != keep.end()) continue;
        auto closing = close(s.id);
        co_await closing;
    }
    _active.set(id);
}

// Does not wait for the teardowns, so the list empties at once; the ids are collected first
// because the teardowns erase entries from _runtimes.
void SessionManager::closeAll() {
    std::vector<std::string> ids;
    for (const auto& [id, runtime] : _runtimes) ids.push_back(id);
    for (const std::string& id : ids) launch(this, _teardown(id, false));
    _sessions.clear();
    Q_EMIT changed();
    try {
        _tabs.clear();
    } catch (...) {
    }
    _active.set(std::nullopt);
}

// A clean end closes the session; an unclean one keeps it in the closed phase with an error and
// the marker, where reconnect can revive it. cancelled is checked again after the await because a
// teardown may have run meanwhile.
QCoro::Task<void> SessionManager::_ended(std::string id, std::shared_ptr<Runtime> runtime, ChannelEnd end) {
    if (runtime->cancelled) co_return;
    if (auto recorder = std::exchange(runtime->recorder, nullptr)) {
        auto closing = recorder->close();
        co_await closing;
    }
    if (runtime->cancelled) co_return;
    if (end.clean) {
        auto closing = close(id);
        co_await closing;
    } else {
        _update(id,
                {.phase = SessionPhase::closed, .error = setTo<QString>(end.message.value_or(kSessionLost))});
        if (runtime->feeder) runtime->feeder->push(QByteArray(kLostMarker));
    }
}

// The teardown keeps a runtime, so the session keeps its tab and place; a terminal session gets a
// new TerminalModel, dropping the old screen.
QCoro::Task<void> SessionManager::reconnect(std::string id) {
    if (!byId(id)) co_return;
    auto tearing = _teardown(id, true);
    co_await tearing;
    const auto state = byId(id);
    if (!state) co_return;
    SessionStateChanges changes{.phase = SessionPhase::connecting,
                                .hostKeyPrompt = cleared<HostKeyPrompt>(),
                                .authPrompt = cleared<AuthPrompt>(),
                                .error = cleared<QString>(),
                                .errorDetail = cleared<QString>()};
    if (state->kind == SessionKind::terminal) changes.terminal = _newTerminal();
    _update(id, changes);
    auto connecting = _connect(id);
    co_await connecting;
}

// Builds the manager with the process-wide options.
const Provider<SessionManager> sessionManagerProvider{[](ProviderContainer& container) {
    return std::make_unique<SessionManager>(container, sessionManagerOptions());
}};

const Provider<ActiveSession> activeSessionProvider{
    [](ProviderContainer&) { return std::make_unique<ActiveSession>(); }};

}  // namespace halvo
