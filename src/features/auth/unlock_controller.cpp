#include "features/auth/unlock_controller.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"

#include <QPointer>

namespace halvo {

UnlockController::UnlockController(VaultRepository& vault, UserConfirmer& confirmer, QObject* parent)
    : QObject(parent), _vault(vault), _confirmer(confirmer) {
    _state.usePassword = !_vault.state().quickUnlockAvailable;
}

QString UnlockController::quickLabel() const {
    return _state.quickKind == QuickKind::passcode ? QStringLiteral("Unlock with device passcode")
                                                   : QStringLiteral("Unlock with biometrics");
}

void UnlockController::start() {
    if (!_vault.state().quickUnlockAvailable) return;
    launch(this, _name(), [](std::exception_ptr) {});
    quickUnlock();
}

QCoro::Task<void> UnlockController::_name() {
    QPointer<UnlockController> self(this);
    auto query = _confirmer.enrolledBiometrics();
    const std::vector<BiometricKind> kinds = co_await query;
    if (!self) co_return;
    _state.quickKind = kinds.empty() ? QuickKind::passcode : QuickKind::biometrics;
    _emit();
}

void UnlockController::setPassword(const QString& text) {
    if (_state.password == text) return;
    _state.password = text;
    _emit();
}

void UnlockController::usePassword() {
    _state.usePassword = true;
    _emit();
}

void UnlockController::dismissFailure() {
    _state.failure.reset();
    _emit();
}

void UnlockController::unlock() {
    if (_state.busy || _state.signingOut) return;
    if (_state.password.isEmpty()) {
        _state.failure = QStringLiteral("Enter your master password to unlock.");
        _emit();
        return;
    }
    _state.busy = true;
    _state.failure.reset();
    _emit();
    launch(this, _unlock(_state.password.toStdString()));
}

QCoro::Task<void> UnlockController::_unlock(std::string password) {
    QPointer<UnlockController> self(this);
    std::optional<QString> failure;
    try {
        auto task = _vault.unlock(std::move(password));
        co_await task;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        _state.failure = failure;
        _state.password.clear();
    }
    _state.busy = false;
    _emit();
}

void UnlockController::quickUnlock() {
    if (_state.prompting || _state.busy || _state.signingOut) return;
    _state.prompting = true;
    _state.failure.reset();
    _emit();
    launch(this, _quick());
}

QCoro::Task<void> UnlockController::_quick() {
    QPointer<UnlockController> self(this);
    std::optional<QString> failure;
    try {
        auto ask = _confirmer.confirm(QStringLiteral("Unlock your Halvo vault"), UserConfirmOptions{});
        const bool confirmed = co_await ask;
        if (!self) co_return;
        if (confirmed) {
            auto task = _vault.unlockWithStoredKey();
            co_await task;
        }
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        _state.failure = failure;
        _state.usePassword = true;
    }
    _state.prompting = false;
    _emit();
}

void UnlockController::prepareSignOut() {
    if (_state.busy || _state.signingOut) return;
    _state.signingOut = true;
    _emit();
    launch(this, _prepare());
}

QCoro::Task<void> UnlockController::_prepare() {
    QPointer<UnlockController> self(this);
    int unsynced = 0;
    try {
        auto counting = _vault.unsyncedCount();
        unsynced = co_await counting;
    } catch (...) {
        // Unreadable cache: nothing in it can be named.
    }
    if (!self) co_return;
    _state.signingOut = false;
    _emit();
    Q_EMIT signOutReady(unsynced);
}

void UnlockController::signOut() {
    if (_state.busy || _state.signingOut) return;
    _state.signingOut = true;
    _emit();
    launch(this, _signOut());
}

// The server is told on the way out, which may take until its deadline: the screen shows it.
QCoro::Task<void> UnlockController::_signOut() {
    QPointer<UnlockController> self(this);
    std::exception_ptr failure;
    try {
        auto task = _vault.signOut();
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _state.signingOut = false;
    if (failure) {
        _state.failure = userMessageFor(failure);
        _state.usePassword = true;
    }
    _emit();
}

}  // namespace halvo
