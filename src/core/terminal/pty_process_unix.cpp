/*
 * Runs a program on a Unix pseudo-terminal and passes its input and output through the event loop.
 * start finds the program and forks with forkpty. A close-on-exec pipe then tells it whether chdir
 * or execve failed in the child. It makes the master side non-blocking and attaches notifiers to
 * it. Output is read in bounded chunks when the master is readable, and input the terminal cannot
 * take at once waits in pending until the write notifier fires. Exit is noticed through a pidfd
 * when one can be opened, or else by polling, and reap drains the remaining output before it emits
 * exited.
 */
#ifndef _WIN32
#include "core/terminal/pty_process.h"

#include "core/terminal/executable_search.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo {

namespace {

constexpr qsizetype kChunkLimit = 256 * 1024;
constexpr int kKillGraceMs = 2000;
constexpr int kExitPollMs = 50;
constexpr int kDrainRounds = 64;

// Converts each string to the local 8-bit encoding; these QByteArrays must outlive the char
// pointers that pointersTo makes from them.
std::vector<QByteArray> encodedList(const QStringList& list) {
    std::vector<QByteArray> out;
    out.reserve(list.size());
    for (const QString& s : list) out.push_back(s.toLocal8Bit());
    return out;
}

// Builds the null-terminated pointer array that execve expects. It points into list's own storage,
// so list must not change or be destroyed while the pointers are in use.
std::vector<char*> pointersTo(std::vector<QByteArray>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (QByteArray& s : list) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Follows the shell convention: a normal exit gives its status, and a death by signal gives 128
// plus the signal number, so SIGKILL (9) gives 137. Anything else gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// What the child reports through the status pipe when it cannot run the program.
struct ChildError {
    int stage;  // kStageFolder or kStageExec
    int error;
};
constexpr int kStageFolder = 1;
constexpr int kStageExec = 2;

// Runs in the child after fork. It captures errno before write can change it, sends the stage and
// errno through the pipe, then exits with _exit(127), which skips the exit handlers and stdio
// flushing inherited from the parent.
[[noreturn]] void failChild(int pipeFd, int stage) {
    const ChildError report{stage, errno};
    [[maybe_unused]] ssize_t n = ::write(pipeFd, &report, sizeof report);
    _exit(127);
}

}  // namespace

struct PtyProcess::Impl {
    pid_t pid = -1;
    int master = -1;
    int pidFd = -1;
    bool running = false;
    // Falls to false for good once the master reports end of file or an error; after that
    // readAvailable does nothing.
    bool readable = true;
    QByteArray pending;  // input the pseudo-terminal has not taken yet
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    std::unique_ptr<QSocketNotifier> exitNotifier;
    std::unique_ptr<QTimer> exitPoll;
    // Besides counting down to SIGKILL, its presence marks that terminate has already run.
    std::unique_ptr<QTimer> killTimer;

    // Reads what is waiting into one chunk, up to kChunkLimit so that a flood of output
    // cannot starve input and timers. Returns true when the limit was reached with more
    // output perhaps waiting.
    QByteArray buffer;

    // Keeps reading until the master would block, the buffer is full or the terminal ends, and
    // retries interrupted reads. It emits one output signal per call; for example, reads of 4 KB,
    // 4 KB and 1 KB emit a single 9 KB chunk.
    bool readAvailable(PtyProcess* q) {
        if (!readable) return false;
        // One read buffer, and each chunk copied out at its own size: a chunk that kept
        // the whole buffer would hold 256 KB for the few KB a read brings.
        if (buffer.size() != kChunkLimit) buffer.resize(kChunkLimit);
        qsizetype used = 0;
        while (used < kChunkLimit) {
            const ssize_t n = ::read(master, buffer.data() + used, size_t(kChunkLimit - used));
            if (n > 0) {
                used += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) {
                // EIO: every holder of the terminal's other side has closed it.
                readable = false;
                readNotifier->setEnabled(false);
            }
            break;
        }
        if (used > 0) Q_EMIT q->output(QByteArray(buffer.constData(), used));
        // A full buffer may mean more output is waiting, so returning true makes reap's drain loop
        // read again.
        return used == kChunkLimit;
    }

