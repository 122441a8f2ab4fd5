#pragma once
// The lock screen's two modes (quick unlock and master password), its busy and prompting
// states and the calls that open the vault or sign out.
#include "core/vault/vault_repository.h"
#include "platform/user_confirmer.h"

#include <QObject>
#include <QString>

#include <optional>

namespace halvo {

class UnlockController : public QObject {
    Q_OBJECT
  public:
    enum class QuickKind { biometrics, passcode };

    struct State {
        bool usePassword = true;
        bool busy = false;        // the password unlock runs
        bool prompting = false;   // quick unlock runs
        bool signingOut = false;  // counting what sign-out would lose, or signing out
        std::optional<QString> failure;
        QuickKind quickKind = QuickKind::biometrics;
        QString password;
    };

    UnlockController(VaultRepository& vault, UserConfirmer& confirmer, QObject* parent = nullptr);

    const State& state() const { return _state; }
    QString quickLabel() const;
    bool quickAvailable() const { return _vault.state().quickUnlockAvailable; }

    // The screen's first frame: with quick unlock available, names its button and prompts.
    void start();
    void setPassword(const QString& text);
    void usePassword();
    void dismissFailure();
    void unlock();
    void quickUnlock();
    // Counts the changes that never reached the server, for the question the screen asks.
    void prepareSignOut();
    // Signing out; the screen asks first.
    void signOut();

  Q_SIGNALS:
    void changed();
    // After prepareSignOut: the changes that signing out now would lose.
    void signOutReady(int unsynced);

  private:
    void _quickEnded(std::optional<QString> failure);
    void _emit() { Q_EMIT changed(); }

    VaultRepository& _vault;
    UserConfirmer& _confirmer;
    State _state;
};

}  // namespace halvo
