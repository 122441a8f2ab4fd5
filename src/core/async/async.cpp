#include "core/async/async.h"

#include <QDebug>

namespace halvo {

void logLaunchFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Background work failed:" << e.what();
    } catch (...) {
        qWarning() << "Background work failed";
    }
}

}  // namespace halvo
