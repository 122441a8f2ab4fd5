#include "features/sessions/session_connector.h"

#include "core/async/async.h"
#include "core/channels/mosh_start.h"
#include "core/channels/pty_channel.h"
#include "core/channels/serial_channel.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/channels/telnet_channel.h"
#include "core/ssh/host_probe.h"
#include "core/ssh/host_probe_provider.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_failure.h"
#include "core/telnet/telnet_client.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_runtime.h"
#include "features/sessions/terminal_prefs.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace halvo {

namespace {

const QString kNotInVault = QStringLiteral("That host is no longer in the vault.");
const QString kNoMoshClient =
    QStringLiteral("Mosh needs mosh-client on this device. Install the mosh package, or connect over SSH.");
const QString kMoshDirect = QStringLiteral(
    "Mosh talks to the host directly over UDP, so it cannot go through a jump host or proxy. Connect over "
    "SSH "
    "instead.");
constexpr std::int64_t kDetectionStaleMs = 2'592'000'000;  // 30 days

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

SessionConnector::SessionConnector(SessionManager& manager, ProviderContainer& container,
                                   SshDeadlines deadlines)
    : _manager(manager),
      _container(container),
      _vault(container.read(vaultProvider)),
      _deadlines(std::move(deadlines)) {}

QCoro::Task<void> SessionConnector::connect(std::string id) {
    const auto runtime = _manager._runtimeOf(id);
    if (!runtime || !_manager.byId(id)) co_return;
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
    if (failure) _manager._fail(id, runtime, failure->first, failure->second);
}

QCoro::Task<void> SessionConnector::_connectSteps(std::string id, std::shared_ptr<Runtime> runtime) {
    const auto state = _manager.byId(id);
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
                _manager._markConnected(id, runtime);
            }
            launch(&_manager, _identify(id, hostItemId, host, connection), [](std::exception_ptr) {});
            break;
        }
    }
    if (runtime->cancelled) co_return;
    auto saving = _saveLastConnected(hostItemId);
    co_await saving;
}

SshConnectRequest SessionConnector::_sshRequest(const std::string& id, const HostPayload& host) {
    const VaultState& vault = _vault.state();
    SshConnectRequest request;
    request.credentials = resolveCredentials(host, vault.items);
    request.jump = resolveJump(host, vault.items);
    request.options = transportOptionsFor(host);
    request.knownHosts = knownHostsByKey(vault);
    request.host = host.hostname;
    request.port = host.port;
    request.deadlines = _deadlines;
    request.onHostKey = [this, id](HostKeyPrompt prompt) {
        return _manager._askAboutHostKey(id, std::move(prompt));
    };
    request.onTrust = [this](KnownHostPayload key) { return _trust(std::move(key)); };
    request.prompter = [this, id](AuthPrompt prompt) { return _manager._askForInput(id, std::move(prompt)); };
    return request;
}

QCoro::Task<std::shared_ptr<SshConnection>> SessionConnector::_sshConnect(std::string id, HostPayload host) {
    SshConnectRequest request = _sshRequest(id, host);
    auto connecting = SshService::connect(std::move(request));
    std::unique_ptr<SshConnection> connection = co_await connecting;
    co_return std::shared_ptr<SshConnection>(std::move(connection));
}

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

QCoro::Task<void> SessionConnector::_connectMosh(std::string id, std::shared_ptr<Runtime> runtime,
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
    const auto state = _manager.byId(id);
    if (!state || !state->terminal) co_return;
    auto attaching = _attach(
        id, runtime, startMoshClient(ip, *client, state->terminal->columns(), info, state->terminal->rows()));
    co_await attaching;
}

QCoro::Task<void> SessionConnector::_startShell(std::string id, std::shared_ptr<Runtime> runtime,
                                                HostPayload host) {
    const auto state = _manager.byId(id);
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
    if (line && _manager._current(id, runtime) && runtime->channel)
        runtime->channel->write(QByteArray::fromStdString(*line));
}

void SessionConnector::_hook(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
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
                         launch(&_manager, _manager._ended(id, r, end));
                     });
    terminal->onOutput = [this, id](std::string_view text) { _manager.input(id, text); };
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

QCoro::Task<void> SessionConnector::_sizeSettled(std::shared_ptr<Runtime> runtime) {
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

void SessionConnector::_watchFiles(const std::string& id, const std::shared_ptr<Runtime>& runtime) {
    // A files session has no channel: the connection's end is its end.
    runtime->output = std::make_unique<QObject>();
    const std::weak_ptr<Runtime> weak = runtime;
    QObject::connect(runtime->connection.get(), &SshConnection::closed, runtime->output.get(),
                     [this, id, weak] {
                         const auto r = weak.lock();
                         if (!r || r->cancelled || r->endHandled) return;
                         r->endHandled = true;
                         launch(&_manager, _manager._ended(id, r, ChannelEnd::lost(kSessionLost)));
                     });
}

QCoro::Task<void> SessionConnector::_attach(std::string id, std::shared_ptr<Runtime> runtime,
                                            std::unique_ptr<TerminalChannel> channel) {
    const auto state = _manager.byId(id);
    if (!state || !state->terminal || !_manager._current(id, runtime)) {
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
        _manager._markConnected(id, runtime);
        auto settling = _sizeSettled(runtime);
        co_await settling;
        if (!_manager._current(id, runtime)) co_return;
        std::shared_ptr<SessionRecorder> recorder;
        try {
            auto starting = _container.read(recordingsProvider)
                                .start(state->terminal->columns(), state->terminal->rows(), state->subtitle,
                                       state->title);
            recorder = co_await starting;
        } catch (...) {
            recorder = nullptr;  // the session runs without a recording
        }
        if (recorder && !_manager._current(id, runtime)) {
            auto closing = recorder->close();
            co_await closing;
            co_return;
        }
        runtime->recorder = recorder;
    }
    // Only now: the channel holds what comes before, so a recording starts with the
    // session's first output.
    if (runtime->channel) runtime->channel->startOutput();
    if (!recording) _manager._markConnected(id, runtime);
}

QCoro::Task<void> SessionConnector::_identify(std::string id, std::string hostItemId, HostPayload host,
                                              std::shared_ptr<SshConnection> connection) {
    const bool stale = !host.osDetectedAt || nowMs() - *host.osDetectedAt > kDetectionStaleMs;
    if (!host.osId.empty() && !stale) co_return;
    auto probing = probeOs(*connection);
    const std::optional<HostOs> os = co_await probing;
    if (!os || os->empty()) co_return;
    if (_manager.byId(id)) _manager._update(id, {.osId = os->id});
    auto storing = storeDetectedOs(hostProbeVaultOf(_vault), hostItemId, *os);
    co_await storing;
}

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
