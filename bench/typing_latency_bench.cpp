// Typing latency, side by side in one run under Xvfb: a key sent with XTest to a shell
// running `cat`, timed until the first changed pixel of the terminal's top rows, for the
// real halvo binary (a local shell in its sessions screen), xterm and xfce4-terminal.
// Halvo and xterm take turns, a round of keys each, so that a change in the machine's
// load falls on both. Prints the median, the 90th and the 99th percentile of 300 keys
// each, the load, then halvo's resident size with 10,000 lines of 80 columns in its
// scrollback, and last the summary line "typing-latency-ms halvo=N xterm=M" (medians).
// usage: typing_latency_bench [KEYS]   (build: cmake --build build --target typing_latency_bench)
// The bench itself needs no display of its own: QT_QPA_PLATFORM=offscreen.
// TYPING_LATENCY_HOLD=S waits S seconds before halvo's keys, e.g. to attach perf or strace.
//
// Every terminal is watched through a region of the same size, read with MIT-SHM into one
// buffer made once: a plain GetImage sends the region through the socket and allocates it
// anew on every poll, which costs milliseconds on its own and grew with the region.
#include "app/real_window.h"
#include "core/state/provider.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const bool grabbed = grabScreenIfAsked();

void pause(std::chrono::milliseconds ms) {
    waitUntil([] { return false; }, ms);
}

// The same size for every terminal, so that no one pays more per poll.
constexpr int kRegionWidth = 600, kRegionHeight = 260;

// One region of a window, read into shared memory by the X server.
class Grabber {
  public:
    Grabber(Display* display, Window window) : _display(display), _window(window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        _image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                                 &_shm, kRegionWidth, kRegionHeight);
        if (!_image) return;
        _shm.shmid =
            shmget(IPC_PRIVATE, std::size_t(_image->bytes_per_line) * kRegionHeight, IPC_CREAT | 0600);
        _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
        _shm.readOnly = False;
        XShmAttach(display, &_shm);
        XSync(display, False);
        shmctl(_shm.shmid, IPC_RMID, nullptr);
        _bytes = std::size_t(_image->bytes_per_line) * kRegionHeight;
    }
    ~Grabber() {
        if (!_image) return;
        XShmDetach(_display, &_shm);
        XSync(_display, False);
        shmdt(_shm.shmaddr);
        _image->data = nullptr;
        XDestroyImage(_image);
    }
    bool ok() const { return _bytes > 0; }
    // The region at (x, y) now; its bytes stay valid until the next read.
    std::string_view read(int x, int y) {
        if (!XShmGetImage(_display, _window, _image, x, y, AllPlanes)) return {};
        return {_image->data, _bytes};
    }

  private:
    Display* _display;
    Window _window;
    XImage* _image = nullptr;
    XShmSegmentInfo _shm{};
    std::size_t _bytes = 0;
};

