#include "features/auth/register_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/form_parts.h"
#include "features/auth/server_field.h"
#include "features/auth/strength_meter.h"
#include "features/auth/turnstile.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

QWidget* stepBox(QWidget* parent, QVBoxLayout*& layout) {
    auto* box = new QWidget(parent);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

HumanCheck webHumanCheck(QWidget* context) {
    const Brightness brightness =
        HalvoTheme::colors(context) == HalvoColors::dark() ? Brightness::dark : Brightness::light;
    return [brightness](QString serverUrl) { return runTurnstile(brightness, std::move(serverUrl)); };
}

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
    _banner = new FormBanner(
        FormBanner::Tone::danger, QStringLiteral("registerBanner"), [this] { _controller.dismissFailure(); },
        this);
    body->addWidget(_banner);
    auto* bannerGap = new QWidget(this);
    bannerGap->setFixedHeight(24);
    bannerGap->setObjectName(QStringLiteral("bannerGap"));
    body->addWidget(bannerGap);

    // Address step.
    QVBoxLayout* a = nullptr;
    _address = stepBox(this, a);
    _emailField = new FormField(QStringLiteral("Email"), QStringLiteral("emailField"), _address);
    _emailField->setHint(kExampleEmail);
    _emailField->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    a->addWidget(_emailField);
    a->addSpacing(24);
    _send = makeButton(QStringLiteral("Send code"), ButtonKind::primary, true,
                       QStringLiteral("sendCodeButton"), _address);
    a->addWidget(_send);
    a->addSpacing(24);
    a->addWidget(new ServerField(container, _address));
    body->addWidget(_address);

    // Code step.
    QVBoxLayout* c = nullptr;
    _code = stepBox(this, c);
    _codeField = new FormField(QStringLiteral("Six-digit code"), QStringLiteral("codeField"), _code);
    _codeField->setHint(QStringLiteral("000000"));
    _codeField->setMonospace(true);
    _codeField->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    _codeField->edit()->setMaxLength(6);
    // Covers typing and paste alike.
    _codeField->edit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,6}")), _codeField->edit()));
    c->addWidget(_codeField);
    c->addSpacing(24);
    _confirm = makeButton(QStringLiteral("Confirm code"), ButtonKind::primary, true,
                          QStringLiteral("confirmCodeButton"), _code);
    c->addWidget(_confirm);
    c->addSpacing(12);
    _resend = makeButton(QStringLiteral("Send another code"), ButtonKind::secondary, true,
                         QStringLiteral("resendCodeButton"), _code);
    c->addWidget(_resend);
    body->addWidget(_code);

    // Password step.
    QVBoxLayout* p = nullptr;
    _password = stepBox(this, p);
    _passwordField =
        new FormField(QStringLiteral("Master password"), QStringLiteral("newPasswordField"), _password);
    _passwordField->setSecret(true);
    _passwordField->setHelp(QStringLiteral("At least 10 characters. Several unrelated words work well."));
    p->addWidget(_passwordField);
    _meter = new StrengthMeter(_password);
    auto* meterGap = new QWidget(_password);
    meterGap->setObjectName(QStringLiteral("meterGap"));
    meterGap->setFixedHeight(12);
    p->addWidget(meterGap);
    p->addWidget(_meter);
    p->addSpacing(24);
    _confirmField = new FormField(QStringLiteral("Master password again"),
                                  QStringLiteral("confirmPasswordField"), _password);
    _confirmField->setSecret(true);
    p->addWidget(_confirmField);
    p->addSpacing(24);
    _acknowledge =
        new QCheckBox(QStringLiteral("This master password cannot be reset or recovered."), _password);
    _acknowledge->setObjectName(QStringLiteral("acknowledgeBox"));
    _acknowledge->setFont(TextStyles::bodySmall.withWeight(500).font());
    p->addWidget(_acknowledge);
    auto* description = new QLabel(
        QStringLiteral("Halvo never receives it, so nobody can unlock the vault without it. A password "
                       "manager or a written note kept somewhere safe both work."),
        _password);
    description->setWordWrap(true);
    description->setFont(TextStyles::caption.font());
    description->setContentsMargins(26, 2, 0, 0);
    description->setStyleSheet(
        QStringLiteral("color: %1;").arg(HalvoTheme::colors(parent).textSecondary.name()));
    p->addWidget(description);
    p->addSpacing(24);
    _create = makeButton(QStringLiteral("Create account"), ButtonKind::primary, true,
                         QStringLiteral("createAccountButton"), _password);
    p->addWidget(_create);
    body->addWidget(_password);

    connect(_emailField->edit(), &QLineEdit::textEdited, &_controller, &RegisterController::setEmail);
    connect(_emailField->edit(), &QLineEdit::returnPressed, &_controller, &RegisterController::sendCode);
    connect(_send, &QPushButton::clicked, &_controller, &RegisterController::sendCode);
    connect(_codeField->edit(), &QLineEdit::textChanged, &_controller, &RegisterController::setCode);
    connect(_codeField->edit(), &QLineEdit::returnPressed, &_controller, &RegisterController::confirmCode);
    connect(_confirm, &QPushButton::clicked, &_controller, &RegisterController::confirmCode);
    connect(_resend, &QPushButton::clicked, &_controller, &RegisterController::sendCode);
    connect(_passwordField->edit(), &QLineEdit::textEdited, &_controller, &RegisterController::setPassword);
    connect(_passwordField->edit(), &QLineEdit::returnPressed, this,
            [this] { _confirmField->edit()->setFocus(); });
    connect(_confirmField->edit(), &QLineEdit::textEdited, &_controller,
            &RegisterController::setConfirmation);
    connect(_confirmField->edit(), &QLineEdit::returnPressed, &_controller,
            &RegisterController::createAccount);
    connect(_acknowledge, &QCheckBox::toggled, &_controller, &RegisterController::setAcknowledged);
    connect(_create, &QPushButton::clicked, &_controller, &RegisterController::createAccount);
    observe(_controller, this, &RegisterScreen::_render);
    QTimer::singleShot(0, this, &RegisterScreen::_focusStep);
}

