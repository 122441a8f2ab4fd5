#include "features/sessions/session_manager.h"

#include "core/async/async.h"
#include "core/ssh/host_probe.h"
#include "core/ssh/host_probe_provider.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_failure.h"
#include "core/telnet/telnet_client.h"
#include "core/channels/mosh_start.h"
#include "core/channels/pty_channel.h"
#include "core/channels/serial_channel.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/channels/telnet_channel.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/command_history.h"
#include "features/sessions/line_tracker.h"
#include "features/sessions/recordings.h"
#include "features/sessions/terminal_prefs.h"
#include "features/sessions/utf8_stream.h"
#include "terminal/terminal_feeder.h"
#include "terminal/terminal_model.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <regex>

namespace halvo {

namespace {

const QString kNotInVault = QStringLiteral("That host is no longer in the vault.");
const QString kRefusedKey = QStringLiteral("The host key was not accepted, so the connection stopped.");
const QString kLost = QStringLiteral("The connection was lost.");
constexpr int kResizeSettleMs = 40;
const QString kNoMoshClient =
    QStringLiteral("Mosh needs mosh-client on this device. Install the mosh package, or connect over SSH.");
const QString kMoshDirect = QStringLiteral(
    "Mosh talks to the host directly over UDP, so it cannot go through a jump host or proxy. Connect over "
    "SSH "
    "instead.");
constexpr std::int64_t kDetectionStaleMs = 2'592'000'000;  // 30 days
constexpr char kLostMarker[] = "\r\n\x1b[2m[connection lost]\x1b[0m\r\n";

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string trim(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

void ActiveSession::set(std::optional<std::string> id) {
    if (id == _id) return;
    _id = std::move(id);
    Q_EMIT changed();
}

void CurrentLine::set(std::optional<std::string> value) {
    if (value == _value) return;
    _value = std::move(value);
    Q_EMIT changed();
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool isShellName(const std::string& name) {
    static const std::regex pattern("^[A-Za-z_][A-Za-z0-9_]*$");
    return std::regex_match(name, pattern);
}

std::optional<std::string> startupLine(const HostPayload& host,
                                       const std::vector<std::string>& rejectedRequests) {
    std::vector<std::string> parts;
    std::vector<std::string> refused;
    for (const std::string& r : rejectedRequests) {
        if (r.rfind("env:", 0) != 0) continue;
        const std::string name = r.substr(4);
        if (std::find(refused.begin(), refused.end(), name) == refused.end()) refused.push_back(name);
    }
    for (const std::string& name : refused) {
        if (!isShellName(name)) continue;
        std::string value;  // the first entry of that name, the one the server was sent
        for (const auto& [key, v] : host.environment)
            if (key == name) {
                value = v;
                break;
            }
        parts.push_back("export " + name + "=" + shellQuote(value));
    }
    if (const std::string path = trim(host.initialPath); !path.empty())
        parts.push_back("cd " + shellQuote(path));
    if (const std::string command = trim(host.startupCommand); !command.empty()) parts.push_back(command);
    if (parts.empty()) return std::nullopt;
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? " && " : "") + parts[i];
    return line + "\n";
}

struct SessionManager::Runtime {
    std::shared_ptr<SshConnection> connection;
    std::unique_ptr<TerminalChannel> channel;
    SftpClient* sftp = nullptr;
    std::shared_ptr<QPromise<bool>> hostKeyAnswer;
    std::shared_ptr<QPromise<std::optional<std::vector<std::string>>>> promptAnswer;
    // The output subscription and every other hook: deleting it cuts them all.
    std::unique_ptr<QObject> output;
    std::unique_ptr<TerminalFeeder> feeder;
    Utf8Stream decoder;
    std::shared_ptr<TerminalModel> terminal;  // the model hooked to the channel
    TerminalModel::ObserverId observer = 0;
    // Sizes the view gives while it is laid out wait here until they settle.
    QPointer<QTimer> resizeSettle;
    std::shared_ptr<SessionRecorder> recorder;
    LineTracker lineTracker;
    std::shared_ptr<CurrentLine> currentLine = std::make_shared<CurrentLine>();
    int pixelWidth = 0, pixelHeight = 0;  // of the latest size
    bool endHandled = false;
    bool cancelled = false;
};

SessionManagerOptions& sessionManagerOptions() {
    static SessionManagerOptions options;
    return options;
}

SessionManager::SessionManager(ProviderContainer& container, SessionManagerOptions options, QObject* parent)
    : Notifier(parent),
      _container(container),
      _vault(container.read(vaultProvider)),
      _tabs(container.read(sessionTabsProvider)),
      _active(container.read(activeSessionProvider)),
      _options(std::move(options)) {
    _watchVault();
}

SessionManager::~SessionManager() {
    closeAll();
}

void SessionManager::_watchVault() {
    const auto signedIn = [](VaultStatus s) {
        return s == VaultStatus::locked || s == VaultStatus::unlocked;
    };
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
    std::vector<SessionState> next;
    next.reserve(_sessions.size());
    for (const SessionState& s : _sessions) next.push_back(s.id == id ? s.copyWith(change) : s);
    _sessions = std::move(next);
    Q_EMIT changed();
}

std::shared_ptr<SessionManager::Runtime> SessionManager::_runtimeOf(const std::string& id) const {
    const auto it = _runtimes.find(id);
    return it == _runtimes.end() ? nullptr : it->second;
}

bool SessionManager::_current(const std::string& id, const std::shared_ptr<Runtime>& runtime) const {
    return runtime && !runtime->cancelled && _runtimeOf(id) == runtime;
}

std::optional<SessionState> SessionManager::byId(const std::string& id) const {
    for (const SessionState& s : _sessions)
        if (s.id == id) return s;
    return std::nullopt;
}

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
    if (kind == SessionKind::files || !host) {
        state.transport = SessionTransport::ssh;
    } else {
        switch (host->protocol) {
            case HostProtocol::ssh:
                state.transport = SessionTransport::ssh;
                break;
            case HostProtocol::mosh:
                state.transport = SessionTransport::mosh;
                break;
            case HostProtocol::telnet:
                state.transport = SessionTransport::telnet;
                break;
            case HostProtocol::serial:
                state.transport = SessionTransport::serial;
                break;
        }
    }
    if (kind == SessionKind::terminal) state.terminal = _newTerminal();
    const std::string id = state.id;
    _add(std::move(state), placement);
    launch(this, _connect(id));
    return id;
}

std::string SessionManager::openLocal(Placement placement) {
    SessionState state;
    state.id = newId();
    state.title = QStringLiteral("Local shell");
    state.subtitle = QStringLiteral("This device");
    state.kind = SessionKind::terminal;
    state.transport = SessionTransport::local;
    state.terminal = _newTerminal();
    const std::string id = state.id;
    _add(std::move(state), placement);
    launch(this, _connect(id));
    return id;
}

std::optional<std::string> SessionManager::duplicate(const std::string& id, std::optional<PaneAxis> axis) {
    const auto state = byId(id);
    if (!state) return std::nullopt;
    Placement placement;
    placement.after = id;
    if (axis) {
        placement.axis = axis;
        placement.beside = id;
    }
    if (state->transport == SessionTransport::local) return openLocal(placement);
    if (!state->hostId) return std::nullopt;
    const VaultItem* item = _vault.state().byId(*state->hostId);
    if (!item || item->deleted || !item->as<HostPayload>()) return std::nullopt;
    return _openHost(*item, state->kind, placement);
}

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

// --- questions -------------------------------------------------------------------------------

QCoro::Task<bool> SessionManager::_askAboutHostKey(std::string id, HostKeyPrompt prompt) {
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

void SessionManager::resolveHostKey(const std::string& id, bool accept) {
    const auto runtime = _runtimeOf(id);
    const auto state = byId(id);
    if (!runtime || !runtime->hostKeyAnswer || !state || !state->hostKeyPrompt) return;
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
    _update(id, {.phase = SessionPhase::connecting, .authPrompt = cleared<AuthPrompt>()});
    answer->addResult(std::move(answers));
    answer->finish();
}

void SessionManager::_markConnected(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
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
    _update(id, {.phase = SessionPhase::failed,
                 .hostKeyPrompt = cleared<HostKeyPrompt>(),
                 .authPrompt = cleared<AuthPrompt>(),
                 .error = setTo<QString>(std::move(message)),
                 .errorDetail = setTo<QString>(std::move(detail))});
}

// --- input -----------------------------------------------------------------------------------

std::string SessionManager::_cursorLineText(const std::string& id) const {
    const auto state = byId(id);
    if (!state || !state->terminal) return {};
    const TerminalModel& t = *state->terminal;
    const int index = t.scrollbackCount() + t.cursorRow();
    if (index < 0 || index >= t.lineCount()) return {};
    // A command longer than the width wraps: its echo is the whole logical line, from the
    // row that the previous one did not wrap into to the row that does not wrap on.
    int first = index, last = index;
    while (first > 0 && t.line(first - 1).wrapped) --first;
    while (last + 1 < t.lineCount() && t.line(last).wrapped) ++last;
    return t.textBetween(t.anchor(first, 0), t.anchor(last, INT_MAX));
}

void SessionManager::input(const std::string& id, std::string_view text) {
    const auto runtime = _runtimeOf(id);
    if (!runtime) return;
    // The keys leave first: a changed line rebuilds the suggestions on screen, and the
    // echo should not wait for that.
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    std::vector<std::string> targets{id};
    if (const auto tab = _tabs.tabOf(id); tab && tab->broadcast) targets = tab->panes;
    for (const std::string& target : targets) {
        const auto rt = _runtimeOf(target);
        if (rt && rt->channel) rt->channel->write(bytes);
    }
    const auto finished = runtime->lineTracker.feed(text);
    runtime->currentLine->set(runtime->lineTracker.current());
    if (finished) {
        const auto state = byId(id);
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
    if (keepRuntime)
        it->second = std::make_shared<Runtime>();
    else
        _runtimes.erase(it);
    runtime->cancelled = true;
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
    if (auto recorder = std::exchange(runtime->recorder, nullptr)) {
        auto closing = recorder->close();
        co_await closing;
    }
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
    const auto tab = _tabs.tabOf(id);
    int tabIndex = -1;
    if (tab)
        for (size_t i = 0; i < _tabs.state().size(); ++i)
            if (_tabs.state()[i].id == tab->id) tabIndex = int(i);
    auto tearing = _teardown(id, false);
    co_await tearing;
    if (!byId(id)) co_return;
    std::vector<SessionState> next;
    for (const SessionState& s : _sessions)
        if (s.id != id) next.push_back(s);
    _sessions = std::move(next);
    Q_EMIT changed();
    _tabs.remove(id);
    if (_active.state() && *_active.state() != id) co_return;
    std::optional<std::string> nextActive;
    std::optional<std::string> sibling;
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
        const int at = tabIndex < 0 ? last : std::min(tabIndex, last);
        nextActive = _tabs.state()[size_t(at)].focused;
    }
    _active.set(nextActive);
}

QCoro::Task<void> SessionManager::closeTab(std::string id) {
    const auto tab = _tabs.tabOf(id);
    if (!tab) co_return;
    const std::vector<std::string> panes = tab->panes;
    for (const std::string& pane : panes) {
        auto closing = close(pane);
        co_await closing;
    }
}

QCoro::Task<void> SessionManager::closeOthers(std::string id) {
    const auto tab = _tabs.tabOf(id);
    const std::vector<std::string> keep = tab ? tab->panes : std::vector<std::string>{id};
    const std::vector<SessionState> sessions = _sessions;
    for (const SessionState& s : sessions) {
        if (std::find(keep.begin(), keep.end(), s.id) != keep.end()) continue;
        auto closing = close(s.id);
        co_await closing;
    }
    _active.set(id);
}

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
        co_return;
    }
    _update(id, {.phase = SessionPhase::closed, .error = setTo<QString>(end.message.value_or(kLost))});
    if (runtime->feeder) runtime->feeder->push(QByteArray(kLostMarker));
}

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

// --- connecting ------------------------------------------------------------------------------

QCoro::Task<void> SessionManager::_connect(std::string id) {
    const auto runtime = _runtimeOf(id);
    if (!runtime || !byId(id)) co_return;
    std::optional<std::pair<QString, std::optional<QString>>> failure;
    try {
        auto steps = _connectSteps(id, runtime);
        co_await steps;
    } catch (const SerialFailure& f) {
        failure.emplace(f.message(), std::nullopt);
    } catch (const Failure& f) {
        failure.emplace(f.message(),
                        f.detail().isEmpty() ? std::nullopt : std::optional<QString>(f.detail()));
    } catch (const DeadlinePassed&) {
        failure.emplace(QStringLiteral("The connection failed."), QStringLiteral("The time limit passed."));
    } catch (const std::exception& e) {
        failure.emplace(QStringLiteral("The connection failed."), QString::fromUtf8(e.what()));
    }
    if (failure) _fail(id, runtime, failure->first, failure->second);
}

QCoro::Task<void> SessionManager::_connectSteps(std::string id, std::shared_ptr<Runtime> runtime) {
    const auto state = byId(id);
    if (!state) co_return;
    const int cols = state->terminal ? state->terminal->columns() : TerminalModel::kDefaultColumns;
    const int rows = state->terminal ? state->terminal->rows() : TerminalModel::kDefaultRows;
    if (state->transport == SessionTransport::local) {
        auto attaching = _attach(id, runtime, PtyChannel::localShell(cols, rows));
        co_await attaching;
        co_return;
    }
    const VaultItem* item = state->hostId ? _vault.state().byId(*state->hostId) : nullptr;
    if (!item || item->deleted || !item->as<HostPayload>()) throw SshFailure(kNotInVault);
    const HostPayload host = *item->as<HostPayload>();
    const std::string hostItemId = item->id;
    switch (state->transport) {
        case SessionTransport::telnet: {
            auto connecting =
                TelnetClient::connect(QString::fromStdString(host.hostname), host.port, cols, rows);
            std::unique_ptr<TelnetClient> client = co_await connecting;
            auto attaching = _attach(id, runtime, std::make_unique<TelnetChannel>(std::move(client)));
            co_await attaching;
            break;
        }
        case SessionTransport::mosh: {
            auto starting = _connectMosh(id, runtime, host, hostItemId);
            co_await starting;
            break;
        }
        case SessionTransport::serial: {
            auto opening = SerialChannel::open(host.serial);
            std::unique_ptr<SerialChannel> channel = co_await opening;
            auto attaching = _attach(id, runtime, std::move(channel));
            co_await attaching;
            break;
        }
        case SessionTransport::ssh:
        case SessionTransport::local: {
            auto connecting = _sshConnect(id, host);
            std::shared_ptr<SshConnection> connection = co_await connecting;
            if (runtime->cancelled) {
                connection->close();
                co_return;
            }
            runtime->connection = connection;
            if (state->kind == SessionKind::terminal) {
                auto starting = _startShell(id, runtime, host);
                co_await starting;
            } else {
                auto opening = connection->sftp();
                SftpClient* sftp = co_await opening;
                if (runtime->cancelled) co_return;
                runtime->sftp = sftp;
                _watchFiles(id, runtime);
                _markConnected(id, runtime);
            }
            launch(this, _identify(id, hostItemId, host, connection), [](std::exception_ptr) {});
            break;
        }
    }
    if (runtime->cancelled) co_return;
    auto saving = _saveLastConnected(hostItemId);
    co_await saving;
}

SshConnectRequest SessionManager::_sshRequest(const std::string& id, const HostPayload& host) {
    const VaultState& vault = _vault.state();
    SshConnectRequest request;
    request.credentials = resolveCredentials(host, vault.items);
    request.jump = resolveJump(host, vault.items);
    request.options = transportOptionsFor(host);
    request.knownHosts = knownHostsByKey(vault);
    request.host = host.hostname;
    request.port = host.port;
    request.deadlines = _options.deadlines;
    request.onHostKey = [this, id](HostKeyPrompt prompt) { return _askAboutHostKey(id, std::move(prompt)); };
    request.onTrust = [this](KnownHostPayload key) { return _trust(std::move(key)); };
    request.prompter = [this, id](AuthPrompt prompt) { return _askForInput(id, std::move(prompt)); };
    return request;
}

QCoro::Task<std::shared_ptr<SshConnection>> SessionManager::_sshConnect(std::string id, HostPayload host) {
    SshConnectRequest request = _sshRequest(id, host);
    auto connecting = SshService::connect(std::move(request));
    std::unique_ptr<SshConnection> connection = co_await connecting;
    co_return std::shared_ptr<SshConnection>(std::move(connection));
}

QCoro::Task<void> SessionManager::_trust(KnownHostPayload key) {
    // An accepted changed key replaces the old pin rather than sitting beside it.
    std::optional<std::string> existing;
    const std::string wanted = KnownHostPayload::keyFor(key.hostname, key.port);
    for (const VaultItem& item : _vault.state().items) {
        if (item.deleted) continue;
        const auto* known = item.as<KnownHostPayload>();
        if (known && KnownHostPayload::keyFor(known->hostname, known->port) == wanted) existing = item.id;
    }
    auto saving = _vault.saveItem(std::make_shared<KnownHostPayload>(std::move(key)), existing);
    co_await saving;
}

QCoro::Task<void> SessionManager::_connectMosh(std::string id, std::shared_ptr<Runtime> runtime,
                                               HostPayload host, std::string hostItemId) {
    const std::optional<QString> client = findMoshClient();
    if (!client) throw SshFailure(kNoMoshClient);
    if ((host.jumpHostId && !host.jumpHostId->empty()) || host.proxy.isSet()) throw SshFailure(kMoshDirect);
    auto connecting = _sshConnect(id, host);
    std::shared_ptr<SshConnection> connection = co_await connecting;
    if (runtime->cancelled) {
        connection->close();
        co_return;
    }
    MoshServerInfo info;
    std::exception_ptr failure;
    try {
        auto identifying = _identify(id, hostItemId, host, connection);
        co_await identifying;
        auto starting = startMoshServer(*connection, QString::fromStdString(host.moshServer));
        info = co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    // Mosh needs SSH only to start its server, which listens where SSH arrived: the
    // client goes to that address, not to a second lookup of the name.
    const std::optional<QString> peer = connection->peerAddress();
    connection->close();
    if (failure) std::rethrow_exception(failure);
    auto resolving = resolveForMosh(QString::fromStdString(host.hostname), peer);
    const QString ip = co_await resolving;
    const auto state = byId(id);
    if (!state || !state->terminal) co_return;
    auto attaching = _attach(
        id, runtime, startMoshClient(ip, *client, state->terminal->columns(), info, state->terminal->rows()));
    co_await attaching;
}

QCoro::Task<void> SessionManager::_startShell(std::string id, std::shared_ptr<Runtime> runtime,
                                              HostPayload host) {
    const auto state = byId(id);
    if (!state || !state->terminal) co_return;
    auto opening = runtime->connection->shell(
        state->terminal->columns(),
        std::map<std::string, std::string>(host.environment.begin(), host.environment.end()),
        state->terminal->rows());
    std::unique_ptr<SshChannel> session = co_await opening;
    const auto line = startupLine(host, runtime->connection->rejectedRequests());
    auto attaching = _attach(id, runtime, std::make_unique<SshShellChannel>(std::move(session)));
    co_await attaching;
    // Straight into the shell: not tracked, not remembered, never broadcast.
    if (line && _current(id, runtime) && runtime->channel)
        runtime->channel->write(QByteArray::fromStdString(*line));
}

void SessionManager::_hook(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
    TerminalChannel* channel = runtime->channel.get();
    TerminalModel* terminal = runtime->terminal.get();
    runtime->output = std::make_unique<QObject>();
    runtime->feeder = std::make_unique<TerminalFeeder>(terminal);
    Runtime* rt = runtime.get();  // the hooks die with rt->output, before the runtime
    QObject::connect(channel, &TerminalChannel::output, rt->output.get(), [rt](const QByteArray& chunk) {
        // Valid text goes on as the same buffer: a flood is not copied twice more.
        QByteArray text = rt->decoder.decodeChunk(chunk);
        if (text.isEmpty()) return;
        if (rt->recorder) rt->recorder->output(std::string_view(text.constData(), size_t(text.size())));
        rt->feeder->push(std::move(text));
    });
    // A flood the model cannot keep up with waits in the channel's transport, not here;
    // what is typed still goes out at once.
    QObject::connect(rt->feeder.get(), &TerminalFeeder::backlogHigh, rt->output.get(),
                     [channel] { channel->setOutputPaused(true); });
    QObject::connect(rt->feeder.get(), &TerminalFeeder::backlogLow, rt->output.get(),
                     [channel] { channel->setOutputPaused(false); });
    const std::weak_ptr<Runtime> weak = runtime;
    QObject::connect(channel, &TerminalChannel::outputEnded, rt->output.get(), [rt] {
        const std::string rest = rt->decoder.finish();
        if (!rest.empty()) rt->feeder->push(QByteArray::fromStdString(rest));
    });
    // ended() comes after the last output.
    QObject::connect(channel, &TerminalChannel::ended, rt->output.get(),
                     [this, id, weak](const ChannelEnd& end) {
                         const auto r = weak.lock();
                         if (!r || r->cancelled || r->endHandled) return;
                         r->endHandled = true;
                         launch(this, _ended(id, r, end));
                     });
    terminal->onOutput = [this, id](std::string_view text) { input(id, text); };
    // A pane being laid out passes through sizes of its own on the way to its final one.
    // Only a size that held for a moment reaches the program (and the recording), so it is
    // not told to redraw at a width it never keeps.
    auto* settle = new QTimer(rt->output.get());
    settle->setSingleShot(true);
    settle->setInterval(kResizeSettleMs);
    rt->resizeSettle = settle;
    QObject::connect(settle, &QTimer::timeout, rt->output.get(), [rt, terminal] {
        const int cols = terminal->columns(), rows = terminal->rows();
        if (rt->channel) rt->channel->resize(cols, rows, rt->pixelWidth, rt->pixelHeight);
        if (rt->recorder) rt->recorder->resize(cols, rows);
    });
    runtime->observer = terminal->addObserver({.resized = [rt, settle](int, int, int pw, int ph) {
        rt->pixelWidth = pw;
        rt->pixelHeight = ph;
        settle->start();
    }});
}

QCoro::Task<void> SessionManager::_sizeSettled(std::shared_ptr<Runtime> runtime) {
    // Connected, the pane fits the terminal to itself: wait until that size has reached
    // the program, within a bound for a terminal that no view shows.
    for (int round = 0; round < 10; ++round) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(kResizeSettleMs);
        auto waiting = qCoro(wait).waitForTimeout();
        co_await waiting;
        if (!runtime->resizeSettle || !runtime->resizeSettle->isActive()) co_return;
    }
}

void SessionManager::_watchFiles(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
    // A files session has no channel: the connection's end is its end.
    runtime->output = std::make_unique<QObject>();
    const std::weak_ptr<Runtime> weak = runtime;
    QObject::connect(runtime->connection.get(), &SshConnection::closed, runtime->output.get(),
                     [this, id, weak] {
                         const auto r = weak.lock();
                         if (!r || r->cancelled || r->endHandled) return;
                         r->endHandled = true;
                         launch(this, _ended(id, r, ChannelEnd::lost(kLost)));
                     });
}

QCoro::Task<void> SessionManager::_attach(std::string id, std::shared_ptr<Runtime> runtime,
                                          std::unique_ptr<TerminalChannel> channel) {
    const auto state = byId(id);
    if (!state || !state->terminal || !_current(id, runtime)) {
        channel->close();
        co_return;
    }
    runtime->channel = std::move(channel);
    runtime->terminal = state->terminal;
    _hook(id, runtime);
    const bool recording = _container.read(terminalPrefsProvider).state().recordSessions;
    if (recording) {
        // The recording starts at the size the program has once the pane is laid out, not
        // the size the terminal was made with: connected first, the pane shows (its output
        // still held back) and fits the terminal, and that size settles.
        _markConnected(id, runtime);
        auto settling = _sizeSettled(runtime);
        co_await settling;
        if (!_current(id, runtime)) co_return;
        std::shared_ptr<SessionRecorder> recorder;
        try {
            auto starting = _container.read(recordingsProvider)
                                .start(state->terminal->columns(), state->terminal->rows(), state->subtitle,
                                       state->title);
            recorder = co_await starting;
        } catch (...) {
            recorder = nullptr;  // the session runs without a recording
        }
        if (recorder && !_current(id, runtime)) {
            auto closing = recorder->close();
            co_await closing;
            co_return;
        }
        runtime->recorder = recorder;
    }
    // Only now: the channel holds what comes before, so a recording starts with the
    // session's first output.
    if (runtime->channel) runtime->channel->startOutput();
    if (!recording) _markConnected(id, runtime);
}

QCoro::Task<void> SessionManager::_identify(std::string id, std::string hostItemId, HostPayload host,
                                            std::shared_ptr<SshConnection> connection) {
    const bool stale = !host.osDetectedAt || nowMs() - *host.osDetectedAt > kDetectionStaleMs;
    if (!host.osId.empty() && !stale) co_return;
    auto probing = probeOs(*connection);
    const std::optional<HostOs> os = co_await probing;
    if (!os || os->empty()) co_return;
    if (byId(id)) _update(id, {.osId = os->id});
    auto storing = storeDetectedOs(hostProbeVaultOf(_vault), hostItemId, *os);
    co_await storing;
}

QCoro::Task<void> SessionManager::_saveLastConnected(std::string hostItemId) {
    const VaultItem* item = _vault.state().byId(hostItemId);
    if (!item || item->deleted || !item->as<HostPayload>()) co_return;
    auto host =
        std::make_shared<HostPayload>(item->as<HostPayload>()->copyWith({.lastConnectedAt = nowMs()}));
    try {
        auto saving = _vault.saveItem(std::move(host), hostItemId);
        co_await saving;
    } catch (...) {
        // A connected session stays connected when its host record cannot be saved.
    }
}

const Provider<SessionManager> sessionManagerProvider{[](ProviderContainer& container) {
    return std::make_unique<SessionManager>(container, sessionManagerOptions());
}};

const Provider<ActiveSession> activeSessionProvider{
    [](ProviderContainer&) { return std::make_unique<ActiveSession>(); }};

}  // namespace halvo
