#pragma once
// The host editor's draft, its errors, busy and failure states and the save: typed secrets
// stored as their own items first, then the host, then detection of its system.
#include "core/state/provider.h"
#include "features/hosts/host_editor_rules.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace halvo {

class HostEditorController : public QObject {
    Q_OBJECT
  public:
    HostEditorController(ProviderContainer& container, std::optional<VaultItem> existing,
                         QObject* parent = nullptr);

    bool isNew() const { return !_initial.has_value(); }
    const HostPayload* initial() const { return _initial ? &*_initial : nullptr; }
    const std::optional<VaultItem>& existing() const { return _existing; }
    // Typing goes straight into the draft and rebuilds nothing.
    HostDraft& draft() { return _draft; }
    const HostErrors& errors() const { return _errors; }
    bool busy() const { return _busy; }
    const QString& failure() const { return _failure; }

    // A choice: changes the draft and rebuilds the form. Ignored while busy.
    void change(const std::function<void(HostDraft&)>& edit);
    void setProtocol(HostProtocol protocol);
    void setAuthChoice(AuthChoice choice);
    void setProxyKind(HostProxyKind kind);
    void chooseSerialPort(const QString& path);
    void dismissFailure();

    void save();
    QCoro::Task<void> saveNow();

  Q_SIGNALS:
    void changed();
    // After a successful save, with the host's id.
    void saved(const std::string& id);

  private:
    ProviderContainer& _container;
    std::optional<VaultItem> _existing;
    std::optional<HostPayload> _initial;
    HostDraft _draft;
    HostErrors _errors;
    bool _busy = false;
    QString _failure;
    // The typed secret stored by an earlier attempt: a retry saves under the same item.
    struct SavedSecret {
        std::string id;
        AuthChoice choice;
    };
    std::optional<SavedSecret> _savedSecret;
};

}  // namespace halvo
