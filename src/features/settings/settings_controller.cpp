#include "features/settings/settings_controller.h"

#include "core/errors/error_recorder.h"
#include "core/errors/user_message.h"

#include <QLocale>
#include <QPointer>

namespace halvo {

QString usDateTime(const QDateTime& local) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local, QStringLiteral("MMM d, yyyy h:mm AP"));
}

DeviceRow deviceRow(const ServerSession& session) {
    DeviceRow row;
    row.title = QString::fromStdString(session.deviceName);
    const QString platform = QString::fromStdString(session.platform);
    row.subtitle = platform + QStringLiteral("  \u00b7  last used ") +
                   usDateTime(QDateTime::fromMSecsSinceEpoch(session.lastSeenAt).toLocalTime());
    if (platform == QLatin1String("android") || platform == QLatin1String("ios"))
        row.icon = DeviceIconKind::phone;
    else if (platform == QLatin1String("macos") || platform == QLatin1String("windows") ||
             platform == QLatin1String("linux"))
        row.icon = DeviceIconKind::computer;
    row.current = session.current;
    return row;
}

QString itemsLine(const VaultState& state) {
    return QString::number(state.live().size()) + QStringLiteral(" stored, ") +
           QString::number(state.pendingCount()) + QStringLiteral(" waiting to sync");
}

QString unsyncedLossSentence(int unsynced) {
    return QString::number(unsynced) +
           (unsynced == 1 ? QStringLiteral(" change has") : QStringLiteral(" changes have")) +
           QStringLiteral(
               " not reached the sync server yet and will be lost. The offline copy is removed from "
               "this device.");
}

SettingsController::SettingsController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void SettingsController::reloadDevices() {
    const std::uint64_t run = ++_loads;
    if (_devices.phase == DevicesPhase::loaded)
        _devices.reloading = true;
    else
        _devices.phase = DevicesPhase::loading;
    _emit();
    launch(this, _load(run));
}

QCoro::Task<void> SettingsController::_load(std::uint64_t run) {
    QPointer<SettingsController> self(this);
    std::vector<ServerSession> sessions;
    std::optional<QString> failure;
    try {
        auto listing = _vault.api()->listSessions();
        sessions = co_await listing;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    if (run != _loads) co_return;  // a later reload owns the list
    _devices.reloading = false;
    if (failure) {
        _devices.phase = DevicesPhase::failed;
        _devices.failure = *failure;
    } else {
        _devices.phase = DevicesPhase::loaded;
        _devices.sessions = std::move(sessions);
        _devices.failure.clear();
    }
    _emit();
}

void SettingsController::revokeDevice(std::string id) {
    launch(this, _revoke(std::move(id)));
}

QCoro::Task<void> SettingsController::_revoke(std::string id) {
    QPointer<SettingsController> self(this);
    try {
        auto revoking = _vault.api()->revokeSession(std::move(id));
        co_await revoking;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        recordError(error, {});
        if (self) Q_EMIT self->failed(userMessageFor(error));
        co_return;
    }
    if (self) reloadDevices();
}

void SettingsController::setQuickUnlock(bool on) {
    launch(this, _quick(on));
}

QCoro::Task<void> SettingsController::_quick(bool on) {
    QPointer<SettingsController> self(this);
    try {
        auto setting = _vault.setQuickUnlock(on);
        co_await setting;
    } catch (...) {
        if (self) Q_EMIT self->failed(userMessageFor(std::current_exception()));
    }
    if (self) _emit();  // the switch shows the vault's value again
}

void SettingsController::lock() {
    _vault.lock();
}

void SettingsController::prepareSignOut() {
    if (_signingOut) return;
    _signingOut = true;
    _syncingFirst = true;
    _emit();
    launch(this, _prepare());
}

QCoro::Task<void> SettingsController::_prepare() {
    QPointer<SettingsController> self(this);
    if (_vault.state().pendingCount() > 0) {
        try {
            auto syncing = _vault.sync();
            co_await syncing;
        } catch (...) {
            // Offline or refused: what still waits is counted below.
        }
    }
    if (!self) co_return;
    _signingOut = false;
    _syncingFirst = false;
    _emit();
    Q_EMIT signOutReady(_vault.state().pendingCount());
}

void SettingsController::signOut() {
    if (_signingOut) return;
    _signingOut = true;
    _emit();
    launch(this, _signOut());
}

QCoro::Task<void> SettingsController::_signOut() {
    // Signing out takes the shell, and this page with it, away.
    QPointer<SettingsController> self(this);
    try {
        auto leaving = _vault.signOut();
        co_await leaving;
    } catch (...) {
        if (!self) co_return;
        _signingOut = false;
        Q_EMIT failed(userMessageFor(std::current_exception()));
        _emit();
        co_return;
    }
    if (!self) co_return;
    _signingOut = false;
    _emit();
}

}  // namespace halvo
