/*
 * Runs the registration flow for the screen: each setter stores a draft in the state and emits
 * changed, and sendCode, confirmCode and createAccount first check their step's drafts locally,
 * then mark the state busy and start an asynchronous repository call whose callback ends in
 * _settle. _settle clears busy and keeps the failure sentence, if any. Sending a code is a chain.
 * The server's capabilities are fetched and cached in the state, the human check runs only when
 * the server asks for one, and then the code is requested. A server that needs no email
 * verification skips the code step and goes straight to the password. back() walks the steps in
 * reverse and does nothing while a call runs.
 */
#include "features/auth/register_controller.h"

#include "core/errors/failure.h"
#include "features/common/action.h"

#include <QRegularExpression>

namespace halvo {

namespace {

const QString kCheckClosed =
    QStringLiteral("The check was closed before it finished. Send the code again to retry it.");
const QString kCheckFailed =
    QStringLiteral("The check window could not be opened on this device, so no code was sent.");

// The human check's token. A window that never opened is not one the user closed: retrying
// the same way would not help, so each is said as what it is.
QCoro::Task<std::string> humanToken(HumanCheck check, QString serverUrl) {
    std::optional<QString> answer;
    bool checkFailed = false;
    try {
        // The check is started and awaited inside the try, so a Failure raised by either one
        // counts as a window that never opened. Other exceptions pass through unchanged.
        auto checking = check(std::move(serverUrl));
        answer = co_await checking;
    } catch (const Failure&) {
        checkFailed = true;
    }
    // The two outcomes leave as different sentences: a failed window tells the user no code was
    // sent, and a closed one tells them to send again.
    if (checkFailed) throw VaultError(kCheckFailed);
    if (!answer) throw VaultError(kCheckClosed);
    co_return answer->toStdString();
}

}  // namespace

RegisterController::RegisterController(VaultRepository& vault, HumanCheck humanCheck, QObject* parent)
    : QObject(parent), _vault(vault), _humanCheck(std::move(humanCheck)) {}

QString RegisterController::title() const {
    switch (_state.step) {
        case Step::address:
            return QStringLiteral("Create an account");
        case Step::code:
            return QStringLiteral("Enter the code");
        case Step::password:
            return QStringLiteral("Choose a master password");
    }
    // Reached only if step holds a value outside the enum; it keeps every path returning a value.
    return {};
}

QString RegisterController::subtitle() const {
    switch (_state.step) {
        case Step::address:
            return QStringLiteral(
                "The address gets a six-digit code. The account itself is built on this device.");
        case Step::code:
            // Whole minutes by integer division: the default 600 seconds reads "10 minutes", and
            // 90 seconds would read "1 minutes".
            return QStringLiteral("Sent to %1. It stops working in %2 minutes.")
                .arg(_state.email.trimmed())
                .arg(_state.codeLifetimeSeconds / 60);
        case Step::password:
            return QStringLiteral("The only key to this vault. Halvo never receives it.");
    }
    return {};
}

QString RegisterController::failureTitle() const {
    switch (_state.step) {
        case Step::address:
            return QStringLiteral("The code was not sent");
        case Step::code:
            return QStringLiteral("That code was not accepted");
        case Step::password:
            return QStringLiteral("Account was not created");
    }
    return {};
}

std::optional<PasswordAssessment> RegisterController::assessment() const {
    // Nothing while the field is empty, so the screen can hide the meter before the first
    // character.
    if (_state.password.isEmpty()) return std::nullopt;
    return assessPassword(_state.password);
}

// Only ASCII 0–9 is kept, and the scan stops at the sixth digit. For example, "12a 34-56789"
// becomes "123456".
QString RegisterController::digitsOnly(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
        if (digits.size() == 6) break;
    }
    return digits;
}

void RegisterController::setEmail(const QString& text) {
    // Unchanged text emits nothing, which spares the screen a render per identical keystroke.
    if (_state.email == text) return;
    _state.email = text;
    _emit();
}

void RegisterController::setCode(const QString& text) {
    // Always emits, even when the filtered digits equal the stored ones. A typed letter leaves the
    // code as it was, but the render must still put the filtered text back into the field.
    const QString digits = digitsOnly(text);
    _state.code = digits;
    _emit();
}

void RegisterController::setPassword(const QString& text) {
    if (_state.password == text) return;
    _state.password = text;
    _emit();
}

void RegisterController::setConfirmation(const QString& text) {
    if (_state.confirmation == text) return;
    _state.confirmation = text;
    _emit();
}

void RegisterController::setAcknowledged(bool on) {
    // The acknowledgment is frozen while a call runs.
    if (_state.busy || _state.acknowledged == on) return;
    _state.acknowledged = on;
    _emit();
}

void RegisterController::dismissFailure() {
    _state.failure.reset();
    _emit();
}

void RegisterController::sendCode() {
    if (_state.busy) return;
    const QString email = _state.email.trimmed();
    const bool looksLikeAddress = email.contains(QLatin1Char('@')) && email.contains(QLatin1Char('.'));
    _state.emailError =
        looksLikeAddress
            ? std::nullopt
            : std::optional(QStringLiteral("Enter an email address like %1.").arg(kExampleEmail));
    // An earlier banner is cleared on every attempt, including one that fails validation.
    _state.failure.reset();
    if (_state.emailError) {
        _emit();
        return;
    }
    _state.busy = true;
    _emit();
    _send(email.toStdString());
}

