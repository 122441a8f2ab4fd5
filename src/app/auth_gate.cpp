#include "app/auth_gate.h"

#include "app/first_frame_mark.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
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
    observe(_container.read(vaultProvider), this, &AuthGate::_render);
}

AuthGate::View AuthGate::_viewFor(VaultStatus status) {
    switch (status) {
        case VaultStatus::unlocked:
            return View::shell;
        case VaultStatus::locked:
            return View::locked;
        default:
            return View::signedOut;
    }
}

void AuthGate::_render() {
    const View next = _viewFor(_container.read(vaultProvider).state().status);
    if (_shown && next == _view) return;
    _shown = true;
    _view = next;
    if (_current) {
        // The old view may be inside one of its own calls (a sign-in that just finished).
        _current->hide();
        _layout->removeWidget(_current);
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
    _layout->addWidget(_current);
    _current->show();
    if (next == View::shell) {
        // No field of the screen that just left keeps the keyboard; what the shell gave it
        // to (the active terminal, back on the sessions destination) keeps it.
        QPointer<QWidget> shell = _current;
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
