#pragma once
// The host editor sheet: the form for SSH, mosh, telnet and serial hosts. Its inputs are
// built once; every choice re-renders which sections show and what they hold. The
// sign-in, serial line and "more options" sections are widgets of their own.
#include "core/state/provider.h"
#include "features/failed_save_focus.h"
#include "features/hosts/host_advanced_section.h"
#include "features/hosts/host_serial_section.h"
#include "features/hosts/host_sign_in_section.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

namespace halvo {

class HBanner;
class HButton;
class HSegmented;
class HSheet;
class HText;
class HTextField;

class HostEditor : public QWidget {
    Q_OBJECT
  public:
    HostEditor(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent = nullptr);

    HostEditorController& controller() { return *_controller; }
    // Lists the serial ports; tests replace it before the serial section first shows.
    std::function<QList<SerialPortEntry>()> listPorts;
    const std::optional<QList<SerialPortEntry>>& ports() const { return _serial->ports(); }
    AgentSummary* agentSummary() const { return _signIn->agentSummary(); }

  Q_SIGNALS:
    // The form is done: saved (true) or cancelled (false).
    void finished(bool saved);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _render();
    void _renderSelects();

    HostEditorController* _controller;
    HostForm _form;

    HBanner* _banner;
    HTextField *_name, *_hostname, *_port, *_tags;
    HSegmented* _protocol;
    HText* _protocolNote;
    QWidget *_addressRow, *_detectedOs;
    HostSignInSection* _signIn;
    HostSerialSection* _serial;
    HostAdvancedSection* _advanced;
    HButton *_more, *_cancel, *_primary;
    bool _focusedOnce = false;
    FailedSaveFocus _failedSave;
};

// Opens "Add a host" (no `existing`) or "Edit host" over `context`'s window.
HSheet* openHostEditor(QWidget* context, ProviderContainer& container,
                       std::optional<VaultItem> existing = {});
// The same, completing when the sheet closes.
QCoro::Task<void> showHostEditor(QWidget* context, ProviderContainer& container,
                                 std::optional<VaultItem> existing = {});

}  // namespace halvo