void RegisterController::_send(std::string email) {
    // Capabilities are cached only after a successful fetch. A failed fetch leaves them empty, so
    // the next press fetches again.
    if (_state.capabilities) {
        _sendWith(*_state.capabilities, std::move(email));
        return;
    }
    startAction(this, _vault.serverCapabilities(), [this, email](ActionOutcome<ServerCapabilities> fetched) {
        if (!fetched.value) {
            _settle(std::move(fetched.failure));
            return;
        }
        _state.capabilities = *fetched.value;
        _sendWith(*fetched.value, email);
    });
}

void RegisterController::_sendWith(const ServerCapabilities& capabilities, std::string email) {
    if (!capabilities.emailVerificationRequired) {
        // No code step: verificationToken stays empty, which createAccount and back() read as a
        // flow without verification.
        _state.step = Step::password;
        _state.busy = false;
        _emit();
        return;
    }
    if (!capabilities.captchaRequired) {
        // An empty token stands for "no human check" when the server does not ask for one.
        _request(std::move(email), {});
        return;
    }
    // The server address is read from the vault state when the code is sent, not when the
    // controller was built.
    startAction(this, humanToken(_humanCheck, _vault.state().serverUrl),
                [this, email](ActionOutcome<std::string> token) {
                    if (!token.value) {
                        _settle(std::move(token.failure));
                        return;
                    }
                    _request(email, *token.value);
                });
}

void RegisterController::_request(std::string email, std::string token) {
    startAction(this, _vault.requestSignUpCode(std::move(email), std::move(token)),
                [this](ActionOutcome<int> sent) {
                    if (sent.value) {
                        // The lifetime the server returns feeds the subtitle's minute count. A
                        // resend from the code step also lands here.
                        _state.codeLifetimeSeconds = *sent.value;
                        _state.step = Step::code;
                        // A new code makes the one typed before worthless.
                        _state.code.clear();
                        _state.codeError.reset();
                    }
                    // Called on success too: the failure is then empty, so no banner appears and
                    // only busy is cleared.
                    _settle(std::move(sent.failure));
                });
}

void RegisterController::confirmCode() {
    if (_state.busy) return;
    // Static, so the pattern is compiled once. The trim still runs even though setCode stores only
    // digits.
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const QString code = _state.code.trimmed();
    _state.codeError = sixDigits.match(code).hasMatch()
                           ? std::nullopt
                           : std::optional(QStringLiteral("Enter the six digits from the email."));
    _state.failure.reset();
    if (_state.codeError) {
        _emit();
        return;
    }
    _state.busy = true;
    _emit();
    startAction(this, _vault.confirmSignUpCode(code.toStdString(), _state.email.trimmed().toStdString()),
                [this](ActionOutcome<std::string> end) {
                    if (end.value) {
                        // The token is kept for registerAccount, and it also tells back() to
                        // return to the code step.
                        _state.verificationToken = std::move(*end.value);
                        _state.step = Step::password;
                    }
                    _settle(std::move(end.failure));
                });
}

void RegisterController::createAccount() {
    // canCreate also requires the acknowledgment, so an unticked box makes this a no-op.
    if (!canCreate()) return;
    const QString password = _state.password;
    const PasswordAssessment rated = assessPassword(password);
    // Only a too-short password is refused here. Weaker ratings are shown by the meter but still
    // allowed through.
    _state.passwordError =
        rated.strength == PasswordStrength::tooShort ? std::optional(rated.hint) : std::nullopt;
    _state.confirmationError =
        _state.confirmation == password
            ? std::nullopt
            : std::optional(QStringLiteral("Type the same master password in both fields."));
    _state.failure.reset();
    if (_state.passwordError || _state.confirmationError) {
        _emit();
        return;
    }
    _state.busy = true;
    _emit();
    std::optional<std::string> verification;
    // An empty token becomes nullopt, which is the flow where the server skipped verification.
    if (!_state.verificationToken.empty()) verification = _state.verificationToken;
    startAction(this,
                _vault.registerAccount(_state.email.trimmed().toStdString(), password.toStdString(),
                                       std::move(verification)),
                [this](ActionOutcome<> end) { _settle(std::move(end.failure)); });
}

bool RegisterController::back() {
    // True while busy, so the screen neither leaves the flow nor changes step during a call.
    if (_state.busy) return true;
    switch (_state.step) {
        case Step::password:
            // Without a verification token there was no code step, so back leads to the address.
            _state.step = _state.verificationToken.empty() ? Step::address : Step::code;
            _state.failure.reset();
            break;
        case Step::code:
            _state.step = Step::address;
            _state.codeError.reset();
            _state.failure.reset();
            break;
        case Step::address:
            // Only from the first step does the caller take over and leave the flow.
            return false;
    }
    _emit();
    return true;
}

}  // namespace halvo
