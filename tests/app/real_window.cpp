/*
 * Drives the real application for the window tests. XDisplay starts a private Xvfb and learns its
 * display name. RealApp launches the binary on that display with a cleaned environment, sends
 * input through xdotool and finds widgets through the accessibility bus. Screenshots come from a
 * second run of this same test program with kGrabTo set, which the static initialiser below
 * catches before any test runs. The display must be started before RealApp::start, since the
 * environment and the bus both take its name.
 */
#include "real_window.h"

#include "support/die_with_parent.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <unistd.h>
#include <stdexcept>

#include <gtest/gtest.h>

namespace halvo::test {

namespace {

// Set only in the grab child's environment, holding the PNG path; _environment removes it so the
// application never inherits it.
constexpr char kGrabTo[] = "HALVO_TEST_GRAB_TO";

// Once per program, before main: the copy of it started to grab the screen does only that.
[[maybe_unused]] const bool grabbed = grabScreenIfAsked();

}  // namespace

// Without the variable this returns false and the test program goes on as usual. With it, a bare
// QGuiApplication on the display grabs window 0, the whole screen, and _exit ends the process with
// 0 on a saved PNG and 1 otherwise, before gtest ever runs.
bool grabScreenIfAsked() {
    const QByteArray to = qgetenv(kGrabTo);
    if (to.isEmpty()) return false;
    int argc = 1;
    char name[] = "grab";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const bool saved = shot.save(QString::fromLocal8Bit(to), "PNG");
    ::_exit(saved ? 0 : 1);
}

XDisplay::XDisplay() = default;

// Terminates Xvfb and waits up to five seconds; does nothing when start never ran or threw after
// resetting the process.
XDisplay::~XDisplay() {
    if (_server) {
        _server->terminate();
        _server->waitForFinished(5000);
    }
}

void XDisplay::start() {
    // Xvfb takes a free display number itself and writes it out: test programs that start
    // displays side by side never pick the same one. By default the server resets whenever its
    // last client goes, and drops a client that connects while it resets: an application started
    // just after another one stopped would find no display. So it never resets.
    _server = std::make_unique<QProcess>();
    _server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _server->setChildProcessModifier(dieWithParent);
    _server->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!_server->waitForStarted(5000)) throw std::runtime_error("Xvfb did not start");
    // Output is gathered across polls because the number and its newline may arrive in pieces; the
    // loop also ends early if Xvfb exits.
    QByteArray written;
    waitUntil(
        [&] {
            written += _server->readAllStandardOutput();
            return written.contains('\n') || _server->state() != QProcess::Running;
        },
        std::chrono::seconds(30));
    // For example "1\n" gives display 1 and the name ":1"; no number, or an exited Xvfb, drops the
    // process and throws.
    bool number = false;
    const int display = written.trimmed().toInt(&number);
    if (!number || _server->state() != QProcess::Running) {
        _server.reset();
        throw std::runtime_error("Xvfb did not start");
    }
    _name = QStringLiteral(":%1").arg(display);
}

RealApp::RealApp(const XDisplay& display, const KeyringSession& keyring, QString home)
    : _display(display), _keyring(keyring), _home(std::move(home)) {}

RealApp::~RealApp() {
    stop();
}

// Starts from the test's own environment, drops the XDG folders, the Wayland session, HALVO_TEST
// and the grab variable, then points the application at this display, this home and the keyring's
// bus.
QProcessEnvironment RealApp::_environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* drop : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "WAYLAND_DISPLAY", "HALVO_TEST", kGrabTo})
        env.remove(QString::fromLatin1(drop));
    env.insert(QStringLiteral("DISPLAY"), _display.name());
    env.insert(QStringLiteral("HOME"), _home);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _keyring.busAddress());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The web engine's sandbox cannot run as root in CI; this is for the test run only.
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // Its widgets on the accessibility bus, for the tests that find them by name.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // Values given through setEnvironment go in last, so they override any setting above.
    env.insert(_extra);
    return env;
}

