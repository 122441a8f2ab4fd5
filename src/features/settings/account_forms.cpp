#include "features/settings/account_forms.h"

#include "core/errors/user_message.h"
#include "core/password_strength.h"

#include <QPointer>

namespace halvo {

namespace {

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

QString strengthCaption(const QString& password) {
    if (password.isEmpty()) return {};
    const PasswordAssessment assessment = assessPassword(password);
    return strengthWord(assessment.strength) + QStringLiteral(". ") + assessment.hint;
}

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

void BackupController::submit() {
    if (_state.busy) return;
    const PasswordAssessment assessment = assessPassword(_state.password);
    _state.failure.reset();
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
    if (!_state.passwordError.isEmpty() || !_state.repeatError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    launch(this, _run(_state.password.toStdString()));
}

QCoro::Task<void> BackupController::_run(std::string password) {
    QPointer<BackupController> self(this);
    std::optional<QString> message;
    std::optional<QString> failure;
    try {
        if (exporting()) {
            auto sealing = _vault.exportBackup(password);
            const std::string text = co_await sealing;
            if (!self) co_return;
            auto saving = _saver(backupFileName(QDate::currentDate()), QByteArray::fromStdString(text));
            const std::optional<QString> path = co_await saving;
            if (path) message = QStringLiteral("Backup exported");
        } else {
            auto merging = _vault.importBackup(_fileText->toStdString(), password);
            const int count = co_await merging;
            message = restoredMessage(count);
        }
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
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
    launch(this, _run(_state.current.toStdString(), _state.fresh.toStdString()));
}

QCoro::Task<void> ChangePasswordController::_run(std::string current, std::string fresh) {
    QPointer<ChangePasswordController> self(this);
    std::optional<QString> failure;
    try {
        auto changing = _vault.changeMasterPassword(std::move(current), std::move(fresh));
        co_await changing;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    _state.busy = false;
    _state.failure = failure;
    Q_EMIT changed();
    if (!failure) Q_EMIT done();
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
    launch(this, _run(_state.password.toStdString()));
}

QCoro::Task<void> DeleteAccountController::_run(std::string password) {
    // A deletion signs the device out, which takes the page and this form away.
    QPointer<DeleteAccountController> self(this);
    std::optional<QString> failure;
    try {
        auto deleting = _vault.deleteAccount(std::move(password));
        co_await deleting;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    _state.busy = false;
    _state.failure = failure;
    Q_EMIT changed();
    if (!failure) Q_EMIT done();
}

}  // namespace halvo
