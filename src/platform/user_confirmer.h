#pragma once
// The platform's confirmation of the person at the device (biometrics or the device's
// own PIN or password), which quick unlock asks for. Linux offers none.
#include "core/state/provider.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace halvo {

enum class BiometricKind { fingerprint, face, iris, other };

struct UserConfirmOptions {
    bool platformErrorDialogs = true;  // the platform shows its own error dialogs
    bool survivesFocusLoss = true;     // the request outlives the application losing focus
    bool sensitiveTransaction = true;
    bool biometricOnly = false;  // the device PIN or password is accepted too
};

class UserConfirmer {
  public:
    virtual ~UserConfirmer() = default;
    // Whether the device can confirm its user at all.
    virtual QCoro::Task<bool> canConfirm() = 0;
    virtual QCoro::Task<std::vector<BiometricKind>> enrolledBiometrics() = 0;
    // True when confirmed, false when the person cancelled or failed; a platform fault throws.
    virtual QCoro::Task<bool> confirm(QString reason, UserConfirmOptions options) = 0;
};

// The platform's own confirmer; on Linux one that reports it cannot confirm.
std::unique_ptr<UserConfirmer> makeSystemUserConfirmer();

// What userConfirmerProvider creates (tests put their own confirmer here).
std::function<std::unique_ptr<UserConfirmer>()>& userConfirmerFactory();
extern const Provider<UserConfirmer> userConfirmerProvider;

}  // namespace halvo