void RealApp::start() {
    // The accessibility bus is made on the first start only and kept across stop and start, so
    // find still works after a restart.
    if (!_accessibility) {
        _accessibility = std::make_unique<AccessibilityBus>(_display.name(), _keyring.busAddress());
        _accessibility->start();
    }
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(_environment());
    _process->setProcessChannelMode(QProcess::ForwardedChannels);
    _process->setChildProcessModifier(dieWithParent);
    _process->start(QStringLiteral(HALVO_BINARY), {});
    if (!_process->waitForStarted(10'000)) throw std::runtime_error("halvo did not start");
}

// Does nothing when never started or already ended; otherwise terminates, polls for up to ten
// seconds, then kills and waits up to five more. The destructor relies on this.
void RealApp::stop() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    _process->terminate();
    if (!waitUntil([&] { return _process->state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

bool RealApp::running() const {
    return _process && _process->state() == QProcess::Running;
}

// Only DISPLAY is changed; the output is read once the tool ends or 20 seconds pass.
QString RealApp::xdo(const QStringList& arguments) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display.name());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Keep serving the fake account server while the tool runs.
    waitUntil([&] { return tool.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The title is wrapped in ^ and $ so the --name pattern must match it whole; of several windows
// the first output line is taken.
QString RealApp::waitForWindow(const QString& title, int seconds) const {
    QString id;
    waitUntil(
        [&] {
            id = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^%1$").arg(title)})
                     .section(QLatin1Char('\n'), 0, 0);
            return !id.isEmpty();
        },
        std::chrono::seconds(seconds));
    return id;
}

// Raises before focusing; --sync makes xdotool wait until the focus has moved.
void RealApp::focus(const QString& window) const {
    xdo({QStringLiteral("windowraise"), window});
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

// The 15 ms between keys and the 150 ms pause after give the application time to take each key
// before the next step.
void RealApp::type(const QString& text) const {
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    waitUntil([] { return false; }, std::chrono::milliseconds(150));
}

// Keys are sent 60 ms apart, then 200 ms pass so the result can settle.
void RealApp::key(const QString& keys) const {
    xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
}

// Moves in four equal steps, so the application sees motion while the button is held: from (0,0)
// to (100,40) passes (25,10), (50,20), (75,30), (100,40).
void RealApp::dragAt(const QString& window, QPoint from, QPoint to) const {
    xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(from.x()),
         QString::number(from.y())});
    xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
             QString::number(at.y())});
    }
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
}

// With --window the coordinates are relative to that window, not to the screen.
void RealApp::clickAt(const QString& window, int x, int y, int button) const {
    xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
         QString::number(y)});
    xdo({QStringLiteral("click"), QString::number(button)});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
}

// Ranks each match by its role's place in clickable; unlisted roles rank last. A label and a push
// button both named "Lock": the button ranks 0, the label 12, so the button wins. Two push buttons
// both rank 0, and the later one in shownNodes wins because <= replaces.
QRect RealApp::find(const QString& name, const QString& role, int seconds) const {
    // The roles a person clicks, before labels and headings of the same name.
    static const QStringList clickable = {
        QStringLiteral("push button"),   QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"),  QStringLiteral("text"),          QStringLiteral("entry"),
        QStringLiteral("password text"), QStringLiteral("page tab"),      QStringLiteral("menu item"),
        QStringLiteral("list item"),     QStringLiteral("combo box"),     QStringLiteral("link")};
    QRect found;
    // Before the first start there is no bus, so nothing is found and no time is spent waiting.
    if (!_accessibility) return found;
    waitUntil(
        [&] {
            int best = int(clickable.size()) + 1;
            for (const AccessibleNode& node : _accessibility->shownNodes()) {
                if (node.name != name || (!role.isEmpty() && node.role != role)) continue;
                const qsizetype rank = clickable.indexOf(node.role);
                const int order = rank < 0 ? int(clickable.size()) : int(rank);
                // Of equals the last: a sheet or a menu comes later than the page under it.
                if (order <= best) {
                    best = order;
                    found = node.screen;
                }
            }
            return !found.isEmpty();
        },
        std::chrono::seconds(seconds));
    return found;
}

// The pointer moves without --window, in screen coordinates, matching the screen rectangles find
// returns.
bool RealApp::click(const QString& name, const QString& role, int button) const {
    const QRect place = find(name, role);
    if (place.isEmpty()) return false;
    const QPoint centre = place.center();
    xdo({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    xdo({QStringLiteral("click"), QString::number(button)});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    return true;
}

// A missing widget records a non-fatal failure and the test goes on; the message lists every shown
// widget.
void press(const RealApp& app, const QString& name, const QString& role) {
    if (!app.click(name, role))
        ADD_FAILURE() << "nothing called \"" << name.toStdString() << "\" shows; these do:\n"
                      << app.shownWidgets().toStdString();
}

// One line for each node, such as: push button "Lock" at 10,200 180x32.
QString RealApp::shownWidgets() const {
    QString out;
    if (!_accessibility) return out;
    for (const AccessibleNode& node : _accessibility->shownNodes())
        out += QStringLiteral("%1 \"%2\" at %3,%4 %5x%6\n")
                   .arg(node.role, node.name)
                   .arg(node.screen.x())
                   .arg(node.screen.y())
                   .arg(node.screen.width())
                   .arg(node.screen.height());
    return out;
}

// The grab is a fresh run of this test program with kGrabTo set to the path; this call waits up to
// 20 seconds for it to end.
QString RealApp::shot(const QString& name, const QString& area) const {
    // Let the last input be painted first.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    const QString path = artefactPath(area, name);
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kGrabTo), path);
    grab.setProcessEnvironment(env);
    grab.start(QCoreApplication::applicationFilePath(), {});
    waitUntil([&] { return grab.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    return path;
}

// Each poll takes and loads a fresh screenshot under the same name, so the file left behind is the
// last one checked.
bool RealApp::shotShows(const QString& name, const std::function<bool(const QImage&)>& shows, int seconds,
                        const QString& area) const {
    return waitUntil([&] { return shows(QImage(shot(name, area))); }, std::chrono::seconds(seconds));
}

}  // namespace halvo::test
