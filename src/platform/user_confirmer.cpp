/*
 * Gives Linux a confirmer that cannot confirm anyone: it reports no capability and no enrolled
 * biometrics, and throws a Failure on any request. The provider calls whatever
 * userConfirmerFactory holds at the time it creates, so a factory set beforehand replaces this
 * one.
 */
#include "platform/user_confirmer.h"

#include "core/errors/failure.h"

namespace halvo {

namespace {

// No desktop-wide biometric confirmation exists on Linux.
class UnavailableConfirmer : public UserConfirmer {
  public:
    QCoro::Task<bool> canConfirm() override { co_return false; }
    QCoro::Task<std::vector<BiometricKind>> enrolledBiometrics() override { co_return {}; }
    QCoro::Task<bool> confirm(QString, UserConfirmOptions) override {
        // This throws rather than returning false, since false means the person cancelled or
        // failed; the co_return only makes the body a coroutine.
        throw Failure(QStringLiteral("This device cannot confirm you without the master password."));
        co_return false;
    }
};

}  // namespace

std::unique_ptr<UserConfirmer> makeSystemUserConfirmer() {
    return std::make_unique<UnavailableConfirmer>();
}

std::function<std::unique_ptr<UserConfirmer>()>& userConfirmerFactory() {
    static std::function<std::unique_ptr<UserConfirmer>()> factory = makeSystemUserConfirmer;
    return factory;
}

const Provider<UserConfirmer> userConfirmerProvider{
    [](ProviderContainer&) { return userConfirmerFactory()(); }};

}  // namespace halvo
