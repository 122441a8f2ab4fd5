#include "features/auth/sign_in_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/form_parts.h"
#include "features/auth/register_controller.h"
#include "features/auth/server_field.h"

#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

SignInScreen::SignInScreen(ProviderContainer& container, std::function<void()> back, QWidget* parent)
    : QWidget(parent), _controller(container.read(vaultProvider)), _back(std::move(back)) {
    setObjectName(QStringLiteral("signInScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new AuthScaffold(this);
    layout->addWidget(_page);
    _page->setTitle(QStringLiteral("Sign in"));
    _page->setSubtitle(QStringLiteral("Your master password unlocks the vault on this device."));
    QVBoxLayout* body = _page->body();

    _banner = new FormBanner(
        FormBanner::Tone::danger, QStringLiteral("signInBanner"), [this] { _controller.dismissFailure(); },
        this);
    body->addWidget(_banner);
    body->addSpacing(24);
    _email = new FormField(QStringLiteral("Email"), QStringLiteral("emailField"), this);
    _email->setHint(kExampleEmail);
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    body->addWidget(_email);
    body->addSpacing(24);
    _password = new FormField(QStringLiteral("Master password"), QStringLiteral("passwordField"), this);
    _password->setSecret(true);
    body->addWidget(_password);
    body->addSpacing(32);
    _submit = makeButton(QStringLiteral("Sign in"), ButtonKind::primary, true, QStringLiteral("signInButton"),
                         this);
    body->addWidget(_submit);
    body->addSpacing(24);
    body->addWidget(new ServerField(container, this));

    connect(_email->edit(), &QLineEdit::textEdited, &_controller, &SignInController::setEmail);
    connect(_password->edit(), &QLineEdit::textEdited, &_controller, &SignInController::setPassword);
    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { _password->edit()->setFocus(); });
    connect(_password->edit(), &QLineEdit::returnPressed, &_controller, &SignInController::submit);
    connect(_submit, &QPushButton::clicked, &_controller, &SignInController::submit);
    observe(_controller, this, &SignInScreen::_render);
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, _email->edit(), [edit = _email->edit()] { edit->setFocus(); });
}

void SignInScreen::_render() {
    const auto& s = _controller.state();
    _page->setBack(s.busy ? std::function<void()>() : _back);
    _banner->setVisible(s.failure.has_value());
    if (s.failure) _banner->setContent(QStringLiteral("Sign in did not complete"), *s.failure);
    _email->setText(s.email);
    _email->setError(s.emailError);
    _email->edit()->setEnabled(!s.busy);
    _password->setText(s.password);
    _password->setError(s.passwordError);
    _password->edit()->setEnabled(!s.busy);
    setButtonLoading(_submit, s.busy, QStringLiteral("Sign in"), QStringLiteral("Unlocking the vault"));
    _submit->setEnabled(!s.busy);
    // The fields were disabled while signing in; after a failure the person types again.
    if (_wasBusy && !s.busy && s.failure) _password->edit()->setFocus();
    _wasBusy = s.busy;
}

}  // namespace halvo
