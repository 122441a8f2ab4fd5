#pragma once
// The key and credential editors: sheets that add or edit one vault item by hand.
#include "core/state/provider.h"
#include "features/failed_save_focus.h"
#include "features/vault/editor_controllers.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

namespace halvo {

class CertificateSummary;
class FormActions;
class HBanner;
class HTextField;
class PublicKeyPanel;

// Complete when the sheet closes.
QCoro::Task<void> showKeyEditor(ProviderContainer& container, QWidget* context,
                                std::optional<VaultItem> existing = std::nullopt);
QCoro::Task<void> showCredentialEditor(ProviderContainer& container, QWidget* context,
                                       std::optional<VaultItem> existing = std::nullopt);

class KeyEditorForm : public QWidget {
    Q_OBJECT
  public:
    KeyEditorForm(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent = nullptr);
    KeyEditorController& controller() { return *_controller; }

  private:
    void _render();
    void _renderLive();
    void _save();

    ProviderContainer& _container;
    KeyEditorController* _controller;
    HBanner* _banner;
    FailedSaveFocus _failedSave;
    HTextField *_name, *_private, *_passphrase, *_public, *_certificate, *_notes;
    PublicKeyPanel* _panel;
    CertificateSummary* _summary;
    FormActions* _actions;
};

class CredentialEditorForm : public QWidget {
    Q_OBJECT
  public:
    CredentialEditorForm(ProviderContainer& container, std::optional<VaultItem> existing,
                         QWidget* parent = nullptr);
    CredentialEditorController& controller() { return *_controller; }

  private:
    void _render();
    void _save();

    CredentialEditorController* _controller;
    HBanner* _banner;
    FailedSaveFocus _failedSave;
    HTextField *_name, *_username, *_password, *_notes;
    FormActions* _actions;
};

}  // namespace halvo
