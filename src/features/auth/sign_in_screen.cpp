/*
 * Builds the sign-in page on an AuthScaffold and wires its fields to a SignInController that it
 * owns. Field edits flow into the controller, and the controller's changed signal drives _render,
 * which writes the whole state back onto the widgets each time. While sign-in runs, the fields and
 * button are disabled; a failure shows the banner and puts focus back on the password.
 */
#include "features/auth/sign_in_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_text_field.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/register_controller.h"
#include "features/auth/server_field.h"

#include <QLineEdit>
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

    _banner = failureBanner(QStringLiteral("signInBanner"), this);
    // Dismissing clears the failure in the controller, and the next _render then hides the banner
    // and its gap.
    _banner->setOnDismiss([this] { _controller.dismissFailure(); });
    body->addWidget(_banner);
    _bannerGap = gap(24, this);
    body->addWidget(_bannerGap);
    _email = new HTextField(QStringLiteral("Email"), this);
    _email->setObjectName(QStringLiteral("emailField"));
    _email->setHint(kExampleEmail);
    _email->setKeyboardType(HKeyboardType::email);
    body->addWidget(_email);
    body->addSpacing(24);
    _password = new HTextField(QStringLiteral("Master password"), this);
    _password->setObjectName(QStringLiteral("passwordField"));
    _password->setSecret(true);
    body->addWidget(_password);
    body->addSpacing(32);
    _submit = largeButton(
        QStringLiteral("Sign in"), HButtonVariant::primary, QStringLiteral("signInButton"),
        [this] { _controller.submit(); }, this);
    _submit->setLoadingLabel(QStringLiteral("Unlocking the vault"));
    body->addWidget(_submit);
    body->addSpacing(24);
    body->addWidget(new ServerField(container, this));

    connect(_email, &HTextField::changed, &_controller, &SignInController::setEmail);
    connect(_password, &HTextField::changed, &_controller, &SignInController::setPassword);
    // Enter in the email field moves on to the password instead of submitting, so only Enter in
    // the password field starts sign-in.
    connect(_email, &HTextField::submitted, this, [this] { _password->editor()->setFocus(); });
    connect(_password, &HTextField::submitted, &_controller, &SignInController::submit);
    observe(_controller, this, &SignInScreen::_render);
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is set on the next event-loop turn, once the widget is actually visible. Using _email
    // as the context object drops the call if the field is gone by then.
    QTimer::singleShot(0, _email, [email = _email] { email->editor()->setFocus(); });
}

void SignInScreen::_render() {
    const auto& s = _controller.state();
    // While busy the scaffold gets an empty function instead of the back callback.
    _page->setBack(s.busy ? std::function<void()>() : _back);
    _banner->setVisible(s.failure.has_value());
    _bannerGap->setVisible(s.failure.has_value());
    if (s.failure) {
        _banner->setTitle(QStringLiteral("Sign in did not complete"));
        _banner->setMessage(*s.failure);
    }
    setFieldText(_email, s.email);
    _email->setError(s.emailError.value_or(QString()));
    _email->setEnabled(!s.busy);
    setFieldText(_password, s.password);
    _password->setError(s.passwordError.value_or(QString()));
    _password->setEnabled(!s.busy);
    _submit->setLoading(s.busy);
    // The fields were disabled while signing in; after a failure the person types again.
    if (_wasBusy && !s.busy && s.failure) _password->editor()->setFocus();
    // Remembers this render's busy flag, so the focus move above fires once, on the busy-to-idle
    // edge, and not on every later redraw.
    _wasBusy = s.busy;
}

}  // namespace halvo
