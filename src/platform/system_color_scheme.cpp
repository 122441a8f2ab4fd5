/*
 * Tracks the desktop's light or dark preference and emits changed whenever the stored value
 * actually changes. On Windows, start reads the registry value once. Elsewhere it subscribes to
 * the portal's SettingChanged signal and sends an asynchronous Read. Both portal paths unwrap the
 * value and map it through fromPortalValue into _set.
 */
#include "platform/system_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#if defined(Q_OS_WIN)
#include <QSettings>
#endif

namespace halvo {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Read wraps the value in one more variant than SettingChanged does.
uint unwrap(QVariant value) {
    // Strips however many QDBusVariant layers there are, so the Read reply and the SettingChanged
    // value end up the same shape.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A non-numeric value becomes 0, which fromPortalValue maps to unknown.
    return ok ? number : 0;
}

}  // namespace

const Provider<SystemColorScheme> systemColorSchemeProvider{
    [](ProviderContainer&) { return std::make_unique<SystemColorScheme>(); }};

SystemColorScheme::SystemColorScheme(QObject* parent) : Notifier(parent) {}

SystemScheme SystemColorScheme::fromPortalValue(uint value) {
    if (value == 1) return SystemScheme::dark;
    if (value == 2) return SystemScheme::light;
    return SystemScheme::unknown;
}

void SystemColorScheme::start() {
    // A second call returns here, so the signal is never connected twice.
    if (_started) return;
    _started = true;
#if defined(Q_OS_WIN)
    QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // A value of 0 means dark, and any other number means light. A missing value leaves the scheme
    // unknown.
    if (light.isValid()) _set(light.toInt() == 0 ? SystemScheme::dark : SystemScheme::light);
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the scheme stays unknown and nothing is followed.
    if (!bus.isConnected()) return;
    // Subscribing before the Read goes out means a change made while the Read is in flight is
    // still seen.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_portalChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    QPointer<SystemColorScheme> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        // No portal, or one without the setting: the desktop states no preference.
        if (!self || reply.isError()) return;
        self->_set(fromPortalValue(unwrap(reply.value())));
    });
#endif
}

void SystemColorScheme::_portalChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // Other portal settings arrive on the same signal and are ignored here.
    if (group != kAppearance || key != kColorScheme) return;
    _set(fromPortalValue(unwrap(value.variant())));
}

void SystemColorScheme::_set(SystemScheme scheme) {
    // Repeated values do not emit, so listeners only hear real changes.
    if (scheme == _scheme) return;
    _scheme = scheme;
    Q_EMIT changed();
}

}  // namespace halvo
