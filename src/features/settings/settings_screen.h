#pragma once
// The settings destination: account, security, backup, devices, appearance, terminal,
// about, signing out and the encryption card, one scrolling column.
#include "core/state/provider.h"
#include "features/settings/settings_controller.h"

#include <QWidget>

class QVBoxLayout;

namespace halvo {

class HRowList;
class HButton;
class HKeyValue;
class HSegmented;
class HSwitchRow;
class UserConfirmer;

// The quick-unlock description in the words of the platform the program runs on.
QString quickUnlockDescription(bool keychain, bool confirmer);

class SettingsScreen : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsScreen(ProviderContainer& container, QWidget* parent = nullptr);

    SettingsController& controller() { return _controller; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* _section(const QString& title, const QString& subtitle, QWidget* content, QWidget* action = {});
    QWidget* _accountCard();
    QWidget* _securityCard();
    QWidget* _backupCard();
    QWidget* _appearanceCard();
    QWidget* _aboutCard();
    QWidget* _signingOutCard();
    QWidget* _encryptionCard();
    void _render();
    void _renderDevices();
    void _askRevoke(const ServerSession& session);
    // The other device shown in row `row` of the list, when it is one, is asked about.
    void _askRevokeRow(int row);
    void _askSignOut(int unsynced);
    void _sendFeedback();

    ProviderContainer& _container;
    VaultRepository& _vault;
    SettingsController _controller;
    QWidget* _columnBox = nullptr;
    QVBoxLayout* _columnLayout = nullptr;
    HKeyValue *_email = nullptr, *_server = nullptr, *_items = nullptr, *_kdf = nullptr;
    HSwitchRow* _quick = nullptr;
    bool _confirmerAvailable = false;
    QWidget* _devicesBox = nullptr;
    HRowList* _devicesList = nullptr;
    QVBoxLayout* _devicesLayout = nullptr;
    HSegmented* _theme = nullptr;
    HButton* _signOut = nullptr;
};

}  // namespace halvo
