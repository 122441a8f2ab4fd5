#include "features/auth/unlock_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/form_parts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

UnlockScreen::UnlockScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent),
      _vault(container.read(vaultProvider)),
      _controller(_vault, container.read(userConfirmerProvider)) {
    setObjectName(QStringLiteral("unlockScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new AuthScaffold(this);
    layout->addWidget(_page);
    QVBoxLayout* body = _page->body();

    _banner = new FormBanner(
        FormBanner::Tone::danger, QStringLiteral("unlockBanner"), [this] { _controller.dismissFailure(); },
        this);
    body->addWidget(_banner);
    _bannerGap = new QWidget(this);
    _bannerGap->setFixedHeight(24);
    body->addWidget(_bannerGap);

    _quickMode = new QWidget(this);
    auto* q = new QVBoxLayout(_quickMode);
    q->setContentsMargins(0, 0, 0, 0);
    q->setSpacing(0);
    _quickPrimary = makeButton(_controller.quickLabel(), ButtonKind::primary, true,
                               QStringLiteral("quickUnlockButton"), _quickMode);
    q->addWidget(_quickPrimary);
    q->addSpacing(12);
    _usePassword = makeButton(QStringLiteral("Use master password"), ButtonKind::secondary, true,
                              QStringLiteral("usePasswordButton"), _quickMode);
    q->addWidget(_usePassword);
    q->addSpacing(32);
    _signOutQuick = makeButton(QStringLiteral("Sign out of this device"), ButtonKind::ghost, false,
                               QStringLiteral("signOutButton"), _quickMode);
    q->addWidget(_signOutQuick, 0, Qt::AlignHCenter);
    body->addWidget(_quickMode);

    _passwordMode = new QWidget(this);
    auto* p = new QVBoxLayout(_passwordMode);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(0);
    _field = new FormField(QStringLiteral("Master password"), QStringLiteral("unlockPasswordField"),
                           _passwordMode);
    _field->setSecret(true);
    p->addWidget(_field);
    p->addSpacing(32);
    _unlock = makeButton(QStringLiteral("Unlock"), ButtonKind::primary, true, QStringLiteral("unlockButton"),
                         _passwordMode);
    p->addWidget(_unlock);
    _quickSecondaryRow = new QWidget(_passwordMode);
    auto* row = new QVBoxLayout(_quickSecondaryRow);
    row->setContentsMargins(0, 12, 0, 0);
    _quickSecondary = makeButton(_controller.quickLabel(), ButtonKind::secondary, true,
                                 QStringLiteral("quickUnlockSecondaryButton"), _quickSecondaryRow);
    row->addWidget(_quickSecondary);
    p->addWidget(_quickSecondaryRow);
    p->addSpacing(32);
    auto* note =
        new QLabel(QStringLiteral("Unlocking happens on this device. Halvo does not check the password "
                                  "with a server, so it works offline."),
                   _passwordMode);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    note->setFont(TextStyles::caption.font());
    note->setStyleSheet(QStringLiteral("color: %1;").arg(HalvoTheme::colors(parent).textMuted.name()));
    p->addWidget(note);
    p->addSpacing(16);
    _signOut = makeButton(QStringLiteral("Sign out of this device"), ButtonKind::ghost, false,
                          QStringLiteral("signOutButton"), _passwordMode);
    p->addWidget(_signOut, 0, Qt::AlignHCenter);
    body->addWidget(_passwordMode);

    connect(_quickPrimary, &QPushButton::clicked, &_controller, &UnlockController::quickUnlock);
    connect(_quickSecondary, &QPushButton::clicked, &_controller, &UnlockController::quickUnlock);
    connect(_usePassword, &QPushButton::clicked, &_controller, &UnlockController::usePassword);
    connect(_field->edit(), &QLineEdit::textEdited, &_controller, &UnlockController::setPassword);
    connect(_field->edit(), &QLineEdit::returnPressed, &_controller, &UnlockController::unlock);
    connect(_unlock, &QPushButton::clicked, &_controller, &UnlockController::unlock);
    connect(_signOut, &QPushButton::clicked, this, &UnlockScreen::_askSignOut);
    connect(_signOutQuick, &QPushButton::clicked, this, &UnlockScreen::_askSignOut);
    observe(_controller, this, &UnlockScreen::_render);
    connect(&_vault, &VaultRepository::changed, this, &UnlockScreen::_render);
}

void UnlockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    QTimer::singleShot(0, &_controller, &UnlockController::start);
}

void UnlockScreen::_askSignOut() {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Sign out of this device?"),
                                QStringLiteral("The offline copy of the vault is removed from this device. "
                                               "Everything stays on the sync server, and signing in again "
                                               "restores it."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("signOutQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* confirm = box->addButton(QStringLiteral("Sign out"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmSignOutButton"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPointer<UnlockScreen> self(this);
    connect(box, &QMessageBox::buttonClicked, this, [self, confirm](QAbstractButton* pressed) {
        if (self && pressed == confirm) self->_controller.signOut();
    });
    box->open();
}

void UnlockScreen::_render() {
    const auto& s = _controller.state();
    const VaultState& vault = _vault.state();
    const std::optional<QString> email =
        vault.account ? std::optional(QString::fromStdString(vault.account->email)) : std::nullopt;
    _page->setTitle(s.usePassword ? QStringLiteral("Unlock") : QStringLiteral("Halvo is locked"));
    _page->setSubtitle(email);
    _quickMode->setVisible(!s.usePassword);
    _passwordMode->setVisible(s.usePassword);
    const bool showBanner = s.usePassword && s.failure.has_value();
    _banner->setVisible(showBanner);
    _bannerGap->setVisible(showBanner);
    if (s.failure) _banner->setContent(QStringLiteral("Vault stayed locked"), *s.failure);

    _quickPrimary->setText(_controller.quickLabel());
    _quickPrimary->setEnabled(!s.prompting);
    _field->setText(s.password);
    _field->edit()->setEnabled(!s.busy);
    setButtonLoading(_unlock, s.busy, QStringLiteral("Unlock"), QStringLiteral("Unlocking"));
    _unlock->setEnabled(!s.busy);
    _quickSecondaryRow->setVisible(vault.quickUnlockAvailable);
    _quickSecondary->setText(_controller.quickLabel());
    _quickSecondary->setEnabled(!s.busy && !s.prompting);
    _signOut->setEnabled(!s.busy);
    _signOutQuick->setEnabled(!s.busy);
    // The field was disabled while unlocking; after a failure the person types again.
    if (_wasBusy && !s.busy && s.failure) _field->edit()->setFocus();
    _wasBusy = s.busy;
}

}  // namespace halvo
