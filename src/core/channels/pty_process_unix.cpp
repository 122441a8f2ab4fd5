#ifndef _WIN32
#include "core/channels/pty_process.h"

#include "core/channels/executable_search.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo {

namespace {

// Chunks stay under the allocator's mmap threshold, so that they come from memory it
// reuses rather than fresh pages.
constexpr qsizetype kChunkLimit = 64 * 1024;
constexpr qint64 kTakeGapNs = 800'000;  // a little under the pacing timer's 1 ms
constexpr int kKillGraceMs = 2000;
constexpr int kExitPollMs = 50;
constexpr qsizetype kDrainLimit = 16 * 1024 * 1024;
// Output that comes now and then (an echo) is read by the loop itself, which then draws
// it without waiting for a hand-over between threads; a flood is read by the reader
// thread. The loop hands reading over on a read that fills kBurstBytes or that follows
// its last within kBurstNs, and the thread takes it when the loop leaves output unread
// for kDeferMs (busy parsing or painting). The thread hands back after kQuietMs without
// output, once the loop has taken everything.
constexpr qsizetype kBurstBytes = 16 * 1024;
constexpr qint64 kBurstNs = 2'000'000;
constexpr int kDeferMs = 2;
constexpr int kQuietMs = 30;

std::vector<QByteArray> encodedList(const QStringList& list) {
    std::vector<QByteArray> out;
    out.reserve(list.size());
    for (const QString& s : list) out.push_back(s.toLocal8Bit());
    return out;
}

std::vector<char*> pointersTo(std::vector<QByteArray>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (QByteArray& s : list) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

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

// In the child: closes every descriptor above standard error except `keep`, so that the
// program started holds none of ours (a library's socket, a file open elsewhere) whether or
// not it was opened close-on-exec. Only async-signal-safe calls.
void closeInheritedDescriptors(int keep) {
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, first, last, 0) == 0) return;
        // A kernel without close_range: every descriptor the limit allows.
        long limit = ::sysconf(_SC_OPEN_MAX);
        if (limit < 0 || limit > 1 << 20) limit = 1 << 20;
        for (long fd = first; fd < limit && fd <= long(last); ++fd) ::close(int(fd));
    };
    closeRange(3, unsigned(keep) - 1);
    closeRange(unsigned(keep) + 1, ~0U);
}

[[noreturn]] void failChild(int pipeFd, int stage) {
    const ChildError report{stage, errno};
    [[maybe_unused]] ssize_t n = ::write(pipeFd, &report, sizeof report);
    _exit(127);
}

}  // namespace

