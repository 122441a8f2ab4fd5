/*
 * Starts the AT-SPI bus launcher for a test display and session bus, then reads the accessibility
 * tree over D-Bus. start runs the launcher with the given DISPLAY, session bus and a private
 * runtime directory, and polls org.a11y.Bus on the session bus until it yields the accessibility
 * bus address; shownNodes needs that address and returns nothing without it. The helpers each make
 * one blocking call on a (bus name, object path) node and return an empty value on an error reply
 * or one without arguments, so a node that vanishes during the walk yields blanks.
 */
#include "accessible_tree.h"

#include "support/die_with_parent.h"
#include "support/run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace halvo::test {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

using NodeRef = std::pair<QString, QString>;  // bus name, object path

// Each call blocks for up to 5000 ms; a call that gets no answer comes back as an error message,
// which every caller treats as no answer.
QDBusMessage ask(const QDBusConnection& bus, const NodeRef& node, const QString& interface,
                 const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.first, node.second, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000);
}

std::vector<NodeRef> childrenOf(const QDBusConnection& bus, const NodeRef& node) {
    std::vector<NodeRef> out;
    const QDBusMessage reply = ask(bus, node, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    // The first argument is an array of (string, object path) structures, each becoming a NodeRef
    // in the order sent.
    const auto children = reply.arguments().constFirst().value<QDBusArgument>();
    children.beginArray();
    while (!children.atEnd()) {
        QString name;
        QDBusObjectPath path;
        children.beginStructure();
        children >> name >> path;
        children.endStructure();
        out.emplace_back(name, path.path());
    }
    children.endArray();
    return out;
}

QString nameOf(const QDBusConnection& bus, const NodeRef& node) {
    const QDBusMessage reply = ask(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps the value in a variant, which is unwrapped here before the conversion
    // to text.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

QString roleOf(const QDBusConnection& bus, const NodeRef& node) {
    const QDBusMessage reply = ask(bus, node, kAccessible, QStringLiteral("GetRoleName"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toString();
}

QRect placeOf(const QDBusConnection& bus, const NodeRef& node) {
    // Coordinate type 0: the screen's.
    const QDBusMessage reply = ask(bus, node, QStringLiteral("org.a11y.atspi.Component"),
                                   QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const auto extents = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    extents.beginStructure();
    extents >> x >> y >> width >> height;
    extents.endStructure();
    // An error reply gives an empty QRect, which shownNodes treats as not shown.
    return {x, y, width, height};
}

}  // namespace

AccessibilityBus::AccessibilityBus(QString display, QString sessionBus)
    : _display(std::move(display)), _sessionBus(std::move(sessionBus)) {}

// Asks the launcher to stop, kills it if it has not exited within five seconds, then waits up to
// two more for it to go.
AccessibilityBus::~AccessibilityBus() {
    if (_launcher && _launcher->state() != QProcess::NotRunning) {
        _launcher->terminate();
        if (!_launcher->waitForFinished(5000)) _launcher->kill();
        _launcher->waitForFinished(2000);
    }
}

void AccessibilityBus::start() {
    const QString launcher = QStandardPaths::findExecutable(
        QStringLiteral("at-spi-bus-launcher"),
        {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core"),
         QStringLiteral("/usr/lib/x86_64-linux-gnu/at-spi2-core"), QStringLiteral("/usr/libexec/at-spi2")});
    if (launcher.isEmpty()) throw std::runtime_error("at-spi-bus-launcher is not installed");
    _launcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _sessionBus);
    // _runtime is a QTemporaryDir held by this object, so the launcher's runtime directory is
    // removed along with it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
    _launcher->setProcessEnvironment(env);
    _launcher->setChildProcessModifier(dieWithParent);
    _launcher->start(launcher, {QStringLiteral("--launch-immediately")});
    if (!_launcher->waitForStarted(5000)) throw std::runtime_error("at-spi-bus-launcher did not start");

    // The name is unique for each call because connectToBus hands back the existing connection
    // when a name is already in use.
    const QDBusConnection session = QDBusConnection::connectToBus(
        _sessionBus, QStringLiteral("halvo-test-session-") + QUuid::createUuid().toString(QUuid::Id128));
    // Polls for up to 20 seconds; each attempt blocks for at most 2 seconds, and the first
    // non-empty address ends the wait.
    waitUntil(
        [&] {
            const QDBusMessage reply =
                session.call(QDBusMessage::createMethodCall(
                                 QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                 QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                             QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                _address = reply.arguments().constFirst().toString();
            return !_address.isEmpty();
        },
        std::chrono::seconds(20));
    if (_address.isEmpty()) throw std::runtime_error("the accessibility bus gave no address");
}

std::vector<AccessibleNode> AccessibilityBus::shownNodes() const {
    std::vector<AccessibleNode> out;
    if (_address.isEmpty()) return out;
    // Each call gets its own connection name from the counter, and that connection is dropped
    // again before returning.
    static int connections = 0;
    const QDBusConnection bus =
        QDBusConnection::connectToBus(_address, QStringLiteral("halvo-test-a11y-%1").arg(++connections));
    std::vector<NodeRef> todo = childrenOf(
        bus, {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
    std::reverse(todo.begin(), todo.end());
    // Depth first, in the order the tree lists its children.
    for (int visited = 0; !todo.empty() && visited < 20000; ++visited) {
        const NodeRef node = todo.back();
        todo.pop_back();
        const QRect place = placeOf(bus, node);
        // A node without extents is left out, but its children are still walked.
        if (!place.isEmpty()) out.push_back({nameOf(bus, node), roleOf(bus, node), place});
        std::vector<NodeRef> children = childrenOf(bus, node);
        todo.insert(todo.end(), children.rbegin(), children.rend());
    }
    QDBusConnection::disconnectFromBus(bus.name());
    return out;
}

}  // namespace halvo::test
