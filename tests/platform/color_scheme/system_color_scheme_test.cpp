// The desktop's colour-scheme preference read from a portal on a private session bus,
// followed while it changes, and absent when no portal answers.
#include "platform/system_color_scheme.h"

#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    uint scheme = 1;
    int reads = 0;

  public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        // The portal wraps the value once more than the signal does.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

TEST(SystemColorScheme, PortalValues) {
    struct Case {
        uint value;
        SystemScheme scheme;
    };
    for (const Case& c : {Case{0, SystemScheme::unknown}, Case{1, SystemScheme::dark},
                          Case{2, SystemScheme::light}, Case{7, SystemScheme::unknown}})
        EXPECT_EQ(SystemColorScheme::fromPortalValue(c.value), c.scheme) << c.value;
}

TEST(SystemColorScheme, ReadsThePortalAndFollowsItsChanges) {
    KeyringSession bus;
    bus.start();
    // Before anything in this program touches the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.busAddress().toUtf8());

    SystemColorScheme without;
    without.start();
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(without.state(), SystemScheme::unknown);

    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.busAddress(), QStringLiteral("portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal;
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));

    SystemColorScheme scheme;
    int changes = 0;
    QObject::connect(&scheme, &SystemColorScheme::changed, [&] { ++changes; });
    scheme.start();
    ASSERT_TRUE(waitUntil([&] { return scheme.state() == SystemScheme::dark; }));
    EXPECT_EQ(portal.reads, 1);

    auto announce = [&](const QString& group, const QString& key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        portalBus.send(signal);
    };
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(waitUntil([&] { return scheme.state() == SystemScheme::light; }));
    // Other settings are not the colour scheme: the signals arrive in order, so by the time
    // the next change shows, these two have been read, and the count says they changed nothing.
    announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(waitUntil([&] { return scheme.state() == SystemScheme::unknown; }));
    EXPECT_EQ(changes, 3);
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

}  // namespace

#include "system_color_scheme_test.moc"