// Reads the pseudo-terminal on a thread of its own, waiting in poll() between reads, so
// that the writer is never held up while the event loop parses or paints: it only waits
// once kPendingLimit bytes wait for the loop. While output is sparse the loop reads too
// (readByLoop); both read and queue under one lock, so the order holds. The terminal stays non-blocking
// throughout (writes from the loop never wait either); an eventfd wakes the thread to stop. The loop is woken
// when output comes after it has taken everything; it takes the output in chunks of at most kChunkLimit.
class PtyReader {
  public:
    PtyReader(int master, std::function<void()> wake)
        : _master(master), _stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), _wake(std::move(wake)) {
        _thread = std::thread([this] { run(); });
    }
    ~PtyReader() {
        stop(-1);
        if (_stopFd >= 0) ::close(_stopFd);
    }

    // The oldest block of what has been read, at most kChunkLimit, so that one turn of
    // the loop stays short; a block the reader left far from full is copied at its size.
    // `more` tells that more waits (no wake-up comes for it).
    QByteArray take(bool& more) {
        QByteArray out;
        {
            const std::lock_guard lock(_mutex);
            if (!_blocks.empty()) {
                out = std::move(_blocks.front());
                _blocks.pop_front();
                _held -= out.size();
            }
            more = !_blocks.empty();
            _wakePosted = more;
        }
        _space.notify_one();
        if (out.capacity() - out.size() > out.size() / 16) out = QByteArray(out.constData(), out.size());
        return out;
    }

    // The loop's own read. Returns the bytes queued, 0 when none were there, -1 when the
    // other side is gone.
    qsizetype readByLoop(char* buffer) {
        const std::lock_guard reading(_reading);
        const ssize_t n = ::read(_master, buffer, kChunkLimit);
        if (n > 0) {
            const std::lock_guard lock(_mutex);
            if (!_blocks.empty() && _blocks.back().size() + n <= kChunkLimit)
                _blocks.back().append(buffer, n);
            else
                _blocks.emplace_back(buffer, n);
            _held += n;
            return n;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    }
    // Whether the loop is the one to read.
    bool loopReads() const { return _loopReads.load(); }
    // The loop found a flood: the thread reads from here on.
    void handToThread() { _loopReads.store(false); }

    bool holdsOutput() {
        const std::lock_guard lock(_mutex);
        return !_blocks.empty();
    }

    // Reads what is still waiting (at most `limit` more bytes, so that a left-behind child
    // that keeps writing cannot hold this up) and stops the thread; -1 reads nothing more.
    void stop(qsizetype limit) {
        if (!_thread.joinable()) return;
        {
            const std::lock_guard lock(_mutex);
            _drainLimit = std::max<qsizetype>(0, limit);
            _stopping = true;
        }
        _space.notify_one();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(_stopFd, &one, sizeof one);
        _thread.join();
    }

  private:
    static constexpr qsizetype kPendingLimit = 4 * 1024 * 1024;

    void run() {
        char buffer[kChunkLimit];
        QByteArray fresh;  // the next block, made before it is needed under the lock
        qsizetype drained = 0;
        for (;;) {
            bool stopping;
            {
                std::unique_lock lock(_mutex);
                _space.wait(lock, [this] { return _stopping || _held < kPendingLimit; });
                stopping = _stopping;
                if (stopping && drained >= _drainLimit) break;
            }
            std::unique_lock reading(_reading);
            const ssize_t n = ::read(
                _master, buffer,
                stopping ? size_t(std::min<qsizetype>(sizeof buffer, _drainLimit - drained)) : sizeof buffer);
            bool post = false;
            if (n > 0) {
                if (stopping) drained += n;
                for (bool placed = false; !placed;) {
                    {
                        const std::lock_guard lock(_mutex);
                        if (!_blocks.empty() && _blocks.back().size() + n <= kChunkLimit) {
                            _blocks.back().append(buffer, n);
                            _held += n;
                            post = !std::exchange(_wakePosted, true);
                            placed = true;
                        } else if (!fresh.isNull()) {
                            fresh.append(buffer, n);
                            _blocks.push_back(std::move(fresh));
                            fresh = QByteArray();
                            _held += n;
                            post = !std::exchange(_wakePosted, true);
                            placed = true;
                        }
                    }
                    // A new block's pages are touched here, not under the lock, where
                    // the loop could be kept waiting while they are faulted in.
                    if (!placed) {
                        fresh = QByteArray(kChunkLimit, '\0');
                        fresh.truncate(0);
                    }
                }
            }
            reading.unlock();
            if (n > 0) {
                _loopReads.store(false);  // the loop left it unread, or handed over
                if (post && !stopping) _wake();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (stopping) break;  // all that was there has been read
                const bool loopReads = _loopReads.load();
                pollfd fds[2] = {{_master, POLLIN, 0}, {_stopFd, POLLIN, 0}};
                // Without an eventfd, look now and then.
                const int ready = ::poll(fds, 2, !loopReads ? kQuietMs : _stopFd >= 0 ? -1 : 10);
                if (ready == 0 && !loopReads) {
                    // Quiet: the loop reads again, once it has taken everything.
                    bool post = false;
                    {
                        const std::lock_guard lock(_mutex);
                        if (_blocks.empty() && !_stopping) post = true;
                    }
                    if (post) {
                        _loopReads.store(true);
                        _wake();
                    }
                } else if (ready > 0 && loopReads && fds[0].revents) {
                    // The loop's to read; the thread reads only if it is left for long.
                    pollfd stop = {_stopFd, POLLIN, 0};
                    ::poll(&stop, 1, kDeferMs);
                }
                continue;
            }
            // EIO: every holder of the terminal's other side has closed it.
            if (!stopping) {
                bool post;
                {
                    const std::lock_guard lock(_mutex);
                    post = !_blocks.empty() && !std::exchange(_wakePosted, true);
                }
                if (post) _wake();
            }
            break;
        }
    }

    const int _master;
    const int _stopFd;
    const std::function<void()> _wake;
    std::mutex _reading;  // held across each read and the queueing of what it read
    std::mutex _mutex;
    std::condition_variable _space;
    std::deque<QByteArray> _blocks;  // what has been read, oldest first
    qsizetype _held = 0;             // bytes in _blocks
    bool _wakePosted = false;
    std::atomic<bool> _loopReads{true};
    bool _stopping = false;
    qsizetype _drainLimit = 0;
    std::thread _thread;
};

