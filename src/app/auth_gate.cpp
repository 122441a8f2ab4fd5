/*
 * Switches the window's content between the shell, the unlock screen and the signed-out flow as
 * the vault's status changes, with the vault's notice banner above whichever one shows. The
 * constructor builds the layout and the banner and subscribes _render to the vault provider. Each
 * render first syncs the banner, then rebuilds the view only when nothing has been shown yet or
 * the chosen view differs.
 */
#include "app/auth_gate.h"

#include "app/first_frame_mark.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "features/auth/signed_out_flow.h"
#include "features/auth/unlock_screen.h"
#include "features/sessions/sessions_screen.h"
#include "features/shell/app_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

AuthGate::AuthGate(ProviderContainer& container, QWidget* parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("authGate"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // Above every view, with room around it, until the user closes it.
    _noticeBox = new QWidget(this);
    auto* box = new QVBoxLayout(_noticeBox);
    box->setContentsMargins(16, 12, 16, 4);
    _notice = new HBanner(QString(), HTone::warning, _noticeBox);
    _notice->setObjectName(QStringLiteral("vaultNotice"));
    // Closing the banner only tells the vault; the box hides when a later state with no notice
    // reaches _render.
    _notice->setOnDismiss([this] { _container.read(vaultProvider).dismissNotice(); });
    box->addWidget(_notice);
    // The Maximum vertical policy keeps the box at its content height, so the view below gets the
    // rest.
    _noticeBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _noticeBox->hide();
    _layout->addWidget(_noticeBox);
    observe(_container.read(vaultProvider), this, &AuthGate::_render);
}

AuthGate::View AuthGate::_viewFor(VaultStatus status) {
    switch (status) {
        case VaultStatus::unlocked:
            return View::shell;
        case VaultStatus::locked:
            return View::locked;
        // Every other status, starting included, maps to the signed-out flow.
        default:
            return View::signedOut;
    }
}

void AuthGate::_render() {
    const VaultState& state = _container.read(vaultProvider).state();
    if (state.notice) {
        if (_notice->message() != *state.notice) _notice->setMessage(*state.notice);
        _noticeBox->show();
    } else {
        _noticeBox->hide();
    }
    const View next = _viewFor(state.status);
    // _shown makes the first render build a view even though _view already defaults to signedOut.
    if (_shown && next == _view) return;
    _shown = true;
    _view = next;
    if (_current) {
        // The old view may be inside one of its own calls (a sign-in that just finished).
        _current->hide();
        _layout->removeWidget(_current);
        // deleteLater rather than delete, so the old widget outlives the call it may still be
        // inside until control returns to the event loop.
        _current->deleteLater();
    }
    switch (next) {
        case View::shell:
            _current = new AppShell(_container, this);
            markFirstFrame(_current, "shell");
            break;
        case View::locked:
            _current = new UnlockScreen(_container, this);
            markFirstFrame(_current, "locked");
            break;
        case View::signedOut:
            _current = new SignedOutFlow(_container, this);
            markFirstFrame(_current, "signed-out");
            break;
    }
    // Stretch 1 gives the view all spare height; the notice box, added first, stays on top.
    _layout->addWidget(_current, 1);
    _current->show();
    if (next == View::shell) {
        // No field of the screen that just left keeps the keyboard; what the shell gave it
        // to (the active terminal, back on the sessions destination) keeps it.
        QPointer<QWidget> shell = _current;
        // Deferred one event-loop turn so that focus moves made while the shell is built and shown
        // have settled; the QPointer covers a shell replaced in the meantime.
        QTimer::singleShot(0, this, [shell] {
            QWidget* focused = QApplication::focusWidget();
            if (focused && !(shell && shell->isAncestorOf(focused))) focused->clearFocus();
            if (shell && !QApplication::focusWidget())
                for (SessionsScreen* sessions : shell->findChildren<SessionsScreen*>())
                    if (sessions->isVisible()) sessions->focusActive();
            QGuiApplication::inputMethod()->hide();
        });
    }
}

}  // namespace halvo
