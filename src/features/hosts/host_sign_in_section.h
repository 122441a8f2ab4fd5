#pragma once
// The host editor's sign-in section, for shell hosts: the username, how to sign in and
// what that takes (a typed password or key, a credential or key from the vault, the
// agent's keys), and whether a typed secret is also saved to the vault.
#include "core/ssh/ssh_agent_client.h"
#include "features/hosts/host_form.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace halvo {

class HCheckbox;
class HSelect;
class HTextField;

// The agent's keys, listed once each time the summary appears.
class AgentSummary : public QWidget {
    Q_OBJECT
  public:
    explicit AgentSummary(QWidget* parent = nullptr);
    bool loading() const { return _loading; }
    const std::optional<std::vector<AgentIdentity>>& keys() const { return _keys; }

  private:
    QCoro::Task<void> _load();
    void _render();

    QVBoxLayout* _layout;
    bool _loading = true;
    std::optional<std::vector<AgentIdentity>> _keys;  // none: no agent
};

class HostSignInSection : public QWidget {
    Q_OBJECT
  public:
    HostSignInSection(ProviderContainer& container, HostForm& form, QWidget* parent);

    AgentSummary* agentSummary() const { return _agent; }
    // `name` is the host's name as typed: the hint of the name to save a secret as.
    void render(const QString& name);
    // The credentials and keys of the vault to choose from.
    void renderSelects();

  private:
    ProviderContainer& _container;
    HostEditorController& _controller;
    HTextField *_username, *_password, *_privateKey, *_passphrase, *_certificate, *_saveAs;
    HSelect *_signInWith, *_credential, *_key;
    QWidget* _agentHolder;
    HCheckbox* _saveToVault;
    QPointer<AgentSummary> _agent;
};

}  // namespace halvo
