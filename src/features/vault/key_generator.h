#pragma once
// The key generator: a sheet that makes a new key pair on this device and saves it.
#include "core/state/provider.h"
#include "features/failed_save_focus.h"
#include "features/vault/editor_controllers.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace halvo {

class FormActions;
class HBanner;
class HButton;
class HSelect;
class HText;
class HTextField;
class PublicKeyPanel;

// Completes when the sheet closes.
QCoro::Task<void> showKeyGenerator(ProviderContainer& container, QWidget* context);

class KeyGeneratorForm : public QWidget {
    Q_OBJECT
  public:
    KeyGeneratorForm(ProviderContainer& container, QWidget* parent = nullptr);
    KeyGeneratorController& controller() { return *_controller; }

  private:
    void _render();
    void _renderConfirm();

    ProviderContainer& _container;
    KeyGeneratorController* _controller;
    QWidget* _form;
    HBanner* _banner;
    FailedSaveFocus _failedSave;
    HTextField *_name, *_comment, *_passphrase, *_confirm;
    HSelect* _type;
    FormActions* _actions;
    QWidget* _result;
    HText* _resultTitle;
    PublicKeyPanel* _panel;
};

}  // namespace halvo
