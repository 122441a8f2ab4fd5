#pragma once
// The sheet that installs a vault key's public half on one of the user's SSH hosts.
#include "core/state/provider.h"
#include "features/vault/install_key.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace halvo {

class FormActions;
class HBanner;
class HButton;
class HCheckbox;
class HSelect;
class HText;

// Completes when the sheet closes.
QCoro::Task<void> showInstallKeySheet(ProviderContainer& container, QWidget* context, VaultItem keyItem);

class InstallKeyForm : public QWidget {
    Q_OBJECT
  public:
    InstallKeyForm(ProviderContainer& container, VaultItem keyItem, QWidget* parent = nullptr);
    InstallKeyController& controller() { return *_controller; }

  private:
    void _render();

    InstallKeyController* _controller;
    QWidget* _form;
    HBanner* _failure;
    HSelect* _host;
    HCheckbox* _switch;
    HButton* _cancel;
    HButton* _install;
    QWidget* _doneView;
    HBanner* _done;
    HBanner* _noPublicKey;
};

}  // namespace halvo
