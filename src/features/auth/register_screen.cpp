/*
 * Builds the registration page: an AuthScaffold holding a failure banner and three step boxes
 * (address, code, password). All three boxes are created up front and shown one at a time. Edits
 * and submits go to the RegisterController through signals. The controller's changed signal drives
 * _render, which rewrites visibility, errors, loading and enabled flags from the state after
 * construction. _render also remembers the last shown step and the previous busy flag, so it can
 * decide when _focusStep should move the keyboard focus on the next event-loop turn.
 */
#include "features/auth/register_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/server_field.h"
#include "features/auth/strength_meter.h"
#include "features/auth/turnstile.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

namespace halvo {

namespace {

// The box's layout is handed back through the reference. Margins and spacing are zero, so only the
// explicit addSpacing calls set the gaps.
QWidget* stepBox(QWidget* parent, QVBoxLayout*& layout) {
    auto* box = new QWidget(parent);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

HumanCheck webHumanCheck(QWidget* context) {
    // The theme when the check opens, not when the screen was built.
    QPointer<QWidget> from(context);
    return [from](QString serverUrl) {
        const Brightness brightness =
            &HalvoTheme::colors(from) == &HalvoColors::light() ? Brightness::light : Brightness::dark;
        const std::optional<QRect> over =
            from ? std::optional(from->window()->frameGeometry()) : std::optional<QRect>();
        return runTurnstile(brightness, std::move(serverUrl), over);
    };
}

// Keeps the digits of whatever is typed or pasted, at most six: a code pasted from the
// e-mail as "123 456" still arrives whole.
class CodeValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // Always Acceptable: the text is rewritten rather than refused. The cursor keeps its place
    // among the digits. For example, "12 3|45" with pos 4 becomes "12345" with pos min(3, 5) = 3,
    // still after the 3.
    State validate(QString& input, int& pos) const override {
        const QString before = input.left(pos);
        input = RegisterController::digitsOnly(input);
        pos = std::min<int>(int(RegisterController::digitsOnly(before).size()), int(input.size()));
        return Acceptable;
    }
};

}  // namespace

RegisterScreen::RegisterScreen(ProviderContainer& container, std::function<void()> back,
                               HumanCheck humanCheck, QWidget* parent)
    : QWidget(parent),
      _controller(container.read(vaultProvider), humanCheck ? std::move(humanCheck) : webHumanCheck(parent)),
      _back(std::move(back)),
      _shownStep(RegisterController::Step::address) {
    setObjectName(QStringLiteral("registerScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new AuthScaffold(this);
    layout->addWidget(_page);
    QVBoxLayout* body = _page->body();
    _banner = failureBanner(QStringLiteral("registerBanner"), this);
    // Dismissing only clears the failure in the controller; the next render hides the banner.
    _banner->setOnDismiss([this] { _controller.dismissFailure(); });
    body->addWidget(_banner);
    _bannerGap = gap(24, this);
    body->addWidget(_bannerGap);

    // Address step.
    QVBoxLayout* a = nullptr;
    _address = stepBox(this, a);
    _emailField = new HTextField(QStringLiteral("Email"), _address);
    _emailField->setObjectName(QStringLiteral("emailField"));
    _emailField->setHint(kExampleEmail);
    _emailField->setKeyboardType(HKeyboardType::email);
    a->addWidget(_emailField);
    a->addSpacing(24);
    _send = largeButton(
        QStringLiteral("Send code"), HButtonVariant::primary, QStringLiteral("sendCodeButton"),
        [this] { _controller.sendCode(); }, _address);
    _send->setLoadingLabel(QStringLiteral("Sending the code"));
    a->addWidget(_send);
    a->addSpacing(24);
    _server = new ServerField(container, _address);
    a->addWidget(_server);
    body->addWidget(_address);

    // Code step.
    QVBoxLayout* c = nullptr;
    _code = stepBox(this, c);
    _codeField = new HTextField(QStringLiteral("Six-digit code"), _code);
    _codeField->setObjectName(QStringLiteral("codeField"));
    _codeField->setHint(QStringLiteral("000000"));
    _codeField->setMono(true);
    _codeField->setKeyboardType(HKeyboardType::number);
    // Parented to the field, so the validator is deleted with it.
    _codeField->setValidator(new CodeValidator(_codeField));
    c->addWidget(_codeField);
    c->addSpacing(24);
    _confirm = largeButton(
        QStringLiteral("Confirm code"), HButtonVariant::primary, QStringLiteral("confirmCodeButton"),
        [this] { _controller.confirmCode(); }, _code);
    _confirm->setLoadingLabel(QStringLiteral("Checking the code"));
    c->addWidget(_confirm);
    c->addSpacing(12);
    // Calls the same sendCode as the address step, with the email still in the state.
    _resend = largeButton(
        QStringLiteral("Send another code"), HButtonVariant::secondary, QStringLiteral("resendCodeButton"),
        [this] { _controller.sendCode(); }, _code);
    c->addWidget(_resend);
    body->addWidget(_code);

    // Password step.
    QVBoxLayout* p = nullptr;
    _password = stepBox(this, p);
    _passwordField = new HTextField(QStringLiteral("Master password"), _password);
    _passwordField->setObjectName(QStringLiteral("newPasswordField"));
    _passwordField->setSecret(true);
    _passwordField->setSupportingText(
        QStringLiteral("At least 10 characters. Several unrelated words work well."));
    p->addWidget(_passwordField);
    _meterGap = gap(12, _password);
    p->addWidget(_meterGap);
    _meter = new StrengthMeter(_password);
    p->addWidget(_meter);
    // The meter's room is kept before the first character: the fields and the buttons below
    // stay where the pointer is about to go.
    for (QWidget* w : {static_cast<QWidget*>(_meterGap), static_cast<QWidget*>(_meter)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    p->addSpacing(24);
    _confirmField = new HTextField(QStringLiteral("Master password again"), _password);
    _confirmField->setObjectName(QStringLiteral("confirmPasswordField"));
    _confirmField->setSecret(true);
    p->addWidget(_confirmField);
    p->addSpacing(24);
    _acknowledge =
        new HCheckbox(QStringLiteral("This master password cannot be reset or recovered."), _password);
    _acknowledge->setObjectName(QStringLiteral("acknowledgeBox"));
    _acknowledge->setDescription(
        QStringLiteral("Halvo never receives it, so nobody can unlock the vault without it. A password "
                       "manager or a written note kept somewhere safe both work."));
    p->addWidget(_acknowledge);
    p->addSpacing(24);
    _create = largeButton(
        QStringLiteral("Create account"), HButtonVariant::primary, QStringLiteral("createAccountButton"),
        [this] { _controller.createAccount(); }, _password);
    _create->setLoadingLabel(QStringLiteral("Creating the vault"));
    p->addWidget(_create);
    body->addWidget(_password);

    connect(_emailField, &HTextField::changed, &_controller, &RegisterController::setEmail);
    connect(_emailField, &HTextField::submitted, &_controller, &RegisterController::sendCode);
    connect(_codeField, &HTextField::changed, &_controller, &RegisterController::setCode);
    connect(_codeField, &HTextField::submitted, &_controller, &RegisterController::confirmCode);
    connect(_passwordField, &HTextField::changed, &_controller, &RegisterController::setPassword);
    // Enter in the first password field moves on to the confirmation instead of creating the
    // account.
    connect(_passwordField, &HTextField::submitted, this, [this] { _confirmField->editor()->setFocus(); });
    connect(_confirmField, &HTextField::changed, &_controller, &RegisterController::setConfirmation);
    connect(_confirmField, &HTextField::submitted, &_controller, &RegisterController::createAccount);
    connect(_acknowledge, &HCheckbox::changed, &_controller, &RegisterController::setAcknowledged);
    observe(_controller, this, &RegisterScreen::_render);
    // Deferred to the event loop, so focus is set after construction has returned.
    QTimer::singleShot(0, this, &RegisterScreen::_focusStep);
}

void RegisterScreen::_goBack() {
    // The outer back runs only when the controller has no earlier step and is not busy.
    if (!_controller.back() && _back) _back();
}

void RegisterScreen::_focusStep() {
    switch (_controller.state().step) {
        case RegisterController::Step::address:
            _emailField->editor()->setFocus();
            break;
        case RegisterController::Step::code:
            _codeField->editor()->setFocus();
            break;
        case RegisterController::Step::password:
            _passwordField->editor()->setFocus();
            break;
    }
}

void RegisterScreen::_render() {
    using Step = RegisterController::Step;
    const auto& s = _controller.state();
    _page->setTitle(_controller.title());
    _page->setSubtitle(_controller.subtitle());
    // An empty function takes away the back control while a call runs.
    _page->setBack(s.busy ? std::function<void()>() : std::function<void()>([this] { _goBack(); }));
    _banner->setVisible(s.failure.has_value());
    _bannerGap->setVisible(s.failure.has_value());
    if (s.failure) {
        _banner->setTitle(_controller.failureTitle());
        _banner->setMessage(*s.failure);
    }
    _address->setVisible(s.step == Step::address);
    _code->setVisible(s.step == Step::code);
    _password->setVisible(s.step == Step::password);

    setFieldText(_emailField, s.email);
    _emailField->setError(s.emailError.value_or(QString()));
    _emailField->setEnabled(!s.busy);
    _send->setLoading(s.busy);

    setFieldText(_codeField, s.code);
    _codeField->setError(s.codeError.value_or(QString()));
    _codeField->setEnabled(!s.busy);
    _confirm->setLoading(s.busy);
    // Turning the resend button off while busy keeps a second request from starting.
    setPressable(_resend, !s.busy, [this] { _controller.sendCode(); });

    setFieldText(_passwordField, s.password);
    _passwordField->setError(s.passwordError.value_or(QString()));
    _passwordField->setEnabled(!s.busy);
    const auto assessment = _controller.assessment();
    _meter->setVisible(assessment.has_value());
    _meterGap->setVisible(assessment.has_value());
    if (assessment) _meter->setAssessment(*assessment);
    setFieldText(_confirmField, s.confirmation);
    _confirmField->setError(s.confirmationError.value_or(QString()));
    _confirmField->setEnabled(!s.busy);
    _acknowledge->setValue(s.acknowledged);
    _acknowledge->setEnabled(!s.busy);
    _create->setLoading(s.busy);
    // Pressable only when the box is ticked and no call runs, matching the early return in
    // createAccount.
    setPressable(_create, _controller.canCreate(), [this] { _controller.createAccount(); });

    // A new step, the fields given back after a failed call, or another code sent: the
    // person types on.
    const bool resent = _wasBusy && !s.busy && s.step == Step::code;
    // A failed call also refocuses, because the fields were disabled during the call and lost
    // focus.
    if (s.step != _shownStep || (_wasBusy && !s.busy && s.failure) || resent) {
        // The address step shown again starts with the server field collapsed, as at first.
        if (s.step != _shownStep && s.step == Step::address) _server->controller().collapse();
        _shownStep = s.step;
        QTimer::singleShot(0, this, &RegisterScreen::_focusStep);
    }
    // Stored last, so the next render compares against this one.
    _wasBusy = s.busy;
}

}  // namespace halvo
