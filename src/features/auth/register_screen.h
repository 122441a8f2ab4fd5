#pragma once
// Registration's three steps on one page: the address, the code and the master password.
#include "core/state/provider.h"
#include "features/auth/register_controller.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;

namespace halvo {

class AuthScaffold;
class FormBanner;
class FormField;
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
    AuthScaffold* _page;
    FormBanner* _banner;
    QWidget* _address;
    QWidget* _code;
    QWidget* _password;
    FormField* _emailField;
    FormField* _codeField;
    FormField* _passwordField;
    FormField* _confirmField;
    StrengthMeter* _meter;
    QCheckBox* _acknowledge;
    QPushButton* _send;
    QPushButton* _confirm;
    QPushButton* _resend;
    QPushButton* _create;
};

}  // namespace halvo