struct PtyProcess::Impl {
    pid_t pid = -1;
    int master = -1;
    int pidFd = -1;
    bool running = false;
    QByteArray pending;  // input the pseudo-terminal has not taken yet
    std::unique_ptr<PtyReader> reader;
    std::unique_ptr<QSocketNotifier> readNotifier;  // the loop's own reading
    std::unique_ptr<char[]> readBuffer;
    QElapsedTimer sinceRead;
    bool readEnded = false;  // the loop found the other side gone
    std::unique_ptr<QSocketNotifier> writeNotifier;
    std::unique_ptr<QSocketNotifier> exitNotifier;
    std::unique_ptr<QTimer> exitPoll;
    std::unique_ptr<QTimer> killTimer;

    // While output floods in, the loop is woken for it at most once a millisecond, so it
    // takes many reads at a time; the first output after a pause is taken at once. What
    // waits beyond one chunk is handed over a chunk a turn, input and paints between.
    QElapsedTimer sinceTake;
    std::unique_ptr<QTimer> paceTimer;
    bool paused = false;
    std::optional<int> heldExit;  // reaped: told once the output read before it is out

    void followReader() {
        if (readNotifier) readNotifier->setEnabled(reader && !readEnded && !paused && reader->loopReads());
    }

    void readDirect(PtyProcess* q) {
        if (!reader) return;
        if (!readBuffer) readBuffer = std::make_unique<char[]>(kChunkLimit);
        const qsizetype n = reader->readByLoop(readBuffer.get());
        if (n < 0) {
            readEnded = true;  // the exit follows
            followReader();
            return;
        }
        if (n == 0) return;
        if (n >= kBurstBytes || (sinceRead.isValid() && sinceRead.nsecsElapsed() < kBurstNs)) {
            reader->handToThread();
            followReader();
        }
        sinceRead.start();
        handOver(q);
    }

    void deliver(PtyProcess* q) {
        followReader();
        if (!reader || paused) return;
        if (sinceTake.isValid() && sinceTake.nsecsElapsed() < kTakeGapNs) {
            if (!paceTimer->isActive()) paceTimer->start();
            return;
        }
        handOver(q);
    }

    void handOver(PtyProcess* q) {
        if (!reader || paused) return;
        sinceTake.start();
        const QPointer<PtyProcess> alive(q);  // a receiver may end the process
        bool more = false;
        const QByteArray chunk = reader->take(more);
        if (!chunk.isEmpty()) Q_EMIT q->output(chunk);
        if (!alive) return;
        if (more)
            QMetaObject::invokeMethod(
                q, [q] { q->_impl->handOver(q); }, Qt::QueuedConnection);
        else if (heldExit)
            tellExit(q);
    }

    void tellExit(PtyProcess* q) {
        reader.reset();
        if (!heldExit) return;
        Q_EMIT q->exited(*std::exchange(heldExit, std::nullopt));
    }

