#pragma once
// The lock screen: quick unlock when the device offers it, else the master password;
// and signing out of this device.
#include "core/state/provider.h"
#include "features/auth/unlock_controller.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace halvo {

class AuthScaffold;
class FormBanner;
class FormField;

class UnlockScreen : public QWidget {
    Q_OBJECT
  public:
    explicit UnlockScreen(ProviderContainer& container, QWidget* parent = nullptr);
    UnlockController& controller() { return _controller; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _render();
    void _askSignOut();

    VaultRepository& _vault;
    UnlockController _controller;
    bool _started = false;
    bool _wasBusy = false;
    AuthScaffold* _page;
    FormBanner* _banner;
    QWidget* _bannerGap;
    QWidget* _quickMode;
    QWidget* _passwordMode;
    QPushButton* _quickPrimary;
    QPushButton* _usePassword;
    FormField* _field;
    QPushButton* _unlock;
    QWidget* _quickSecondaryRow;
    QPushButton* _quickSecondary;
    QPushButton* _signOutQuick;
    QPushButton* _signOut;
};

}  // namespace halvo
