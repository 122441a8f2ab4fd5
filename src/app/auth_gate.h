#pragma once
// Follows the vault status: the shell when unlocked, the lock screen when locked, the
// signed-out flow otherwise. Each view is made afresh whenever it is shown.
#include "core/state/provider.h"
#include "core/vault/vault_state.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace halvo {

class HBanner;

class AuthGate : public QWidget {
    Q_OBJECT
  public:
    enum class View { signedOut, locked, shell };

    explicit AuthGate(ProviderContainer& container, QWidget* parent = nullptr);

    View view() const { return _view; }
    QWidget* current() const { return _current; }
    // The vault's notice over whichever view shows; hidden while there is none.
    HBanner* notice() const { return _notice; }

  private:
    void _render();
    static View _viewFor(VaultStatus status);

    ProviderContainer& _container;
    QVBoxLayout* _layout;
    QWidget* _noticeBox;
    HBanner* _notice;
    QPointer<QWidget> _current;
    View _view = View::signedOut;
    bool _shown = false;
};

}  // namespace halvo
