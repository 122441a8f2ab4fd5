/*
 * Detects a host's operating system over SSH. probe() connects with the host's own credentials,
 * refusing any unpinned key and with agent forwarding off. probeOs() then runs the Unix command
 * and, if it tells nothing, the Windows one, and storeDetectedOs() saves any new result. _probing
 * marks hosts under way and emits changed(), and _tried keeps probeUnidentified() from retrying a
 * host in one run.
 */
#include "core/ssh/host_probe.h"

#include "core/errors/failure.h"
#include "core/ssh/host_credentials.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_service.h"

#include <QDateTime>
#include <QDebug>

#include <QCoro/QCoroSignal>

#include <map>

namespace halvo {
namespace {

// Each fallback runs only when the one before it fails, and the final true lets the command itself
// succeed even with no output.
constexpr const char* kUnixCommand = "cat /etc/os-release 2>/dev/null || uname -sr 2>/dev/null || true";
constexpr const char* kWindowsCommand = "cmd /c ver";

// The command's output (stdout and stderr together), or "" when it fails or outlives `limit`.
QCoro::Task<std::string> outputOf(SshConnection& client, std::string command,
                                  std::chrono::milliseconds limit) {
    std::unique_ptr<SshChannel> channel;
    try {
        auto opening = client.exec(std::move(command));
        channel = co_await opening;
    } catch (const std::exception&) {
        co_return std::string();
    }
    QByteArray output;
    // The channel is the context of the connection, so the handler goes when the channel does, and
    // this coroutine owns the channel.
    QObject::connect(channel.get(), &SshChannel::output, channel.get(),
                     [&output](const QByteArray& bytes, bool) { output += bytes; });
    channel->startOutput();
    bool cut = false;
    // A channel that has already ended would never emit ended again, so the wait is skipped for
    // it.
    if (!channel->hasEnded()) {
        // With a limit, the awaited result is empty on timeout, and the channel is then closed and
        // the output dropped.
        const auto ended = co_await qCoro(channel.get(), &SshChannel::ended, limit);
        if (!ended) {
            channel->close();
            cut = true;
        }
    }
    // A lost end gives "" just like a timeout, even if some output arrived.
    if (cut || channel->end()->lost) co_return std::string();
    // Malformed UTF-8 is replaced rather than refused.
    co_return QString::fromUtf8(output).toStdString();
}

const HostPayload* hostOf(const std::vector<VaultItem>& items, const std::string& id) {
    for (const VaultItem& item : items)
        if (item.id == id) return item.deleted ? nullptr : item.as<HostPayload>();
    return nullptr;
}

std::map<std::string, KnownHostPayload> pinnedKeys(const std::vector<VaultItem>& items) {
    std::map<std::string, KnownHostPayload> pins;
    for (const VaultItem& item : items)
        if (const auto* pin = item.deleted ? nullptr : item.as<KnownHostPayload>())
            pins.insert_or_assign(KnownHostPayload::keyFor(pin->hostname, pin->port), *pin);
    return pins;
}

}  // namespace

QCoro::Task<std::optional<HostOs>> probeOs(SshConnection& client, std::chrono::milliseconds limit) {
    std::optional<HostOs> found;
    // The Windows command runs only when the Unix output parsed to no id.
    for (const char* command : {kUnixCommand, kWindowsCommand}) {
        if (found) break;
        auto running = outputOf(client, command, limit);
        HostOs os = HostOs::parse(co_await running);
        if (!os.id.empty()) found = std::move(os);
    }
    co_return found;
}

QCoro::Task<void> storeDetectedOs(const HostProbeVault& vault, std::string id, HostOs os) {
    const HostPayload* host = hostOf(vault.items(), id);
    // A host already recording the same id and name with a detection time is left unsaved, which
    // avoids a vault write on every forced probe.
    if (!host || (host->osId == os.id && host->osName == os.name && host->osDetectedAt)) co_return;
    HostChanges changes;
    changes.osId = os.id;
    changes.osName = os.name;
    changes.osDetectedAt = QDateTime::currentMSecsSinceEpoch();
    auto updated = std::make_shared<HostPayload>(host->copyWith(changes));
    auto saving = vault.saveItem(std::move(updated), std::move(id));
    co_await saving;
}

HostProbe::HostProbe(HostProbeVault vault, Connector connect)
    : _vault(std::move(vault)), _connect(connect ? std::move(connect) : Connector(&SshService::connect)) {}

void HostProbe::setProbing(const std::string& id, bool on) {
    // changed() is emitted only when the set really changed, so a duplicate insert or an erase of
    // an absent id stays silent.
    if (on ? !_probing.insert(id).second : !_probing.erase(id)) return;
    Q_EMIT changed();
}

QCoro::Task<std::optional<HostOs>> HostProbe::probe(std::string id, bool force) {
    // A second probe of a host under way returns nothing at once rather than opening another
    // connection.
    if (_probing.count(id)) co_return std::nullopt;
    const std::vector<VaultItem> items = _vault.items();
    const HostPayload* found = hostOf(items, id);
    if (!found) co_return std::nullopt;
    // The host is copied by value, so it stays valid after the vault changes while the coroutine
    // waits.
    const HostPayload host = *found;
    if (!host.osId.empty() && !force) co_return HostOs{host.osId, host.osName};
    // A non-SSH host, or one without a secret, would need the user, so it is not probed.
    if (!speaksSsh(host.protocol) || !host.hasSecret()) co_return std::nullopt;

    setProbing(id, true);
    std::unique_ptr<SshConnection> connection;
    std::optional<HostOs> os;
    try {
        SshConnectRequest request;
        request.credentials = resolveCredentials(host, items);
        request.jump = resolveJump(host, items);
        request.options = transportOptionsFor(host);
        // A background probe must not hand the user's agent to a host, whatever its settings say.
        request.options.forwardAgent = false;
        if (request.jump) request.jump->options.forwardAgent = false;
        request.knownHosts = pinnedKeys(items);
        request.host = host.hostname;
        request.port = host.port;
        // Any host key that does not match a pin is refused without asking, and nothing is ever
        // pinned.
        request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; };
        request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
        auto connecting = _connect(std::move(request));
        connection = co_await connecting;
        auto probing = probeOs(*connection);
        os = co_await probing;
        if (os) {
            auto storing = storeDetectedOs(_vault, id, *os);
            co_await storing;
        }
    } catch (const std::exception& error) {
        const auto* failure = dynamic_cast<const Failure*>(&error);
        // A Failure with detail prints as "message (detail)". Any other exception prints its
        // what() text.
        const QString text = failure
                                 ? failure->message() + (failure->detail().isEmpty()
                                                             ? QString()
                                                             : QStringLiteral(" (") + failure->detail() + ')')
                                 : QString::fromUtf8(error.what());
        qDebug().noquote() << QStringLiteral("OS probe for %1 did not complete: %2")
                                  .arg(QString::fromStdString(host.hostname), text);
        // A failure while storing also drops a system that was already detected.
        os.reset();
    }
    // The connection is closed on success and failure alike before the mark is cleared.
    if (connection) connection->close();
    setProbing(id, false);
    co_return os;
}

QCoro::Task<void> HostProbe::probeUnidentified() {
    const std::vector<VaultItem> items = _vault.items();
    const auto pins = pinnedKeys(items);
    for (const VaultItem& item : items) {
        // Takes only live SSH hosts that have no system, are not yet tried and have a pinned key,
        // since an unpinned host could never pass the silent key check.
        const auto* host = item.deleted ? nullptr : item.as<HostPayload>();
        if (!host || !speaksSsh(host->protocol) || !host->osId.empty() || _tried.count(item.id) ||
            !pins.count(KnownHostPayload::keyFor(host->hostname, host->port)))
            continue;
        // Marked before the await, so a probe that fails is not retried in this run.
        _tried.insert(item.id);
        co_await probe(item.id);
    }
}

}  // namespace halvo
