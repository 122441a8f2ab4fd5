/*
 * Keeps one process-wide hook for failures of launched work; each reported failure goes to the
 * hook, if one is set, and then to the warning log.
 */
#include "core/async/async.h"

#include <QDebug>

namespace halvo {

namespace {
// A function-local static, so the hook is built on first use, whether the setter or a report comes
// first.
ErrorHandler& launchFailureHook() {
    static ErrorHandler hook;
    return hook;
}
}  // namespace

void setLaunchFailureHook(ErrorHandler hook) {
    launchFailureHook() = std::move(hook);
}

void logLaunchFailure(std::exception_ptr error) {
    if (const ErrorHandler& hook = launchFailureHook()) hook(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Background work failed:" << e.what();
    } catch (...) {
        qWarning() << "Background work failed";
    }
}

}  // namespace halvo
