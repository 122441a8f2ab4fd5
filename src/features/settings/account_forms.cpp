/*
 * Helpers that build the captions and messages of the account sheets, plus three controllers that
 * hold a sheet's draft in a State. Setters record input, and submit() checks the draft, sets busy,
 * and runs one vault call through startAction. The outcome then clears busy, stores any failure
 * and emits `changed`. `done` follows only on success. Most setters do not emit `changed`, so
 * field errors refresh only on the next submit.
 */
#include "features/settings/account_forms.h"

#include "core/password_strength.h"
#include "features/common/action.h"

namespace halvo {

namespace {

// A value outside the four listed strengths falls through to an empty word.
QString strengthWord(PasswordStrength strength) {
    switch (strength) {
        case PasswordStrength::tooShort:
            return QStringLiteral("Too short");
        case PasswordStrength::weak:
            return QStringLiteral("Weak");
        case PasswordStrength::fair:
            return QStringLiteral("Fair");
        case PasswordStrength::strong:
            return QStringLiteral("Strong");
    }
    return {};
}

// Adds "s" for every count but 1, so 0 gives "0 items".
QString plural(int count, const QString& word) {
    return QString::number(count) + ' ' + word + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

QString backupFileName(const QDate& today) {
    return QStringLiteral("halvo-backup-") + today.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".halvobackup");
}

QString restoredMessage(int count) {
    return QStringLiteral("Restored ") + plural(count, QStringLiteral("item"));
}

// The caption is the strength word, then the assessment's hint, e.g. "Weak. " followed by that
// hint.
QString strengthCaption(const QString& password) {
    if (password.isEmpty()) return {};
    const PasswordAssessment assessment = assessPassword(password);
    return strengthWord(assessment.strength) + QStringLiteral(". ") + assessment.hint;
}

// With 1 live item this begins "1 item will be erased"; with 0 it begins "0 items".
QString eraseWarning(int live) {
    return plural(live, QStringLiteral("item")) +
           QStringLiteral(
               " will be erased from the server, along with the account itself. Halvo holds no "
               "readable copy, so support cannot restore any of it.");
}

// --- backup

BackupController::BackupController(VaultRepository& vault, std::optional<QString> fileText, BackupSaver saver,
                                   QObject* parent)
    : QObject(parent), _vault(vault), _fileText(std::move(fileText)), _saver(std::move(saver)) {}

void BackupController::setPassword(const QString& text) {
    _state.password = text;
}

void BackupController::setRepeat(const QString& text) {
    _state.repeat = text;
}

void BackupController::dismissFailure() {
    _state.failure.reset();
    Q_EMIT changed();
}

// The busy check stops a second submit while a call is still in flight.
void BackupController::submit() {
    if (_state.busy) return;
    const PasswordAssessment assessment = assessPassword(_state.password);
    _state.failure.reset();
    // An export needs a password that is not too short and a matching repeat. An import only needs
    // a non-empty password and ignores the repeat.
    if (exporting()) {
        _state.passwordError =
            assessment.strength == PasswordStrength::tooShort ? assessment.hint : QString();
        _state.repeatError = _state.repeat != _state.password
                                 ? QStringLiteral("Type the same password in both fields.")
                                 : QString();
    } else {
        _state.passwordError = _state.password.isEmpty()
                                   ? QStringLiteral("Enter the password the backup was exported with.")
                                   : QString();
        _state.repeatError.clear();
    }
    // On a field error the form re-renders and stops without setting busy.
    if (!_state.passwordError.isEmpty() || !_state.repeatError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    const std::string password = _state.password.toStdString();
    // An import reports the restored count as its message. Without a value there is no message, so
    // only the failure is shown.
    if (!exporting()) {
        startAction(
            this, _vault.importBackup(_fileText->toStdString(), password), [this](ActionOutcome<int> end) {
                _finish(end.failure, end.value ? std::optional(restoredMessage(*end.value)) : std::nullopt);
            });
        return;
    }
    // An export first seals the vault, then hands the sealed text to the saver. A sealing failure
    // ends here without asking where to save.
    startAction(this, _vault.exportBackup(password), [this](ActionOutcome<std::string> sealed) {
        if (!sealed.value) {
            _finish(sealed.failure, std::nullopt);
            return;
        }
        startAction(this,
                    _saver(backupFileName(QDate::currentDate()), QByteArray::fromStdString(*sealed.value)),
                    [this](ActionOutcome<std::optional<QString>> saved) {
                        // A cancelled save yields an empty optional. This clears busy with no
                        // message, so `done` is not emitted and the sheet stays open.
                        const bool written = saved.value && saved.value->has_value();
                        _finish(saved.failure,
                                written ? std::optional(QStringLiteral("Backup exported")) : std::nullopt);
                    });
    });
}

// Busy is cleared before `changed`, so the sheet re-enables before any `done` closes it.
void BackupController::_finish(std::optional<QString> failure, std::optional<QString> message) {
    _state.busy = false;
    _state.failure = failure;
    Q_EMIT changed();
    if (message) Q_EMIT done(*message);
}

// --- change master password

ChangePasswordController::ChangePasswordController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void ChangePasswordController::setCurrent(const QString& text) {
    _state.current = text;
}

void ChangePasswordController::setFresh(const QString& text) {
    _state.fresh = text;
    Q_EMIT changed();  // the strength caption follows the typing
}

void ChangePasswordController::setRepeat(const QString& text) {
    _state.repeat = text;
}

void ChangePasswordController::dismissFailure() {
    _state.failure.reset();
    Q_EMIT changed();
}

// All three fields are checked on every submit, so each error shows at once instead of one per
// attempt.
void ChangePasswordController::submit() {
    if (_state.busy) return;
    const PasswordAssessment assessment = assessPassword(_state.fresh);
    _state.failure.reset();
    _state.currentError =
        _state.current.isEmpty() ? QStringLiteral("Enter the current master password.") : QString();
    _state.freshError = assessment.strength == PasswordStrength::tooShort ? assessment.hint : QString();
    _state.repeatError = _state.repeat != _state.fresh
                             ? QStringLiteral("Type the same new password in both fields.")
                             : QString();
    if (!_state.currentError.isEmpty() || !_state.freshError.isEmpty() || !_state.repeatError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    startAction(this, _vault.changeMasterPassword(_state.current.toStdString(), _state.fresh.toStdString()),
                [this](ActionOutcome<> end) {
                    _state.busy = false;
                    _state.failure = end.failure;
                    Q_EMIT changed();
                    if (!end.failure) Q_EMIT done();
                });
}

// --- delete account

DeleteAccountController::DeleteAccountController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void DeleteAccountController::setPassword(const QString& text) {
    _state.password = text;
}

void DeleteAccountController::setConfirmed(bool confirmed) {
    _state.confirmed = confirmed;
    Q_EMIT changed();
}

void DeleteAccountController::dismissFailure() {
    _state.failure.reset();
    Q_EMIT changed();
}

// canSubmit() requires the confirmation and no call in flight. An empty password is reported as
// the sheet's failure rather than as a field error.
void DeleteAccountController::submit() {
    if (!canSubmit()) return;
    if (_state.password.isEmpty()) {
        _state.failure = QStringLiteral("Enter your master password to confirm.");
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    _state.failure.reset();
    Q_EMIT changed();
    // A deletion signs the device out, which takes the page and this form away.
    startAction(this, _vault.deleteAccount(_state.password.toStdString()), [this](ActionOutcome<> end) {
        _state.busy = false;
        _state.failure = end.failure;
        Q_EMIT changed();
        if (!end.failure) Q_EMIT done();
    });
}

}  // namespace halvo
