#pragma once
// The sign-in form's draft, checks and busy state; the screen only lays it out.
#include "core/vault/vault_repository.h"

#include <QObject>
#include <QString>

#include <optional>

namespace halvo {

class SignInController : public QObject {
    Q_OBJECT
  public:
    struct State {
        QString email;
        QString password;
        bool busy = false;
        std::optional<QString> emailError;
        std::optional<QString> passwordError;
        std::optional<QString> failure;
    };

    explicit SignInController(VaultRepository& vault, QObject* parent = nullptr);

    const State& state() const { return _state; }
    void setEmail(const QString& email);
    void setPassword(const QString& password);
    void dismissFailure();
    // Checks both fields and, when they pass, signs in. Does nothing while busy.
    void submit();

  Q_SIGNALS:
    void changed();

  private:
    void _emit() { Q_EMIT changed(); }

    VaultRepository& _vault;
    State _state;
};

}  // namespace halvo
