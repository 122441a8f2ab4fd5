#pragma once
// The lock screen: quick unlock when the device offers it, else the master password;
// and signing out of this device.
#include "core/state/provider.h"
#include "features/auth/unlock_controller.h"

#include <QWidget>

namespace halvo {

class AuthScaffold;
class HBanner;
class HButton;
class HTextField;

class UnlockScreen : public QWidget {
    Q_OBJECT
  public:
    explicit UnlockScreen(ProviderContainer& container, QWidget* parent = nullptr);
    UnlockController& controller() { return _controller; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _render();
    void _askSignOut(int unsynced);

    VaultRepository& _vault;
    UnlockController _controller;
    bool _started = false;
    bool _wasBusy = false;
    AuthScaffold* _page;
    HBanner* _banner;
    QWidget* _bannerGap;
    QWidget* _quickMode;
    QWidget* _passwordMode;
    HButton* _quickPrimary;
    HButton* _usePassword;
    HTextField* _field;
    HButton* _unlock;
    QWidget* _quickSecondaryRow;
    HButton* _quickSecondary;
    HButton* _signOutQuick;
    HButton* _signOut;
};

}  // namespace halvo
