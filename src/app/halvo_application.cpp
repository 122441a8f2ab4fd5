/*
 * Names the application at construction and sends failures to recordError: exceptions escaping an
 * event handler, launched work the launcher reports as failed, and std::terminate.
 */
#include "app/halvo_application.h"

#include "core/async/async.h"
#include "core/errors/error_recorder.h"

#include <QDebug>

#include <cstdlib>
#include <exception>

namespace halvo {

HalvoApplication::HalvoApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Halvo"));
    setApplicationDisplayName(QStringLiteral("Halvo"));
    setOrganizationName(QStringLiteral("Halvo"));
    setDesktopFileName(QStringLiteral("halvo"));
}

bool HalvoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        recordError(error, currentStack());
        qWarning().noquote() << "An event handler failed:" << describeError(error);
        // The exception stops here instead of leaving notify; the event counts as not handled and
        // the application keeps running.
        return false;
    }
}

void installErrorHooks() {
    // The launcher still logs after the hook, as it would without one.
    setLaunchFailureHook([](std::exception_ptr error) { recordError(error, currentStack()); });
    std::set_terminate([] {
        if (std::exception_ptr error = std::current_exception())
            recordError(error, currentStack());
        else
            recordError(QStringLiteral("terminate called without an exception"), currentStack());
        // Records first, then aborts, since a terminate handler must not return.
        std::abort();
    });
}

}  // namespace halvo
