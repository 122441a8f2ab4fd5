#pragma once
// Operating-system detection of hosts over SSH: two harmless commands, their output parsed
// by HostOs::parse, and the result kept in the host record. Background probes never ask the
// user anything, never pin a host key and never forward the agent.
#include "models/host_os.h"
#include "models/vault_payload.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvo {

class SshConnection;
struct SshConnectRequest;

// What detection needs of the vault: its current items (tombstones included) and saving one
// item under its id. The vault holder provides both.
struct HostProbeVault {
    std::function<std::vector<VaultItem>()> items;
    std::function<QCoro::Task<void>(std::shared_ptr<const VaultPayload> payload, std::string id)> saveItem;
};

inline constexpr std::chrono::seconds kOsProbeCommandLimit{15};

// Runs the Linux/Unix command and, when that tells nothing, the Windows one on a signed-in
// connection. A command that fails or runs past `limit` counts as empty output.
QCoro::Task<std::optional<HostOs>> probeOs(SshConnection& client,
                                           std::chrono::milliseconds limit = kOsProbeCommandLimit);

// Stores `os` in host item `id` unless the item is gone, is not a host, or already says so.
QCoro::Task<void> storeDetectedOs(const HostProbeVault& vault, std::string id, HostOs os);

class HostProbe : public QObject {
    Q_OBJECT
  public:
    using Connector = std::function<QCoro::Task<std::unique_ptr<SshConnection>>(SshConnectRequest)>;

    // `connect` defaults to SshService::connect.
    explicit HostProbe(HostProbeVault vault, Connector connect = {});

    // Ids of the hosts being probed right now.
    const std::set<std::string>& probing() const { return _probing; }

    // The host's system: the recorded one unless `force`, else detected over a connection of its
    // own. Nothing when the host cannot be probed without asking, or the probe failed.
    QCoro::Task<std::optional<HostOs>> probe(std::string id, bool force = false);
    // Probes, one after another, every pinned SSH or mosh host without a system that this run
    // has not tried yet.
    QCoro::Task<void> probeUnidentified();

  Q_SIGNALS:
    void changed();

  private:
    void setProbing(const std::string& id, bool on);

    HostProbeVault _vault;
    Connector _connect;
    std::set<std::string> _probing;
    std::set<std::string> _tried;
};

}  // namespace halvo
