/*
 * Connects one session and wires up its runtime. connect runs the steps and turns each caught
 * failure into a ConnectResult message, with detail where there is one. A local session attaches a
 * local shell PTY. A host session looks up the host in the vault and builds an OpenContext of
 * callbacks; it then opens SFTP for a files session, or otherwise asks the opener for its protocol
 * for a channel. Attaching hooks the channel's output into the terminal through the decoder and
 * feeder, may start a recording once the pane's size settles, and only then starts output.
 * Afterwards a lasting connection gets a background OS probe, and the host's last-connected time
 * is saved.
 */
#include "features/sessions/session_connector.h"

#include "core/async/async.h"
#include "core/channels/opener_table.h"
#include "core/channels/pty_channel.h"
#include "core/channels/serial_channel.h"
#include "core/ssh/host_credentials.h"
#include "core/ssh/host_probe.h"
#include "core/ssh/host_probe_provider.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_failure.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_runtime.h"
#include "features/sessions/terminal_prefs.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace halvo {

namespace {

const QString kNotInVault = QStringLiteral("That host is no longer in the vault.");
// 30 × 24 × 3600 × 1000 milliseconds: an OS detection older than this is probed again.
constexpr std::int64_t kDetectionStaleMs = 2'592'000'000;  // 30 days

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

SessionConnector::SessionConnector(QObject& owner, ProviderContainer& container, SshDeadlines deadlines)
    : _owner(owner),
      _container(container),
      _vault(container.read(vaultProvider)),
      _deadlines(std::move(deadlines)) {}

// None of the caught failures escapes: SerialFailure and Failure keep their own message, Failure
// also its detail when not empty, and a passed deadline or any other std::exception gives a
// generic message with a detail. When the steps finish, the result is returned as first made.
QCoro::Task<ConnectResult> SessionConnector::connect(SessionState state,
                                                     std::shared_ptr<SessionRuntime> runtime,
                                                     SessionLink link) {
    ConnectResult result;
    try {
        auto steps = _connectSteps(std::move(state), runtime, std::move(link));
        co_await steps;
    } catch (const SerialFailure& f) {
        result.error = f.message();
    } catch (const Failure& f) {
        result.error = f.message();
        if (!f.detail().isEmpty()) result.errorDetail = f.detail();
    } catch (const DeadlinePassed&) {
        result.error = QStringLiteral("The connection failed.");
        result.errorDetail = QStringLiteral("The time limit passed.");
    } catch (const std::exception& e) {
        result.error = QStringLiteral("The connection failed.");
        result.errorDetail = QString::fromUtf8(e.what());
    }
    co_return result;
}

QCoro::Task<void> SessionConnector::_connectSteps(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                                  SessionLink link) {
    // A local shell starts at the terminal's size, or at the default size when the state has no
    // terminal.
    if (state.isLocal()) {
        const int cols = state.terminal ? state.terminal->columns() : TerminalModel::kDefaultColumns;
        const int rows = state.terminal ? state.terminal->rows() : TerminalModel::kDefaultRows;
        auto attaching = _attach(state, runtime, link, PtyChannel::localShell(cols, rows));
        co_await attaching;
    } else {
        auto connecting = _connectHost(std::move(state), runtime, std::move(link));
        co_await connecting;
    }
}

QCoro::Task<void> SessionConnector::_connectHost(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                                 SessionLink link) {
    // A missing id, a missing or deleted item, or an item that is not a host all give the same
    // failure. The payload and id are copied before the first await, since the item pointer comes
    // from vault state.
    const VaultItem* item = state.hostId ? _vault.state().byId(*state.hostId) : nullptr;
    if (!item || item->deleted || !item->as<HostPayload>()) throw SshFailure(kNotInVault);
    const HostPayload host = *item->as<HostPayload>();
    const std::string hostItemId = item->id;
    OpenContext context = _context(state, runtime, link, hostItemId, host);
    if (state.kind == SessionKind::files) {
        auto opening = _openFiles(host, context, runtime, link);
        co_await opening;
    } else {
        // The protocol falls back to SSH. A null channel leaves the session unattached and raises
        // no error here.
        auto opening = openerFor(state.protocol.value_or(HostProtocol::ssh)).open(host, context);
        OpenedChannel opened = co_await opening;
        if (opened.channel) {
            auto attaching = _attach(state, runtime, link, std::move(opened.channel));
            co_await attaching;
            // Straight into the shell: not tracked, not remembered, never broadcast.
            if (opened.firstInput && link.current() && runtime->channel)
                runtime->channel->write(*opened.firstInput);
        }
    }
    // A session cancelled while opening skips both the OS probe and the save of the last-connected
    // time.
    if (runtime->cancelled) co_return;
    // A connection that lasts with the session is asked about the host in the background.
    if (runtime->connection)
        launch(&_owner, _identify(hostItemId, host, runtime->connection, link.osFound),
               [](std::exception_ptr) {});
    auto saving = _saveLastConnected(hostItemId);
    co_await saving;
}

// size reads the terminal pointer captured by value. cancelled and keepConnection hold only a weak
// runtime, so an opener that keeps them does not keep an ended session alive, and a runtime
// already gone counts as cancelled.
OpenContext SessionConnector::_context(const SessionState& state,
                                       const std::shared_ptr<SessionRuntime>& runtime,
                                       const SessionLink& link, const std::string& hostItemId,
                                       const HostPayload& host) {
    OpenContext context;
    context.size = [terminal = state.terminal] {
        return terminal ? ChannelSize{terminal->columns(), terminal->rows()}
                        : ChannelSize{TerminalModel::kDefaultColumns, TerminalModel::kDefaultRows};
    };
    const std::weak_ptr<SessionRuntime> weak = runtime;
    context.cancelled = [weak] {
        const auto r = weak.lock();
        return !r || r->cancelled;
    };
    context.keepConnection = [weak](std::shared_ptr<SshConnection> connection) {
        if (const auto r = weak.lock()) r->connection = std::move(connection);
    };
    // Built anew on each call from the vault's current state, so credentials, jump host and known
    // hosts are as they are when the opener asks. An accepted key goes through _trust.
    context.sshRequest = [this, link](const HostPayload& host) {
        const VaultState& vault = _vault.state();
        SshConnectRequest request;
        request.credentials = resolveCredentials(host, vault.items);
        request.jump = resolveJump(host, vault.items);
        request.options = transportOptionsFor(host);
        request.knownHosts = knownHostsByKey(vault);
        request.host = host.hostname;
        request.port = host.port;
        request.deadlines = _deadlines;
        request.onHostKey = link.askAboutHostKey;
        request.onTrust = [this](KnownHostPayload key) { return _trust(std::move(key)); };
        request.prompter = link.askForInput;
        return request;
    };
    context.identify = [this, hostItemId, host,
                        osFound = link.osFound](std::shared_ptr<SshConnection> connection) {
        return _identify(hostItemId, host, std::move(connection), osFound);
    };
    return context;
}

// Cancellation is checked after each await. A connection that arrives after cancelling is closed,
// and a cancel during the SFTP open leaves the connection on the runtime without SFTP. connected
// runs only once both are in place.
QCoro::Task<void> SessionConnector::_openFiles(HostPayload host, OpenContext context,
                                               std::shared_ptr<SessionRuntime> runtime, SessionLink link) {
    auto connecting = connectOverSsh(host, context);
    std::shared_ptr<SshConnection> connection = co_await connecting;
    if (runtime->cancelled) {
        connection->close();
        co_return;
    }
    runtime->connection = connection;
    auto opening = connection->sftp();
    SftpClient* sftp = co_await opening;
    if (runtime->cancelled) co_return;
    runtime->sftp = sftp;
    _watchFiles(runtime, link);
    link.connected();
}

// Compares the hostname-and-port key with every non-deleted known-host item. The id of the last
// match goes to saveItem; with no match, none is passed.
QCoro::Task<void> SessionConnector::_trust(KnownHostPayload key) {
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

// Wires, in order: decoding and recording of output, back-pressure from the feeder, flushing the
// decoder when output ends, the end callback, typed input, and a timer that lets resizes settle.
// Every connection is made with rt->output as its context.
void SessionConnector::_hook(const std::shared_ptr<SessionRuntime>& runtime, const SessionLink& link) {
    TerminalChannel* channel = runtime->channel.get();
    TerminalModel* terminal = runtime->terminal.get();
    runtime->output = std::make_unique<QObject>();
    runtime->feeder = std::make_unique<TerminalFeeder>(terminal);
    SessionRuntime* rt = runtime.get();  // the hooks die with rt->output, before the runtime
    QObject::connect(channel, &TerminalChannel::output, rt->output.get(), [rt](const QByteArray& chunk) {
        // Valid text goes on as the same buffer: a flood is not copied twice more.
        QByteArray text = rt->decoder.decodeChunk(chunk);
        // A chunk that decodes to nothing is neither recorded nor fed.
        if (text.isEmpty()) return;
        // The recorder sees the text before the feeder takes the buffer by move.
        if (rt->recorder) rt->recorder->output(std::string_view(text.constData(), size_t(text.size())));
        rt->feeder->push(std::move(text));
    });
    // A flood the model cannot keep up with waits in the channel's transport, not here;
    // what is typed still goes out at once.
    QObject::connect(rt->feeder.get(), &TerminalFeeder::backlogHigh, rt->output.get(),
                     [channel] { channel->setOutputPaused(true); });
    QObject::connect(rt->feeder.get(), &TerminalFeeder::backlogLow, rt->output.get(),
                     [channel] { channel->setOutputPaused(false); });
    const std::weak_ptr<SessionRuntime> weak = runtime;
    QObject::connect(channel, &TerminalChannel::outputEnded, rt->output.get(), [rt] {
        // Whatever the decoder still holds when output ends is pushed, so the last bytes reach the
        // terminal.
        const std::string rest = rt->decoder.finish();
        if (!rest.empty()) rt->feeder->push(QByteArray::fromStdString(rest));
    });
    // ended() comes after the last output.
    QObject::connect(channel, &TerminalChannel::ended, rt->output.get(),
                     [weak, ended = link.ended](const ChannelEnd& end) {
                         const auto r = weak.lock();
                         // endHandled, shared with _watchFiles, lets ended run at most once per
                         // runtime, and never after cancelling.
                         if (!r || r->cancelled || r->endHandled) return;
                         r->endHandled = true;
                         ended(end);
                     });
    // What the terminal emits through onOutput, the bytes bound for the program, goes to
    // link.typed.
    terminal->onOutput = link.typed;
    // A pane being laid out passes through sizes of its own on the way to its final one.
    // Only a size that held for a moment reaches the program (and the recording), so it is
    // not told to redraw at a width it never keeps.
    auto* settle = new QTimer(rt->output.get());
    settle->setSingleShot(true);
    settle->setInterval(kResizeSettleMs);
    rt->resizeSettle = settle;
    // On timeout the size is read from the terminal at that moment, not the size that started the
    // timer, together with the latest pixel size; the recorder is told the same columns and rows.
    QObject::connect(settle, &QTimer::timeout, rt->output.get(), [rt, terminal] {
        const int cols = terminal->columns(), rows = terminal->rows();
        if (rt->channel) rt->channel->resize(cols, rows, rt->pixelWidth, rt->pixelHeight);
        if (rt->recorder) rt->recorder->resize(cols, rows);
    });
    // Each resize stores the pixel size and restarts the single-shot timer, so a burst of resizes
    // closer together than kResizeSettleMs sends only the last one.
    runtime->observer = terminal->addObserver({.resized = [rt, settle](int, int, int pw, int ph) {
        rt->pixelWidth = pw;
        rt->pixelHeight = ph;
        settle->start();
    }});
}

// Each round waits one settle interval and stops once no resize is pending. While the settle timer
// is still active, another round follows, up to ten, so the wait is bounded by about ten
// intervals.
QCoro::Task<void> SessionConnector::_sizeSettled(std::shared_ptr<SessionRuntime> runtime) {
    // Connected, the pane fits the terminal to itself: wait until that size has reached
    // the program, within a bound for a terminal that no view shows.
    for (int round = 0; round < 10; ++round) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(kResizeSettleMs);
        auto waiting = qCoro(wait).waitForTimeout();
        co_await waiting;
        if (!runtime->resizeSettle || !runtime->resizeSettle->isActive()) break;
    }
}

void SessionConnector::_watchFiles(const std::shared_ptr<SessionRuntime>& runtime, const SessionLink& link) {
    // A files session has no channel: the connection's end is its end.
    runtime->output = std::make_unique<QObject>();
    const std::weak_ptr<SessionRuntime> weak = runtime;
    // A closed connection is reported as lost with kSessionLost, at most once and never after
    // cancelling.
    QObject::connect(runtime->connection.get(), &SshConnection::closed, runtime->output.get(),
                     [weak, ended = link.ended] {
                         const auto r = weak.lock();
                         if (!r || r->cancelled || r->endHandled) return;
                         r->endHandled = true;
                         ended(ChannelEnd::lost(kSessionLost));
                     });
}

// With no terminal, or a link that is no longer current, the channel is closed and dropped.
// Otherwise the runtime takes channel and terminal before _hook, which reads both.
QCoro::Task<void> SessionConnector::_attach(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                            SessionLink link, std::unique_ptr<TerminalChannel> channel) {
    if (!state.terminal || !link.current()) {
        channel->close();
        co_return;
    }
    runtime->channel = std::move(channel);
    runtime->terminal = state.terminal;
    _hook(runtime, link);
    // The preference is read once, at attach; turning it on later does not record a session
    // already running.
    const bool recording = _container.read(terminalPrefsProvider).state().recordSessions;
    bool goOn = true;
    if (recording) {
        // The recording starts at the size the program has once the pane is laid out, not
        // the size the terminal was made with: connected first, the pane shows (its output
        // still held back) and fits the terminal, and that size settles.
        link.connected();
        auto starting = _startRecording(state, runtime, link);
        goOn = co_await starting;
    }
    // goOn is false only when the session went away during the recording start; its output is then
    // never started.
    if (!goOn) co_return;
    // Only now: the channel holds what comes before, so a recording starts with the
    // session's first output.
    if (runtime->channel) runtime->channel->startOutput();
    // Without recording, connected follows startOutput; with it, connected came earlier so the
    // pane could size the terminal.
    if (!recording) link.connected();
}

// Waits for the size to settle, then starts a recording at the terminal's current size. A throwing
// start, or a null recorder because the vault is locked, leaves the session running unrecorded and
// still returns true.
QCoro::Task<bool> SessionConnector::_startRecording(SessionState state,
                                                    std::shared_ptr<SessionRuntime> runtime,
                                                    SessionLink link) {
    auto settling = _sizeSettled(runtime);
    co_await settling;
    if (!link.current()) co_return false;
    std::shared_ptr<SessionRecorder> recorder;
    try {
        auto starting =
            _container.read(recordingsProvider)
                .start(state.terminal->columns(), state.terminal->rows(), state.subtitle, state.title);
        recorder = co_await starting;
    } catch (...) {
        recorder = nullptr;  // the session runs without a recording
    }
    // A recording that started for a session closed meanwhile is closed again.
    const bool dropped = recorder && !link.current();
    if (dropped) {
        auto closing = recorder->close();
        co_await closing;
    } else {
        runtime->recorder = recorder;
    }
    co_return !dropped;
}

// Skips the probe when an OS id is stored and was detected within the stale limit; a missing
// detection time counts as stale. Example: detected 31 days ago, the difference exceeds 30 days,
// so the probe runs again. A missing or empty result neither calls osFound nor stores anything;
// otherwise osFound runs before the store.
QCoro::Task<void> SessionConnector::_identify(std::string hostItemId, HostPayload host,
                                              std::shared_ptr<SshConnection> connection,
                                              std::function<void(std::string)> osFound) {
    const bool stale = !host.osDetectedAt || nowMs() - *host.osDetectedAt > kDetectionStaleMs;
    if (!host.osId.empty() && !stale) co_return;
    auto probing = probeOs(*connection);
    const std::optional<HostOs> os = co_await probing;
    if (!os || os->empty()) co_return;
    osFound(os->id);
    auto storing = storeDetectedOs(hostProbeVaultOf(_vault), hostItemId, *os);
    co_await storing;
}

// Looks the host up again through latest() and checks it once more, since it may have been deleted
// or changed while connecting; copyWith sets only lastConnectedAt.
QCoro::Task<void> SessionConnector::_saveLastConnected(std::string hostItemId) {
    const VaultItem* item = _vault.latest().byId(hostItemId);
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

}  // namespace halvo
