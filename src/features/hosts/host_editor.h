#pragma once
// The host editor sheet: the form for SSH, mosh, telnet and serial hosts. Its inputs are
// built once; every choice re-renders which sections show and what they hold.
#include "core/channels/serial_channel.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/state/provider.h"
#include "features/hosts/host_editor_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace halvo {

class HBanner;
class HButton;
class HCheckbox;
class HSegmented;
class HSelect;
class HSheet;
class HText;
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

class HostEditor : public QWidget {
    Q_OBJECT
  public:
    HostEditor(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent = nullptr);

    HostEditorController& controller() { return *_controller; }
    // Lists the serial ports; tests replace it before the serial section first shows.
    std::function<QList<SerialPortEntry>()> listPorts;
    const std::optional<QList<SerialPortEntry>>& ports() const { return _ports; }
    AgentSummary* agentSummary() const { return _agent; }

  Q_SIGNALS:
    // The form is done: saved (true) or cancelled (false).
    void finished(bool saved);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _render();
    void _renderSelects();
    HTextField* _text(const char* objectName, const QString& label, QString HostDraft::*member);
    QWidget* _row(QWidget* wide, QWidget* narrow, int wideStretch = 3, int narrowStretch = 1);

    ProviderContainer& _container;
    HostEditorController* _controller;
    std::optional<QList<SerialPortEntry>> _ports;
    std::vector<QWidget*> _inputs;

    HBanner* _banner;
    HTextField *_name, *_hostname, *_port, *_username, *_password, *_privateKey, *_passphrase, *_certificate,
        *_saveAs, *_serialDevice, *_tags, *_proxyHost, *_proxyPort, *_proxyUser, *_proxyPassword, *_keepAlive,
        *_environment, *_initialPath, *_startup, *_moshServer, *_notes;
    HSegmented* _protocol;
    HText* _protocolNote;
    QWidget *_addressRow, *_authSection, *_serialSection, *_detectedOs, *_advanced, *_proxyRows,
        *_agentHolder;
    HSelect *_signInWith, *_credential, *_key, *_detectedPorts, *_baud, *_dataBits, *_parity, *_stopBits,
        *_flow, *_jump, *_proxyKind;
    HCheckbox *_saveToVault, *_forwardAgent;
    HButton *_more, *_cancel, *_primary;
    QPointer<AgentSummary> _agent;
    bool _focusedOnce = false;
};

// Opens "Add a host" (no `existing`) or "Edit host" over `context`'s window.
HSheet* openHostEditor(QWidget* context, ProviderContainer& container,
                       std::optional<VaultItem> existing = {});
// The same, completing when the sheet closes.
QCoro::Task<void> showHostEditor(QWidget* context, ProviderContainer& container,
                                 std::optional<VaultItem> existing = {});

}  // namespace halvo