    void setPaused(PtyProcess* q, bool pause) {
        if (paused == pause) return;
        paused = pause;
        followReader();
        // A wake-up that came while paused was dropped: take what waits now, on the
        // next turn, so the receiver's own handler is not entered again.
        if (!paused && reader)
            QMetaObject::invokeMethod(
                q, [q] { q->_impl->handOver(q); }, Qt::QueuedConnection);
    }

    // After the reader has stopped: everything it holds, in chunks, then the exit. While
    // paused this waits, and handOver() goes on once resumed.
    void deliverRest(PtyProcess* q) {
        const QPointer<PtyProcess> alive(q);  // a receiver may end the process
        for (;;) {
            if (!reader->holdsOutput()) {
                tellExit(q);
                return;
            }
            if (paused) return;
            bool more = false;
            const QByteArray chunk = reader->take(more);
            if (!chunk.isEmpty()) Q_EMIT q->output(chunk);
            if (!alive) return;
        }
    }

    void reap(PtyProcess* q) {
        if (!running) return;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return;
        running = false;
        if (exitNotifier) exitNotifier->setEnabled(false);
        if (exitPoll) exitPoll->stop();
        if (killTimer) killTimer->stop();
        paceTimer->stop();
        readNotifier->setEnabled(false);
        // What the process wrote before it exited is still in the terminal's buffer.
        // Bounded: a left-behind child that keeps writing must not hold the exit up.
        heldExit = exitCodeOf(status);
        if (reader) {
            reader->stop(kDrainLimit);
            deliverRest(q);
            return;
        }
        tellExit(q);
    }
};

PtyProcess::PtyProcess() : _impl(std::make_unique<Impl>()) {}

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

    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        throw PtyFailure(QStringLiteral("Could not start %1.").arg(name),
                         QString::fromLocal8Bit(std::strerror(errno)));

    struct winsize size {};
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
    if (pid == 0) {
        ::close(statusPipe[0]);
        closeInheritedDescriptors(statusPipe[1]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) failChild(statusPipe[1], kStageFolder);
        ::execve(path.constData(), argv.data(), envp.data());
        failChild(statusPipe[1], kStageExec);
    }

    ::close(statusPipe[1]);
    // The pipe closes on a successful exec (close-on-exec) or carries the child's error.
    ChildError report{};
    ssize_t got;
    do {
        got = ::read(statusPipe[0], &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    ::close(statusPipe[0]);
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

    d.paceTimer = std::make_unique<QTimer>();
    d.paceTimer->setSingleShot(true);
    d.paceTimer->setTimerType(Qt::PreciseTimer);
    d.paceTimer->setInterval(1);
    QObject::connect(d.paceTimer.get(), &QTimer::timeout, q, [q] { q->_impl->deliver(q); });
    d.reader = std::make_unique<PtyReader>(master, [q] {
        QMetaObject::invokeMethod(
            q, [q] { q->_impl->deliver(q); }, Qt::QueuedConnection);
    });

    d.readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    QObject::connect(d.readNotifier.get(), &QSocketNotifier::activated, q, [q] { q->_impl->readDirect(q); });
    d.writeNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
    d.writeNotifier->setEnabled(false);
    QObject::connect(d.writeNotifier.get(), &QSocketNotifier::activated, q, [q] { q->write({}); });

    auto reap = [q] { q->_impl->reap(q); };
#ifdef SYS_pidfd_open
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

PtyProcess::~PtyProcess() {
    Impl& d = *_impl;
    d.readNotifier.reset();
    d.reader.reset();  // before the terminal closes under it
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

void PtyProcess::resize(int cols, int rows) {
    Impl& d = *_impl;
    if (d.master < 0) return;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(std::max(1, cols));
    size.ws_row = static_cast<unsigned short>(std::max(1, rows));
    ::ioctl(d.master, TIOCSWINSZ, &size);
}

void PtyProcess::setPaused(bool paused) {
    _impl->setPaused(this, paused);
}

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
