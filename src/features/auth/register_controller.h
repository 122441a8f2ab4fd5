#pragma once
// Registration in up to three steps (address, code, password): the drafts, the checks, the
// step machine and the calls to the repository. The human check is handed in, so that
// tests can answer it without a web window.
#include "core/password_strength.h"
#include "core/vault/vault_repository.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halvo {

// Runs the human check against the given server address: its token, or nothing when the
// person closed the check first.
using HumanCheck = std::function<QCoro::Task<std::optional<QString>>(QString serverUrl)>;

inline const QString kExampleEmail = QStringLiteral("you@example.com");

class RegisterController : public QObject {
    Q_OBJECT
  public:
    enum class Step { address, code, password };

    struct State {
        Step step = Step::address;
        std::string verificationToken;
        int codeLifetimeSeconds = 600;
        bool busy = false;
        bool acknowledged = false;
        std::optional<ServerCapabilities> capabilities;
        std::optional<QString> failure;
        std::optional<QString> emailError, codeError, passwordError, confirmationError;
        QString email, code, password, confirmation;
    };

    RegisterController(VaultRepository& vault, HumanCheck humanCheck, QObject* parent = nullptr);

    const State& state() const { return _state; }
    QString title() const;
    QString subtitle() const;
    QString failureTitle() const;
    // Only while the password field holds something.
    std::optional<PasswordAssessment> assessment() const;
    bool canCreate() const { return _state.acknowledged && !_state.busy; }

    void setEmail(const QString& text);
    // Keeps digits only, at most six of them (typed or pasted).
    void setCode(const QString& text);
    void setPassword(const QString& text);
    void setConfirmation(const QString& text);
    void setAcknowledged(bool on);
    void dismissFailure();

    void sendCode();
    void confirmCode();
    void createAccount();
    // False when the flow itself should go back (from the address step).
    bool back();

    static QString digitsOnly(const QString& text);

  Q_SIGNALS:
    void changed();

  private:
    // The steps of sending a code: the server's capabilities, the human check, the request.
    void _send(std::string email);
    void _sendWith(const ServerCapabilities& capabilities, std::string email);
    void _request(std::string email, std::string token);
    void _emit() { Q_EMIT changed(); }
    // A step's call has ended, with its failure's sentence if it failed.
    void _settle(std::optional<QString> failure) {
        if (failure) _state.failure = std::move(failure);
        _state.busy = false;
        _emit();
    }

    VaultRepository& _vault;
    HumanCheck _humanCheck;
    State _state;
};

}  // namespace halvo
