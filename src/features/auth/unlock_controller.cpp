/*
 * Drives the lock screen through two ways of opening the vault: a quick unlock, which asks the
 * platform confirmer and then uses the stored key, and the master password. The busy, prompting
 * and signingOut flags make entry points return early while a conflicting call runs. Signing out
 * takes two steps: prepareSignOut counts unsynced changes for the screen's question, and signOut
 * then acts.
 */
#include "features/auth/unlock_controller.h"

#include "features/common/action.h"

namespace halvo {

UnlockController::UnlockController(VaultRepository& vault, UserConfirmer& confirmer, QObject* parent)
    : QObject(parent), _vault(vault), _confirmer(confirmer) {
    // Without quick unlock the screen starts in password mode.
    _state.usePassword = !_vault.state().quickUnlockAvailable;
}

QString UnlockController::quickLabel() const {
    return _state.quickKind == QuickKind::passcode ? QStringLiteral("Unlock with device passcode")
                                                   : QStringLiteral("Unlock with biometrics");
}

void UnlockController::start() {
    if (!_vault.state().quickUnlockAvailable) return;
    // The lookup runs alongside the prompt started below. An empty list labels the button as
    // passcode and any entry as biometrics; a failed lookup leaves the kind unchanged.
    startAction(this, _confirmer.enrolledBiometrics(), [this](ActionOutcome<std::vector<BiometricKind>> end) {
        if (!end.value) return;  // the label stays the generic one
        _state.quickKind = end.value->empty() ? QuickKind::passcode : QuickKind::biometrics;
        _emit();
    });
    quickUnlock();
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
    startAction(this, _vault.unlock(_state.password.toStdString()), [this](ActionOutcome<> end) {
        if (end.failure) {
            _state.failure = end.failure;
            // After a failed unlock the field is emptied for a fresh attempt.
            _state.password.clear();
        }
        _state.busy = false;
        _emit();
    });
}

void UnlockController::quickUnlock() {
    if (_state.prompting || _state.busy || _state.signingOut) return;
    _state.prompting = true;
    _state.failure.reset();
    _emit();
    startAction(this, _confirmer.confirm(QStringLiteral("Unlock your Halvo vault"), UserConfirmOptions{}),
                [this](ActionOutcome<bool> asked) {
                    // A declined prompt carries no failure, so the mode stays; a failed prompt
                    // switches to the password.
                    if (!asked.value.value_or(false)) {
                        _quickEnded(asked.failure);
                        return;
                    }
                    startAction(this, _vault.unlockWithStoredKey(),
                                [this](ActionOutcome<> end) { _quickEnded(end.failure); });
                });
}

void UnlockController::_quickEnded(std::optional<QString> failure) {
    if (failure) {
        // prompting stays set across both chained calls and is cleared only here.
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
    startAction(this, _vault.unsyncedCount(), [this](ActionOutcome<int> counted) {
        _state.signingOut = false;
        _emit();
        // Unreadable cache: nothing in it can be named.
        Q_EMIT signOutReady(counted.value.value_or(0));
    });
}

void UnlockController::signOut() {
    if (_state.busy || _state.signingOut) return;
    _state.signingOut = true;
    _emit();
    // The server is told on the way out, which may take until its deadline: the screen shows it.
    startAction(this, _vault.signOut(), [this](ActionOutcome<> end) {
        _state.signingOut = false;
        if (end.failure) {
            _state.failure = end.failure;
            _state.usePassword = true;
        }
        _emit();
    });
}

}  // namespace halvo
