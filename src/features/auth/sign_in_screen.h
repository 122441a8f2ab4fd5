#pragma once
// The sign-in form: e-mail and master password, the failure banner and the server field.
#include "core/state/provider.h"
#include "features/auth/sign_in_controller.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace halvo {

class AuthScaffold;
class FormBanner;
class FormField;

class SignInScreen : public QWidget {
    Q_OBJECT
  public:
    SignInScreen(ProviderContainer& container, std::function<void()> back, QWidget* parent = nullptr);
    SignInController& controller() { return _controller; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _render();

    SignInController _controller;
    std::function<void()> _back;
    bool _wasBusy = false;
    AuthScaffold* _page;
    FormBanner* _banner;
    FormField* _email;
    FormField* _password;
    QPushButton* _submit;
};

}  // namespace halvo
