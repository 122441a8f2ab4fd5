#pragma once
// Registration's three steps on one page: the address, the code and the master password.
#include "core/state/provider.h"
#include "features/auth/register_controller.h"

#include <QWidget>

#include <functional>

namespace halvo {

class AuthScaffold;
class HBanner;
class HButton;
class HCheckbox;
class HTextField;
class ServerField;
class StrengthMeter;

class RegisterScreen : public QWidget {
    Q_OBJECT
  public:
    // `humanCheck` empty: the account server's check in the web window.
    RegisterScreen(ProviderContainer& container, std::function<void()> back, HumanCheck humanCheck = {},
                   QWidget* parent = nullptr);
    RegisterController& controller() { return _controller; }

  private:
    void _render();
    void _goBack();
    void _focusStep();

    RegisterController _controller;
    std::function<void()> _back;
    RegisterController::Step _shownStep;
    bool _wasBusy = false;
    AuthScaffold* _page;
    HBanner* _banner;
    QWidget* _bannerGap;
    QWidget* _meterGap;
    QWidget* _address;
    ServerField* _server;
    QWidget* _code;
    QWidget* _password;
    HTextField* _emailField;
    HTextField* _codeField;
    HTextField* _passwordField;
    HTextField* _confirmField;
    StrengthMeter* _meter;
    HCheckbox* _acknowledge;
    HButton* _send;
    HButton* _confirm;
    HButton* _resend;
    HButton* _create;
};

}  // namespace halvo