void press(Display* display, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Milliseconds from each key to the first changed pixel of the region at `at`, appended
// to `out`; `typed` counts the keys sent to this terminal so far.
void measure(Display* display, Window window, QPoint at, int keys, int& typed, std::vector<double>& out) {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    pause(300ms);
    Grabber grabber(display, window);
    if (!grabber.ok()) return;
    std::string before;
    for (int k = 0; k < keys; ++k) {
        const int i = typed++;
        if (i > 0 && i % 40 == 0) {
            // The line is erased now and then, so the echo stays on the first watched row.
            // A fresh line instead walks two rows down each time (the echo, then cat's copy):
            // with the taller rows of some terminals the last keys then land below the
            // watched region and are never seen.
            for (int erase = 0; erase < 40; ++erase) press(display, XK_BackSpace);
            pause(120ms);
        }
        before.assign(grabber.read(at.x(), at.y()));
        QElapsedTimer timer;
        press(display, XK_a);
        timer.start();
        bool changed = false;
        while (timer.elapsed() < 1000) {
            if (grabber.read(at.x(), at.y()) != before) {
                changed = true;
                break;
            }
        }
        if (changed) out.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Let the rest of the frame land before the next baseline.
        pause(40ms);
    }
}

std::vector<double> measure(Display* display, Window window, QPoint at, int keys) {
    std::vector<double> out;
    int typed = 0;
    measure(display, window, at, keys, typed, out);
    return out;
}

double median(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const char* name, std::vector<double> ms, int keys) {
    if (ms.empty()) {
        std::printf("%-16s no key was seen\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * q))]; };
    std::printf("%-16s median %6.2f ms   p90 %6.2f ms   p99 %6.2f ms   (p10 %.2f; %zu of %d keys seen)\n",
                name, median(ms), at(0.90), at(0.99), at(0.10), ms.size(), keys);
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(' ', 0, 2) : QString();
}

long residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

Window windowId(const RealApp& app, const QString& title) {
    return Window(app.waitForWindow(title, 30).toULongLong());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    const int keys = argc > 1 ? std::atoi(argv[1]) : 300;
    QTemporaryDir home;
    XDisplay display;
    display.start();
    KeyringSession keyring;
    keyring.start();
    FakeAccountServer server;
    server.start();
    RealApp app(display, keyring, home.path());

    const std::string password = "orbit lantern cactus velvet";
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress().toUtf8());
    vaultProviderOptions().dataFolder = app.dataFolder();
    {
        ProviderContainer container;
        VaultRepository& repo = container.read(vaultProvider);
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(server.url()));
        runTask(repo.registerAccount("latency@example.com", password, std::nullopt));
        waitUntil([&] { return !repo.state().syncing; }, 10s);
    }

    // halvo: unlock, the sessions screen, a local shell running cat.
    app.start();
    const QString window = app.waitForWindow(QStringLiteral("Halvo"), 30);
    if (window.isEmpty()) return 1;
    pause(2s);
    app.focus(window);
    app.clickAt(window, 640, 275);
    app.type(QString::fromStdString(password));
    app.key(QStringLiteral("Return"));
    pause(3s);
    app.clickAt(window, 140, 132);
    pause(1s);
    app.clickAt(window, 779, 454);
    pause(2s);
    app.type(QStringLiteral("clear; cat"));
    app.key(QStringLiteral("Return"));
    pause(1s);

    Display* x = XOpenDisplay(display.name().toLocal8Bit().constData());
    if (!x) return 1;
    if (const int hold = qEnvironmentVariableIntValue("TYPING_LATENCY_HOLD")) {
        std::fprintf(stderr, "halvo pid %lld on %s: typing in %d s\n", app.process().processId(),
                     qPrintable(display.name()), hold);
        pause(std::chrono::seconds(hold));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    auto run = [&](const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        process->waitForStarted(10000);
        return process;
    };

    auto xterm = run(QStringLiteral("xterm"),
                     {QStringLiteral("-T"), QStringLiteral("latency-xterm"), QStringLiteral("-geometry"),
                      QStringLiteral("100x30+0+0"), QStringLiteral("-e"), QStringLiteral("cat")});
    const Window xtermWindow = windowId(app, QStringLiteral("latency-xterm"));
    pause(1s);

    // Rounds in turn, each terminal raised and given the keys for its own. Halvo's
    // region is the terminal's top left corner, right of the navigation and below the
    // tab strip.
    constexpr int kRounds = 6;
    std::vector<double> halvoMs, xtermMs;
    int halvoTyped = 0, xtermTyped = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int share = keys / kRounds + (round < keys % kRounds ? 1 : 0);
        measure(x, Window(window.toULongLong()), {280, 48}, share, halvoTyped, halvoMs);
        if (xtermWindow) measure(x, xtermWindow, {0, 0}, share, xtermTyped, xtermMs);
    }
    app.shot(QStringLiteral("latency-halvo"), QStringLiteral("sessions"));
    xterm->kill();
    xterm->waitForFinished(3000);

    auto xfce = run(QStringLiteral("xfce4-terminal"),
                    {QStringLiteral("--disable-server"), QStringLiteral("--title=latency-xfce"),
                     QStringLiteral("--geometry=100x30+0+0"), QStringLiteral("--hide-menubar"),
                     QStringLiteral("--hide-toolbar"), QStringLiteral("-x"), QStringLiteral("cat")});
    const Window xfceWindow = windowId(app, QStringLiteral("latency-xfce"));
    pause(2s);
    const auto xfceMs = xfceWindow ? measure(x, xfceWindow, {0, 0}, keys) : std::vector<double>();
    app.shot(QStringLiteral("latency-xfce"), QStringLiteral("sessions"));
    xfce->kill();
    xfce->waitForFinished(3000);

    report("halvo", halvoMs, keys);
    report("xterm", xtermMs, keys);
    report("xfce4-terminal", xfceMs, keys);
    std::printf("load average: %s\n", qPrintable(loadAverage()));

    // Resident size with a full scrollback of 80-column lines.
    XSetInputFocus(x, Window(window.toULongLong()), RevertToParent, CurrentTime);
    XSync(x, False);
    app.key(QStringLiteral("ctrl+d"));
    pause(500ms);
    app.type(QStringLiteral("clear; for i in $(seq 10000); do printf '%080d\\n' $i; done"));
    app.key(QStringLiteral("Return"));
    pause(8s);
    std::printf("halvo resident size with 10,000 lines of scrollback: %.1f MB\n",
                double(residentKb(app.process().processId())) / 1024.0);
    XCloseDisplay(x);
    app.stop();
    std::printf("typing-latency-ms halvo=%.2f xterm=%.2f\n", median(halvoMs), median(xtermMs));
    return 0;
}
