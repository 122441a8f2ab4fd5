#include "features/auth/sign_in_controller.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"

#include <QPointer>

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
    launch(this, _signIn(email.toStdString(), password.toStdString()));
}

QCoro::Task<void> SignInController::_signIn(std::string email, std::string password) {
    QPointer<SignInController> self(this);
    std::optional<QString> failure;
    try {
        auto task = _vault.signIn(std::move(email), std::move(password));
        co_await task;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    _state.failure = failure;
    _state.busy = false;
    _emit();
}

}  // namespace halvo
