/*
 * Opens a serial line and runs it as a terminal channel. It uses the run-time loaded
 * libserialport, or termios directly for a Unix terminal line without modem-control lines. open
 * does the blocking open and configuration on a QtConcurrent worker and awaits it. The resulting
 * handle goes into a shared Link, which the channel and two detached threads, a reader and a
 * writer, each hold. Both threads report back only through Link::post, which queues calls onto the
 * channel while its sink is set. close detaches the sink and wakes both threads, and the last Link
 * owner closes the port.
 */
#include "core/channels/serial_channel.h"

#include "core/channels/serial_library.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace halvo {

namespace {

// The most bytes asked for in one read, so one delivered chunk is at most 4096 bytes.
constexpr int kReadChunk = 4096;
// How long the reader waits for data before it looks at the stop flag again.
constexpr unsigned kReaderWaitMs = 100;

// SerialLibrary::load keeps a library once it has loaded. A failed load throws with the loader's
// reasons appended, trimmed so an empty reason leaves no trailing space.
const SerialLibrary& library() {
    QString error;
    const SerialLibrary* lib = SerialLibrary::load(&error);
    if (!lib)
        throw SerialFailure(QStringLiteral("Could not load the serial port library (libserialport). %1")
                                .arg(error)
                                .trimmed());
    return *lib;
}

// Any text other than "odd" or "even", including an empty one, means no parity. flowOf falls back
// to no flow control the same way.
sp_parity parityOf(const std::string& parity) {
    if (parity == "odd") return SP_PARITY_ODD;
    if (parity == "even") return SP_PARITY_EVEN;
    return SP_PARITY_NONE;
}

sp_flowcontrol flowOf(const std::string& flow) {
    if (flow == "hardware") return SP_FLOWCONTROL_RTSCTS;
    if (flow == "software") return SP_FLOWCONTROL_XONXOFF;
    return SP_FLOWCONTROL_NONE;
}

#ifndef Q_OS_WIN
// Only these rates map to termios constants. Any other rate returns B0, which openPlainTerminal
// treats as refused.
speed_t speedOf(int baud) {
    switch (baud) {
        case 300:
            return B300;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// A terminal line without modem-control lines (a pseudo-terminal: a virtual machine's
// serial console, a socat pair) refuses TIOCMGET with ENOTTY, which the serial library
// takes for a broken port. Such a line is opened and set up with termios directly.
// Returns the descriptor, or -1 when the device is not such a line.
int openPlainTerminal(const QByteArray& name, const SerialSettings& settings, const QString& device) {
    // O_NONBLOCK keeps the open and later reads from waiting on the line. O_NOCTTY keeps the
    // device from becoming the process's controlling terminal.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int lines = 0;
    // The descriptor is kept only for a terminal whose TIOCMGET fails with ENOTTY or EINVAL. A
    // non-terminal, a line whose modem query succeeds, or any other error returns -1, so the
    // caller reports the library's own failure.
    if (!::isatty(fd) || ::ioctl(fd, TIOCMGET, &lines) == 0 || (errno != ENOTTY && errno != EINVAL)) {
        ::close(fd);
        return -1;
    }
    termios tio{};
    bool ok = ::tcgetattr(fd, &tio) == 0;
    if (ok) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        // The size, parity, stop and flow bits are cleared first so only the settings below decide
        // them.
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        // Any data-bit count other than 5, 6 or 7 gives 8 bits.
        tio.c_cflag |= settings.dataBits == 5   ? CS5
                       : settings.dataBits == 6 ? CS6
                       : settings.dataBits == 7 ? CS7
                                                : CS8;
        if (settings.parity == "odd") tio.c_cflag |= PARENB | PARODD;
        if (settings.parity == "even") tio.c_cflag |= PARENB;
        if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
        if (settings.flowControl == "hardware") tio.c_cflag |= CRTSCTS;
        if (settings.flowControl == "software") tio.c_iflag |= IXON | IXOFF;
        // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        const speed_t speed = speedOf(settings.baudRate);
        // A rate with no termios constant fails here, e.g. 14400 maps to B0, so ok is false and
        // the line is closed and reported as refusing the settings.
        ok = speed != B0 && ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0 &&
             ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (!ok) {
        // errno is read before close, which could overwrite it.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        throw SerialFailure(QStringLiteral("%1 refused %2. %3")
                                .arg(device, QString::fromStdString(settings.summary()), reason)
                                .trimmed());
    }
    return fd;
}
#endif

// The result of the background open. On success exactly one of port or plainFd is set; when
// opening threw, neither is set and failure holds the message.
struct Opened {
    sp_port* port = nullptr;
    int plainFd = -1;  // a terminal line opened without the library
    QString failure;
};

// Steps that block on the device; run on a worker thread.
Opened openPort(const SerialLibrary& lib, const SerialSettings& settings) {
    const QString device = QString::fromStdString(settings.device);
    // Spaces are trimmed for the lookup, while messages show the device text as given.
    const QByteArray name = device.trimmed().toLocal8Bit();
    if (name.isEmpty()) throw SerialFailure(QStringLiteral("Choose the serial port to open."));

    sp_port* port = nullptr;
    const bool known = lib.getPortByName(name.constData(), &port) == SP_OK && port;
    const bool opened = known && lib.open(port, SP_MODE_READ_WRITE) == SP_OK;
    if (!opened) {
        // The error text is taken before freePort, so it describes the failed open.
        const QString reason = known ? lib.lastError() : QString();
        if (known) lib.freePort(port);
#ifndef Q_OS_WIN
        // Only after the library gave up, so a real port is never opened twice.
        const int fd = openPlainTerminal(name, settings, device);
        // On this path no sp_port exists, so the Link owns only the descriptor.
        if (fd >= 0) return Opened{nullptr, fd, {}};
#endif
        if (!known)
            throw SerialFailure(
                QStringLiteral("There is no serial port at %1. Check that the adapter is plugged in.")
                    .arg(device));
        throw SerialFailure(QStringLiteral("Could not open %1. %2").arg(device, reason).trimmed());
    }

    sp_port_config* config = nullptr;
    QString reason;
    // Each step runs only if all earlier ones succeeded. The first failure's text is captured
    // before the config is freed.
    bool ok = lib.newConfig(&config) == SP_OK;
    ok = ok && lib.setBaudrate(config, settings.baudRate) == SP_OK;
    ok = ok && lib.setBits(config, settings.dataBits) == SP_OK;
    ok = ok && lib.setStopbits(config, settings.stopBits) == SP_OK;
    ok = ok && lib.setParity(config, parityOf(settings.parity)) == SP_OK;
    ok = ok && lib.setFlowcontrol(config, flowOf(settings.flowControl)) == SP_OK;
    ok = ok && lib.setConfig(port, config) == SP_OK;
    if (!ok) reason = lib.lastError();
    if (config) lib.freeConfig(config);
    if (!ok) {
        // A port that opened but refused the settings is closed and freed here, since no Link will
        // own it.
        lib.close(port);
        lib.freePort(port);
        throw SerialFailure(QStringLiteral("%1 refused %2. %3")
                                .arg(device, QString::fromStdString(settings.summary()), reason)
                                .trimmed());
    }
#ifndef Q_OS_WIN
    // The library opens the device without close-on-exec; a program started from here
    // (a local shell) must not hold the port.
    if (int fd = -1; lib.portHandle(port, &fd) == SP_OK && fd >= 0)
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
    return Opened{port, -1, {}};
}

}  // namespace

// Shared by the channel and its two worker threads; the last owner closes the port,
// so closing never waits for a read or write in progress.
struct SerialChannel::Link {
    // port is null when plainFd is set, and plainFd is -1 when port is set.
    Link(const SerialLibrary& lib, sp_port* port, int plainFd) : lib(lib), port(port), plainFd(plainFd) {}
    // Runs when the last of the channel and the two threads drops its reference, so neither loop
    // can still be using the handle.
    ~Link() {
#ifndef Q_OS_WIN
        if (plainFd >= 0) {
            ::close(plainFd);
            return;
        }
#endif
        lib.close(port);  // errors do not matter any more
        lib.freePort(port);
    }

