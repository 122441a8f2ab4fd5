/*
 * Holds the sign-in form's draft and runs the vault's sign-in, emitting changed after every State
 * change so the screen can redraw. submit checks both fields first and starts the vault call only
 * when neither has an error.
 */
#include "features/auth/sign_in_controller.h"

#include "features/common/action.h"

namespace halvo {

SignInController::SignInController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void SignInController::setEmail(const QString& email) {
    if (_state.email == email) return;
    _state.email = email;
    _emit();
}

void SignInController::setPassword(const QString& password) {
    if (_state.password == password) return;
    _state.password = password;
    _emit();
}

void SignInController::dismissFailure() {
    _state.failure.reset();
    _emit();
}

void SignInController::submit() {
    if (_state.busy) return;
    const QString email = _state.email.trimmed();
    const QString password = _state.password;
    _state.emailError =
        email.isEmpty() ? std::optional(QStringLiteral("Enter the email for your account.")) : std::nullopt;
    _state.passwordError =
        password.isEmpty() ? std::optional(QStringLiteral("Enter your master password.")) : std::nullopt;
    _state.failure.reset();
    if (_state.emailError || _state.passwordError) {
        _emit();
        return;
    }
    _state.busy = true;
    _emit();
    startAction(this, _vault.signIn(email.toStdString(), password.toStdString()),
                [this](ActionOutcome<> end) {
                    _state.failure = end.failure;
                    _state.busy = false;
                    _emit();
                });
}

}  // namespace halvo
