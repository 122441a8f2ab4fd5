/*
 * Starts a program under a Windows pseudo-console and exposes it as a PtyProcess. start finds the
 * executable, checks the folder, builds one quoted command line and hands callbacks to
 * PseudoConsole. Output chunks and the exit code arrive on PseudoConsole's threads and are
 * re-posted to the PtyProcess's thread as queued calls, so the output and exited signals are
 * emitted from the event loop. write, resize, terminate and isRunning pass through to the console
 * while one exists.
 */
#ifdef _WIN32
// The pseudo-console side of PtyProcess: PseudoConsole does the Win32 work on its threads,
// and this hands output and exit back to the event loop through queued calls.
#include "core/channels/pty_process.h"

#include "core/channels/executable_search.h"
#include "core/channels/pseudo_console_win.h"

#include <QFileInfo>

#include <memory>

namespace halvo {

struct PtyProcess::Impl {
    std::unique_ptr<PseudoConsole> console;
};

PtyProcess::PtyProcess() : _impl(std::make_unique<Impl>()) {}
// Disconnecting first means no receiver is reached by a signal while the console is torn down by
// the reset.
PtyProcess::~PtyProcess() {
    disconnect();
    _impl.reset();
}

std::unique_ptr<PtyProcess> PtyProcess::start(const PtyStartOptions& options) {
    const QString name = options.executable;
    // Both failure paths that carry a Windows error code report it under the same sentence, naming
    // the executable as it was given.
    const auto fail = [&](DWORD error) {
        return PtyFailure(QStringLiteral("Could not start %1.").arg(name),
                          QString::fromStdWString(windowsErrorText(error)));
    };
    QString program = name;
    // A bare name is looked up by findExecutable. A name with either kind of slash is used as
    // given, so "tools\a.exe" skips the search.
    if (!name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))) {
        const auto found = findExecutable(name);
        if (!found) throw fail(ERROR_FILE_NOT_FOUND);
        program = *found;
    }
    // An empty folder is allowed and is passed on as an empty string. A non-empty one that is not
    // a directory fails before any console is created.
    if (!options.workingDirectory.isEmpty() && !QFileInfo(options.workingDirectory).isDir())
        throw PtyFailure(QStringLiteral("Could not open the folder %1.").arg(options.workingDirectory),
                         QString::fromStdWString(windowsErrorText(ERROR_DIRECTORY)));

    std::unique_ptr<PtyProcess> self(new PtyProcess());
    // The callbacks capture this raw pointer while self keeps ownership until it is returned.
    PtyProcess* q = self.get();
    PseudoConsoleStart start;
    // The program and each argument go through quoteWindowsArgument on their own and are joined by
    // single spaces, e.g. a program and arguments ["a b", "c"] give three quoted pieces.
    start.commandLine = quoteWindowsArgument(program.toStdWString());
    for (const QString& a : options.arguments)
        start.commandLine += L' ' + quoteWindowsArgument(a.toStdWString());
    for (const QString& entry : options.environment) start.environment.push_back(entry.toStdWString());
    start.folder = options.workingDirectory.toStdWString();
    start.cols = options.cols;
    start.rows = options.rows;
    start.output = [q](std::string chunk) {
        // The chunk is copied into a QByteArray, so the queued lambda owns its bytes.
        const QByteArray bytes(chunk.data(), qsizetype(chunk.size()));
        QMetaObject::invokeMethod(
            q, [q, bytes] { Q_EMIT q->output(bytes); }, Qt::QueuedConnection);
    };
    start.exited = [q](int code) {
        QMetaObject::invokeMethod(
            q, [q, code] { Q_EMIT q->exited(code); }, Qt::QueuedConnection);
    };
    DWORD error = 0;
    self->_impl->console = PseudoConsole::start(std::move(start), error);
    // PseudoConsole::start reports its failure through error. A null console turns that code into
    // a PtyFailure, and self then destroys the half-built process.
    if (!self->_impl->console) throw fail(error);
    return self;
}

void PtyProcess::write(const QByteArray& bytes) {
    if (_impl->console) _impl->console->write(bytes.constData(), std::size_t(bytes.size()));
}

void PtyProcess::resize(int cols, int rows) {
    if (_impl->console) _impl->console->resize(cols, rows);
}

// The pseudo-console's reader is not held back here; its output keeps coming.
void PtyProcess::setPaused(bool) {}

void PtyProcess::terminate() {
    if (_impl->console) _impl->console->terminate();
}

bool PtyProcess::isRunning() const {
    return _impl->console && _impl->console->isRunning();
}

}  // namespace halvo
#endif
