#pragma once
// The sign-in form: e-mail and master password, the failure banner and the server field.
#include "core/state/provider.h"
#include "features/auth/sign_in_controller.h"

#include <QWidget>

#include <functional>

namespace halvo {

class AuthScaffold;
class HBanner;
class HButton;
class HTextField;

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
    HBanner* _banner;
    QWidget* _bannerGap;
    HTextField* _email;
    HTextField* _password;
    HButton* _submit;
};

}  // namespace halvo
