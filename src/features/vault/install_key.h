#pragma once
// Putting a vault key's public half into ~/.ssh/authorized_keys of a host the user already
// signs in to, and optionally switching that host to the key.
#include "core/ssh/ssh_service.h"
#include "core/state/provider.h"
#include "models/vault_payload.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

// Whether `line` is one OpenSSH public-key line: a type, Base64 of a key blob of that type,
// an optional comment, and no line break.
bool isPublicKeyLine(const std::string& line);

// The remote shell command that appends the line to ~/.ssh/authorized_keys unless that
// exact line is there already; none when `publicKey` is not one public-key line.
std::optional<std::string> authorizedKeysCommand(const std::string& publicKey);

// What went wrong with the command, from how its channel ended; none for exit status 0.
// A command killed by a signal, or one whose status never came, did not install the key.
std::optional<QString> commandFailure(const SshChannelEnd& end);

// The banner's sentence for a failed attempt.
QString installFailureSentence(const std::exception_ptr& error);

// Hosts that can take a key: SSH and mosh hosts in the host list's order.
std::vector<VaultItem> installCandidates(const std::vector<VaultItem>& hosts);

class InstallKeyController : public QObject {
    Q_OBJECT
  public:
    struct State {
        std::optional<std::string> hostId;
        bool switchToKey = true;
        bool busy = false;
        std::optional<QString> failure;
        QString hostError;
        bool done = false;
    };

    // `keyItem` is used as it is now, not re-read.
    InstallKeyController(ProviderContainer& container, VaultItem keyItem, QObject* parent = nullptr);

    const State& state() const { return _state; }
    const VaultItem& keyItem() const { return _key; }
    QString keyName() const;
    bool hasPublicKey() const;
    std::vector<VaultItem> candidates() const;

    void chooseHost(const std::string& id);
    void setSwitchToKey(bool on);
    void install();

    QString doneTitle() const;
    QString doneMessage() const;

    // Shortened by tests.
    SshDeadlines deadlines;

  Q_SIGNALS:
    void changed();

  private:
    static QCoro::Task<void> _run(QPointer<InstallKeyController> self, ProviderContainer* container,
                                  VaultItem key, std::string hostId, bool switchToKey,
                                  SshDeadlines deadlines);
    void _emit() { Q_EMIT changed(); }

    ProviderContainer& _container;
    VaultItem _key;
    State _state;
};

}  // namespace halvo