    // Runs f on the channel's event loop, unless the channel has gone.
    template <typename F>
    void post(F f) {
        // The check and the queueing happen under one lock, so detach cannot clear sink between
        // them. Once sink is cleared, the threads' results are dropped.
        const std::lock_guard lock(sinkMutex);
        if (!sink) return;
        QMetaObject::invokeMethod(
            sink, [sink = sink, f = std::move(f)] { f(*sink); }, Qt::QueuedConnection);
    }

    // sink is cleared first so nothing more is posted. Each condition variable is notified under
    // its own mutex, so a thread between testing its predicate and waiting cannot miss the
    // wake-up.
    void detach() {
        {
            const std::lock_guard lock(sinkMutex);
            sink = nullptr;
        }
        stopping = true;
        {
            const std::lock_guard lock(pauseMutex);
            unpaused.notify_all();
        }
        const std::lock_guard lock(writeMutex);
        writeReady.notify_all();
    }

    // Only unpausing wakes the reader; a pause takes effect at the reader's next check.
    void setPaused(bool pause) {
        const std::lock_guard lock(pauseMutex);
        paused = pause;
        if (!pause) unpaused.notify_all();
    }

    // Paused, the reader stops reading: the line's buffers fill and, with flow control
    // on, the device is told to wait. True when the channel stops meanwhile.
    bool waitWhilePaused() {
        std::unique_lock lock(pauseMutex);
        unpaused.wait(lock, [this] { return !paused || stopping; });
        return stopping;
    }