    // WNOHANG keeps this from blocking when the notifier or the poll fires before the child has
    // exited. Once the child is reaped, running stays false and later calls return at once.
    void reap(PtyProcess* q) {
        if (!running) return;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return;
        running = false;
        if (exitNotifier) exitNotifier->setEnabled(false);
        if (exitPoll) exitPoll->stop();
        if (killTimer) killTimer->stop();
        // What the process wrote before it exited is still in the terminal's buffer.
        // Bounded: a left-behind child that keeps writing must not hold the exit up.
        for (int i = 0; i < kDrainRounds && readAvailable(q); ++i) {
        }
        Q_EMIT q->exited(exitCodeOf(status));
    }
};

PtyProcess::PtyProcess() : _impl(std::make_unique<Impl>()) {}

// Throws PtyFailure, with a sentence and the system's reason, when the program is not found, the
// pipe or fork fails, or the child cannot enter the folder or exec. A name without a slash is
// searched with findExecutable, and a name with a slash is used as a path. argv[0] stays the name
// as given, not the resolved path.
std::unique_ptr<PtyProcess> PtyProcess::start(const PtyStartOptions& options) {
    const QString name = options.executable;
    QString program = name;
    if (!name.contains(QLatin1Char('/'))) {
        const auto found = findExecutable(name);
        if (!found)
            throw PtyFailure(QStringLiteral("Could not start %1.").arg(name),
                             QString::fromLocal8Bit(std::strerror(ENOENT)));
        program = *found;
    }

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(options.workingDirectory);
    std::vector<QByteArray> argStore = encodedList(QStringList{name} + options.arguments);
    std::vector<QByteArray> envStore = encodedList(options.environment);
    std::vector<char*> argv = pointersTo(argStore);
    std::vector<char*> envp = pointersTo(envStore);

    // O_CLOEXEC lets a successful execve close the child's write end; the parent then reads end of
    // file, which is how it knows the start succeeded.
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        throw PtyFailure(QStringLiteral("Could not start %1.").arg(name),
                         QString::fromLocal8Bit(std::strerror(errno)));

    struct winsize size {};
    // A width or height of zero or less becomes 1.
    size.ws_col = static_cast<unsigned short>(std::max(1, options.cols));
    size.ws_row = static_cast<unsigned short>(std::max(1, options.rows));
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        const int error = errno;
        ::close(statusPipe[0]);
        ::close(statusPipe[1]);
        throw PtyFailure(QStringLiteral("Could not start %1.").arg(name),
                         QString::fromLocal8Bit(std::strerror(error)));
    }
    // Child side: the signal mask and every signal disposition inherited from the parent are
    // reset, so the program starts with the defaults.
    if (pid == 0) {
        ::close(statusPipe[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        // An empty workingDirectory keeps the parent's current folder.
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) failChild(statusPipe[1], kStageFolder);
        ::execve(path.constData(), argv.data(), envp.data());
        failChild(statusPipe[1], kStageExec);
    }

    ::close(statusPipe[1]);
    // The pipe closes on a successful exec (close-on-exec) or carries the child's error.
    ChildError report{};
    ssize_t got;
    do {
        // Blocks until the child either execs, which closes the pipe and gives 0, or writes its
        // report.
        got = ::read(statusPipe[0], &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    ::close(statusPipe[0]);
    // On failure the child has already exited with 127. Waiting for it leaves no zombie, and the
    // master is closed because nothing will use it.
    if (got == sizeof report) {
        ::close(master);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(report.error));
        if (report.stage == kStageFolder)
            throw PtyFailure(QStringLiteral("Could not open the folder %1.").arg(options.workingDirectory),
                             reason);
        throw PtyFailure(QStringLiteral("Could not start %1.").arg(name), reason);
    }

    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    std::unique_ptr<PtyProcess> self(new PtyProcess());
    Impl& d = *self->_impl;
    PtyProcess* q = self.get();
    d.pid = pid;
    d.master = master;
    d.running = true;

    // The notifiers use q as their context, so their slots stop running once the object is gone.
    d.readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    QObject::connect(d.readNotifier.get(), &QSocketNotifier::activated, q,
                     [q] { q->_impl->readAvailable(q); });

    // Starts disabled; write turns it on only while pending holds bytes, and its activation calls
    // write with nothing new so that the rest is pushed out.
    d.writeNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
    d.writeNotifier->setEnabled(false);
    QObject::connect(d.writeNotifier.get(), &QSocketNotifier::activated, q, [q] { q->write({}); });

    auto reap = [q] { q->_impl->reap(q); };
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the child exits. Without the syscall, or when it fails and
    // returns -1, exit is found by polling every kExitPollMs.
    d.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    if (d.pidFd >= 0) {
        ::fcntl(d.pidFd, F_SETFD, FD_CLOEXEC);
        d.exitNotifier = std::make_unique<QSocketNotifier>(d.pidFd, QSocketNotifier::Read);
        QObject::connect(d.exitNotifier.get(), &QSocketNotifier::activated, q, reap);
    } else {
        d.exitPoll = std::make_unique<QTimer>();
        QObject::connect(d.exitPoll.get(), &QTimer::timeout, q, reap);
        d.exitPoll->start(kExitPollMs);
    }
    return self;
}

// The notifiers are removed first so that no slot runs during teardown. A child still running is
// killed and waited for so that no zombie remains, and the descriptors are closed last.
PtyProcess::~PtyProcess() {
    Impl& d = *_impl;
    d.readNotifier.reset();
    d.writeNotifier.reset();
    d.exitNotifier.reset();
    if (d.running) {
        ::kill(d.pid, SIGKILL);
        while (::waitpid(d.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (d.pidFd >= 0) ::close(d.pidFd);
    if (d.master >= 0) ::close(d.master);
}

// New bytes queue behind any pending ones, so order is kept. Writing stops on EAGAIN and resumes
// when the write notifier fires, and any other failure drops the queue. Once the process has been
// reaped, input is ignored.
void PtyProcess::write(const QByteArray& bytes) {
    Impl& d = *_impl;
    if (!d.running) return;
    d.pending.append(bytes);
    while (!d.pending.isEmpty()) {
        const ssize_t n = ::write(d.master, d.pending.constData(), static_cast<size_t>(d.pending.size()));
        if (n > 0) {
            d.pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        d.pending.clear();  // the terminal is gone; the exit follows
        break;
    }
    d.writeNotifier->setEnabled(!d.pending.isEmpty());
}

// Setting the size sends SIGWINCH to the terminal's foreground process group; sizes below 1 become
// 1.
void PtyProcess::resize(int cols, int rows) {
    Impl& d = *_impl;
    if (d.master < 0) return;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(std::max(1, cols));
    size.ws_row = static_cast<unsigned short>(std::max(1, rows));
    ::ioctl(d.master, TIOCSWINSZ, &size);
}

// Sends SIGHUP first, then SIGKILL after kKillGraceMs if the process has not been reaped by then.
// A second call while the timer exists does nothing, and reap stops the timer when the process
// exits.
void PtyProcess::terminate() {
    Impl& d = *_impl;
    if (!d.running || d.killTimer) return;
    ::kill(d.pid, SIGHUP);
    d.killTimer = std::make_unique<QTimer>();
    d.killTimer->setSingleShot(true);
    QObject::connect(d.killTimer.get(), &QTimer::timeout, this, [this] {
        if (_impl->running) ::kill(_impl->pid, SIGKILL);
    });
    d.killTimer->start(kKillGraceMs);
}

bool PtyProcess::isRunning() const {
    return _impl->running;
}

}  // namespace halvo
#endif
