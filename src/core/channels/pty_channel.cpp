/*
 * Builds pseudo-terminal channels on PtyProcess: localShellPlan picks the shell and start folder,
 * processEnvironment merges the environment, start() passes both to PtyProcess::start and wraps
 * the process, and the constructor turns its exit into the channel's end. localShell() is start()
 * with the platform's shell and no arguments.
 */
#include "core/channels/pty_channel.h"

#include <QProcessEnvironment>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace halvo {

LocalShellPlan localShellPlan(const std::function<QString(const char*)>& env, bool windows) {
    LocalShellPlan plan;
    if (windows) {
        plan.program = env("COMSPEC");
        if (plan.program.isEmpty()) plan.program = QStringLiteral("cmd.exe");
    } else {
        plan.program = env("SHELL");
#ifndef Q_OS_WIN
        // Only in non-Windows builds; there an empty SHELL goes straight to /bin/sh.
        if (plan.program.isEmpty())
            if (const passwd* account = ::getpwuid(::getuid());
                account && account->pw_shell && *account->pw_shell)
                plan.program = QString::fromLocal8Bit(account->pw_shell);
#endif
        if (plan.program.isEmpty()) plan.program = QStringLiteral("/bin/sh");
    }
    // HOME is tried before USERPROFILE on every platform.
    plan.folder = env("HOME");
    if (plan.folder.isEmpty()) plan.folder = env("USERPROFILE");
    return plan;
}

QStringList PtyChannel::processEnvironment(const QStringList& base, const EnvironmentEntries& extra) {
    QStringList out;
    out.reserve(base.size() + extra.size() + 2);
    EnvironmentEntries set{{QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                           {QStringLiteral("COLORTERM"), QStringLiteral("truecolor")}};
    set.append(extra);
    // An entry without '=' gives indexOf -1, and left(-1) returns the whole entry, so it is
    // compared by its full text.
    auto nameOf = [](const QString& entry) { return entry.left(entry.indexOf(QLatin1Char('='))); };
    // Example: base PATH=/bin, TERM=dumb with extra TERM=vt100, LANG=C: base TERM is dropped, and
    // the result is PATH=/bin, COLORTERM=truecolor, TERM=vt100, LANG=C.
    for (const QString& entry : base) {
        const QString name = nameOf(entry);
        const bool replaced =
            std::any_of(set.begin(), set.end(), [&](const auto& e) { return e.first == name; });
        if (!replaced) out.append(entry);
    }
    // The last setting of a name wins, as it would had each been set in turn.
    for (qsizetype i = 0; i < set.size(); ++i) {
        const bool overridden = std::any_of(set.begin() + i + 1, set.end(),
                                            [&](const auto& e) { return e.first == set[i].first; });
        if (!overridden) out.append(set[i].first + QLatin1Char('=') + set[i].second);
    }
    return out;
}

std::unique_ptr<PtyChannel> PtyChannel::start(const QString& executable, int cols, int rows,
                                              const QStringList& arguments,
                                              const EnvironmentEntries& environment,
                                              const QString& workingDirectory) {
    PtyStartOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment =
        processEnvironment(QProcessEnvironment::systemEnvironment().toStringList(), environment);
    options.workingDirectory = workingDirectory;
    options.cols = cols;
    options.rows = rows;
    // PtyProcess::start throws PtyFailure on failure, so no channel is built around a process that
    // never started.
    return std::unique_ptr<PtyChannel>(new PtyChannel(PtyProcess::start(options)));
}

std::unique_ptr<PtyChannel> PtyChannel::localShell(int cols, int rows) {
#ifdef Q_OS_WIN
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    const LocalShellPlan plan =
        localShellPlan([](const char* name) { return qEnvironmentVariable(name); }, windows);
    return start(plan.program, cols, rows, {}, {}, plan.folder);
}

PtyChannel::PtyChannel(std::unique_ptr<PtyProcess> process) : TransportChannel(std::move(process)) {
    // The channel ends only when the process reports its exit; closeTransport below only asks the
    // process to end.
    connect(&transport(), &PtyProcess::exited, this,
            [this](int code) { finish(ChannelEnd::cleanEnd(code)); });
}

PtyChannel::~PtyChannel() = default;

void PtyChannel::closeTransport() {
    transport().terminate();
}

}  // namespace halvo