    void readLoop() {
        std::vector<char> buffer(kReadChunk);
        auto fail = [this] {
            post([](SerialChannel& c) {
                c.finish(ChannelEnd::lost(QStringLiteral(
                    "The serial port stopped responding. Check that the device is still connected.")));
            });
        };
#ifndef Q_OS_WIN
        // A device that goes away hangs the line up; the library's reads then only
        // report "no data", so the reader watches the descriptor for the hang-up itself.
        int fd = plainFd;
        // Without a descriptor to watch, the reader reports the line lost at once.
        if (fd < 0 && lib.portHandle(port, &fd) != SP_OK) return fail();
#endif
        // The poll timeout of kReaderWaitMs limits how long a stop can go unseen.
        while (!stopping) {
            if (waitWhilePaused()) return;
#ifndef Q_OS_WIN
            pollfd watch{fd, POLLIN, 0};
            const int ready = ::poll(&watch, 1, int(kReaderWaitMs));
            if (stopping) return;
            // A signal that interrupts poll is not an error; the loop polls again.
            if (ready < 0 && errno == EINTR) continue;
            // A hang-up, error or invalid descriptor ends the reader with a lost-line report, even
            // when readable data is flagged too.
            if (ready < 0 || (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) return fail();
            if (ready == 0) continue;
            int n = 0;
            if (plainFd >= 0) {
                const ssize_t got = ::read(plainFd, buffer.data(), buffer.size());
                // EAGAIN and EINTR count as zero bytes, and so does a read of 0, so the loop polls
                // again. Any other error becomes -1 and ends the line.
                n = got >= 0 ? int(got) : errno == EAGAIN || errno == EINTR ? 0 : -1;
            } else {
                n = lib.nonblockingRead(port, buffer.data(), buffer.size());
            }
#else
            // On Windows the library itself waits up to kReaderWaitMs for the next data.
            const int n = lib.blockingReadNext(port, buffer.data(), buffer.size(), kReaderWaitMs);
            if (stopping) return;
#endif
            if (n < 0) return fail();
            // Each chunk is copied into its own QByteArray, so the queued call keeps it while the
            // buffer is reused.
            if (n > 0) post([chunk = QByteArray(buffer.data(), n)](SerialChannel& c) { c.deliver(chunk); });
        }
    }

    // Each write is taken from the queue under writeMutex and sent outside it, so the channel can
    // keep queueing while the device is slow.
    void writeLoop() {
        for (;;) {
            QByteArray next;
            {
                std::unique_lock lock(writeMutex);
                writeReady.wait(lock, [&] { return stopping || !writes.empty(); });
                // Stopping wins over pending writes, so whatever is still queued at close is
                // dropped.
                if (stopping) return;
                next = std::move(writes.front());
                writes.pop_front();
            }
            const int n = plainFd >= 0 ? writePlain(next)
                                       : lib.blockingWrite(port, next.constData(), size_t(next.size()),
                                                           unsigned(kSerialWriteLimit.count()));
            // Any short or negative count ends the channel, e.g. 10 of 16 bytes taken within
            // kSerialWriteLimit counts as a failure.
            if (n != next.size()) {
                post([](SerialChannel& c) {
                    c.finish(ChannelEnd::lost(QStringLiteral(
                        "Writing to the serial port failed. Check that the device is still connected.")));
                });
                // Nothing more goes to a device that failed; the port stays open until close.
                std::unique_lock lock(writeMutex);
                // broken makes write ignore later data, so the queue stays empty and the loop only
                // waits for the stop.
                writes.clear();
                broken = true;
            }
        }
    }

    // All of `bytes` to the plain terminal line within the write limit; the count written.
    int writePlain(const QByteArray& bytes) {
#ifndef Q_OS_WIN
        // One deadline covers the whole buffer, so all partial writes share the one-second limit.
        const auto deadline = std::chrono::steady_clock::now() + kSerialWriteLimit;
        qsizetype done = 0;
        while (done < bytes.size() && !stopping) {
            const ssize_t n = ::write(plainFd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            // EAGAIN and EINTR wait below for the line to accept more. Any other error stops with
            // the count so far.
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd watch{plainFd, POLLOUT, 0};
            ::poll(&watch, 1, int(std::min<qint64>(left.count(), kReaderWaitMs)));
        }
        // A stop during the write also returns the short count.
        return int(done);
#else
        Q_UNUSED(bytes);
        return -1;
#endif
    }

    const SerialLibrary& lib;
    sp_port* const port;
    const int plainFd;
    // Atomic because the reader and writer read it outside any mutex.
    std::atomic<bool> stopping{false};

    std::mutex sinkMutex;
    // The channel that receives posted calls; it is null once the channel has detached.
    SerialChannel* sink = nullptr;

    std::mutex pauseMutex;
    std::condition_variable unpaused;
    bool paused = false;

    std::mutex writeMutex;
    std::condition_variable writeReady;
    std::deque<QByteArray> writes;
    // Set after a failed write and guarded by writeMutex, as writes is.
    bool broken = false;
};

namespace {
QFuture<Opened> openInBackground(const SerialLibrary& lib, SerialSettings settings) {
    // lib refers to the object kept by SerialLibrary::load. A SerialFailure from openPort comes
    // back as Opened.failure, so the awaiting coroutine can rethrow it on its own thread.
    return QtConcurrent::run([&lib, settings = std::move(settings)] {
        try {
            return openPort(lib, settings);
        } catch (const SerialFailure& f) {
            return Opened{nullptr, -1, f.message()};
        }
    });
}
}  // namespace

QCoro::Task<std::unique_ptr<SerialChannel>> SerialChannel::open(SerialSettings settings) {
    // The library is loaded on the calling thread first, so a missing library throws before any
    // background work starts.
    const SerialLibrary& lib = library();
    QFuture<Opened> pending = openInBackground(lib, std::move(settings));
    const Opened opened = co_await pending;
    if (!opened.port && opened.plainFd < 0) throw SerialFailure(opened.failure);
    co_return std::unique_ptr<SerialChannel>(
        new SerialChannel(std::make_shared<Link>(lib, opened.port, opened.plainFd)));
}

// sink is set before the threads start, so the first chunk already has a channel to reach. Each
// thread holds its own Link reference.
SerialChannel::SerialChannel(std::shared_ptr<Link> link) : _link(std::move(link)) {
    _link->sink = this;
    std::thread([link = _link] { link->readLoop(); }).detach();
    std::thread([link = _link] { link->writeLoop(); }).detach();
}

SerialChannel::~SerialChannel() {
    close();
}

void SerialChannel::write(const QByteArray& bytes) {
    // Writes after the channel has finished, and empty writes, are dropped.
    if (!_link || isFinished() || bytes.isEmpty()) return;
    const std::lock_guard lock(_link->writeMutex);
    if (_link->broken) return;
    _link->writes.push_back(bytes);
    _link->writeReady.notify_one();
}

void SerialChannel::resize(int, int, int, int) {}

void SerialChannel::pauseTransport(bool paused) {
    if (_link) _link->setPaused(paused);
}

void SerialChannel::close() {
    stopHolding();
    // A second close finds _link null and returns after stopHolding.
    if (!_link) return;
    _link->detach();
    _link.reset();
    finish(ChannelEnd::cleanEnd());
}

QString serialPortDescription(const char* description, const char* manufacturer) {
    QStringList parts;
    // e.g. the description "USB Serial" with the same manufacturer text gives just "USB Serial".
    // Null and blank texts are skipped.
    for (const char* text : {description, manufacturer}) {
        if (!text) continue;
        const QString t = QString::fromLocal8Bit(text).trimmed();
        if (!t.isEmpty() && !parts.contains(t)) parts.append(t);
    }
    return parts.join(QStringLiteral("  \u00b7  "));
}

QList<SerialPortEntry> listSerialPorts() {
    const SerialLibrary& lib = library();
    sp_port** ports = nullptr;
    if (lib.listPorts(&ports) != SP_OK)
        throw SerialFailure(
            QStringLiteral("Could not list the serial ports. %1").arg(lib.lastError()).trimmed());
    QList<SerialPortEntry> out;
    // The list ends at a null entry, and a null list gives no ports.
    for (sp_port** p = ports; p && *p; ++p) {
        const char* name = lib.portName(*p);
        if (!name) continue;
        SerialPortEntry entry{{}, QString::fromLocal8Bit(name)};
        sp_port* port = nullptr;
        // A separate port is looked up by name to read its texts. When that fails, the entry keeps
        // an empty description.
        if (lib.getPortByName(name, &port) == SP_OK && port) {
            entry.description =
                serialPortDescription(lib.portDescription(port), lib.portUsbManufacturer(port));
            lib.freePort(port);
        }
        out.append(entry);
    }
    lib.freePortList(ports);
    return out;
}

// The context is unused; only the host's serial settings reach the channel.
QCoro::Task<OpenedChannel> SerialOpener::open(HostPayload host, OpenContext) const {
    OpenedChannel opened;
    auto opening = SerialChannel::open(host.serial);
    opened.channel = co_await opening;
    co_return opened;
}

}  // namespace halvo