void RegisterScreen::_goBack() {
    if (!_controller.back() && _back) _back();
}

void RegisterScreen::_focusStep() {
    switch (_controller.state().step) {
        case RegisterController::Step::address:
            _emailField->edit()->setFocus();
            break;
        case RegisterController::Step::code:
            _codeField->edit()->setFocus();
            break;
        case RegisterController::Step::password:
            _passwordField->edit()->setFocus();
            break;
    }
}

void RegisterScreen::_render() {
    using Step = RegisterController::Step;
    const auto& s = _controller.state();
    _page->setTitle(_controller.title());
    _page->setSubtitle(_controller.subtitle());
    _page->setBack(s.busy ? std::function<void()>() : std::function<void()>([this] { _goBack(); }));
    _banner->setVisible(s.failure.has_value());
    findChild<QWidget*>(QStringLiteral("bannerGap"))->setVisible(s.failure.has_value());
    if (s.failure) _banner->setContent(_controller.failureTitle(), *s.failure);
    _address->setVisible(s.step == Step::address);
    _code->setVisible(s.step == Step::code);
    _password->setVisible(s.step == Step::password);

    _emailField->setText(s.email);
    _emailField->setError(s.emailError);
    _emailField->edit()->setEnabled(!s.busy);
    setButtonLoading(_send, s.busy, QStringLiteral("Send code"), QStringLiteral("Sending the code"));
    _send->setEnabled(!s.busy);

    _codeField->setText(s.code);
    _codeField->setError(s.codeError);
    _codeField->edit()->setEnabled(!s.busy);
    setButtonLoading(_confirm, s.busy, QStringLiteral("Confirm code"), QStringLiteral("Checking the code"));
    _confirm->setEnabled(!s.busy);
    _resend->setEnabled(!s.busy);

    _passwordField->setText(s.password);
    _passwordField->setError(s.passwordError);
    _passwordField->edit()->setEnabled(!s.busy);
    const auto assessment = _controller.assessment();
    _meter->setVisible(assessment.has_value());
    findChild<QWidget*>(QStringLiteral("meterGap"))->setVisible(assessment.has_value());
    if (assessment) _meter->setAssessment(*assessment);
    _confirmField->setText(s.confirmation);
    _confirmField->setError(s.confirmationError);
    _confirmField->edit()->setEnabled(!s.busy);
    _acknowledge->setChecked(s.acknowledged);
    _acknowledge->setEnabled(!s.busy);
    setButtonLoading(_create, s.busy, QStringLiteral("Create account"), QStringLiteral("Creating the vault"));
    _create->setEnabled(_controller.canCreate());

    if (s.step != _shownStep) {
        _shownStep = s.step;
        QTimer::singleShot(0, this, &RegisterScreen::_focusStep);
    }
}

}  // namespace halvo
