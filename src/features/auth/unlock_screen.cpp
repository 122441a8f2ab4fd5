/*
 * Lays out the lock screen as two panels, quick unlock and master password, and shows one at a
 * time from an UnlockController it owns. _render rebuilds every widget from the controller's state
 * and the vault's state, and it runs when either changes. Sign-out is confirmed first:
 * prepareSignOut counts unsynced changes, signOutReady opens the question, and only a confirmed
 * answer calls signOut.
 */
#include "features/auth/unlock_screen.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/confirm_action.h"
#include "design/components/h_banner.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/auth/auth_scaffold.h"
#include "features/settings/settings_controller.h"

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

    _banner = failureBanner(QStringLiteral("unlockBanner"), this);
    // The title is fixed here; only the message follows the failure, in _render.
    _banner->setTitle(QStringLiteral("Vault stayed locked"));
    _banner->setOnDismiss([this] { _controller.dismissFailure(); });
    body->addWidget(_banner);
    _bannerGap = gap(24, this);
    body->addWidget(_bannerGap);

    auto quick = [this] { _controller.quickUnlock(); };
    // Both sign-out buttons only start the count; the actual sign-out waits for the answer to the
    // question in _askSignOut.
    auto signOut = [this] { _controller.prepareSignOut(); };
    _quickMode = new QWidget(this);
    auto* q = new QVBoxLayout(_quickMode);
    q->setContentsMargins(0, 0, 0, 0);
    q->setSpacing(0);
    // This label uses the default quick kind; _render relabels the button once start has learned
    // the enrolled kind.
    _quickPrimary = largeButton(_controller.quickLabel(), HButtonVariant::primary,
                                QStringLiteral("quickUnlockButton"), quick, _quickMode);
    q->addWidget(_quickPrimary);
    q->addSpacing(12);
    _usePassword = largeButton(
        QStringLiteral("Use master password"), HButtonVariant::secondary, QStringLiteral("usePasswordButton"),
        [this] { _controller.usePassword(); }, _quickMode);
    q->addWidget(_usePassword);
    q->addSpacing(32);
    _signOutQuick = smallButton(QStringLiteral("Sign out of this device"), HButtonVariant::ghost,
                                QStringLiteral("signOutButton"), signOut, _quickMode);
    _signOutQuick->setLoadingLabel(QStringLiteral("Signing out"));
    q->addWidget(_signOutQuick, 0, Qt::AlignHCenter);
    body->addWidget(_quickMode);

    _passwordMode = new QWidget(this);
    auto* p = new QVBoxLayout(_passwordMode);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(0);
    _field = new HTextField(QStringLiteral("Master password"), _passwordMode);
    _field->setObjectName(QStringLiteral("unlockPasswordField"));
    _field->setSecret(true);
    // The screen's one task: typing the password and Enter unlocks, with no click first.
    _field->setAutofocus(true);
    p->addWidget(_field);
    p->addSpacing(32);
    _unlock = largeButton(
        QStringLiteral("Unlock"), HButtonVariant::primary, QStringLiteral("unlockButton"),
        [this] { _controller.unlock(); }, _passwordMode);
    _unlock->setLoadingLabel(QStringLiteral("Unlocking"));
    p->addWidget(_unlock);
    // The secondary quick button sits in its own row with a top margin, so _render can hide the
    // button and its spacing together when quick unlock is unavailable.
    _quickSecondaryRow = new QWidget(_passwordMode);
    auto* row = new QVBoxLayout(_quickSecondaryRow);
    row->setContentsMargins(0, 12, 0, 0);
    _quickSecondary = largeButton(_controller.quickLabel(), HButtonVariant::secondary,
                                  QStringLiteral("quickUnlockSecondaryButton"), quick, _quickSecondaryRow);
    row->addWidget(_quickSecondary);
    p->addWidget(_quickSecondaryRow);
    p->addSpacing(32);
    auto* note = new HText(QStringLiteral("Unlocking happens on this device. Halvo does not check the "
                                          "password with a server, so it works offline."),
                           TextStyles::caption, &HalvoColors::textMuted, _passwordMode);
    note->setObjectName(QStringLiteral("unlockNote"));
    note->setFlow(HText::Flow::wrap);
    note->setAlignment(Qt::AlignHCenter);
    p->addWidget(note);
    p->addSpacing(16);
    _signOut = smallButton(QStringLiteral("Sign out of this device"), HButtonVariant::ghost,
                           QStringLiteral("signOutButton"), signOut, _passwordMode);
    _signOut->setLoadingLabel(QStringLiteral("Signing out"));
    p->addWidget(_signOut, 0, Qt::AlignHCenter);
    body->addWidget(_passwordMode);

    connect(_field, &HTextField::changed, &_controller, &UnlockController::setPassword);
    connect(_field, &HTextField::submitted, &_controller, &UnlockController::unlock);
    observe(_controller, this, &UnlockScreen::_render);
    // The vault's own changes also redraw the screen, since the subtitle email and quick-unlock
    // availability come from the vault's state, not the controller's.
    connect(&_vault, &VaultRepository::changed, this, &UnlockScreen::_render);
    connect(&_controller, &UnlockController::signOutReady, this, &UnlockScreen::_askSignOut);
}

void UnlockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // start may prompt for quick unlock, so it runs once per screen and not on every re-show. The
    // zero timer defers it until the show event has finished.
    if (_started) return;
    _started = true;
    QTimer::singleShot(0, &_controller, &UnlockController::start);
}

void UnlockScreen::_askSignOut(int unsynced) {
    // The question outlives this call; the QPointer lets the answer skip signOut if the screen was
    // destroyed while the question was open.
    QPointer<UnlockScreen> self(this);
    // Changes that never reached the server are named: they do not stay anywhere.
    const QString message =
        unsynced == 0
            ? QStringLiteral(
                  "The offline copy of the vault is removed from this device. Everything stays on the "
                  "sync server, and signing in again restores it.")
            : unsyncedLossSentence(unsynced);
    auto* question = openConfirmAction(this, QStringLiteral("Sign out of this device?"), message,
                                       unsynced == 0 ? QStringLiteral("Sign out") : kSignOutAndLose,
                                       ConfirmOptions{.destructive = true}, [self](bool confirmed) {
                                           if (self && confirmed) self->_controller.signOut();
                                       });
    question->setObjectName(QStringLiteral("signOutQuestion"));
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
    // Failures show only in password mode; quick-unlock and sign-out failures switch to that mode
    // in the controller, so they still appear.
    const bool showBanner = s.usePassword && s.failure.has_value();
    _banner->setVisible(showBanner);
    _bannerGap->setVisible(showBanner);
    if (s.failure) _banner->setMessage(*s.failure);

    _quickPrimary->setLabel(_controller.quickLabel());
    auto quick = [this] { _controller.quickUnlock(); };
    auto signOut = [this] { _controller.prepareSignOut(); };
    // While signing out nothing else can be done here, and nothing looks as if it could.
    setPressable(_quickPrimary, !s.prompting && !s.signingOut, quick);
    setPressable(_usePassword, !s.signingOut, [this] { _controller.usePassword(); });
    setFieldText(_field, s.password);
    _field->setEnabled(!s.busy && !s.signingOut);
    _unlock->setLoading(s.busy);
    setPressable(_unlock, !s.signingOut, [this] { _controller.unlock(); });
    _quickSecondaryRow->setVisible(vault.quickUnlockAvailable);
    _quickSecondary->setLabel(_controller.quickLabel());
    // The secondary quick button also locks while a password unlock runs; the primary one is
    // hidden in that mode and does not need this.
    setPressable(_quickSecondary, !s.busy && !s.prompting && !s.signingOut, quick);
    // Sign-out buttons stay pressable during sign-out and show loading instead; a press then is
    // ignored by the controller. They lock only while a password unlock runs.
    setPressable(_signOut, !s.busy, signOut);
    setPressable(_signOutQuick, !s.busy, signOut);
    _signOut->setLoading(s.signingOut);
    _signOutQuick->setLoading(s.signingOut);
    // The field was disabled while unlocking; after a failure the person types again.
    if (_wasBusy && !s.busy && s.failure) _field->editor()->setFocus();
    _wasBusy = s.busy;
}

}  // namespace halvo
