/*
 * Holds what the settings page shows and acts on: the device list, quick unlock, lock and sign-out
 * progress. Every state change is announced through changed(), and operation failures through
 * failed(). Device loads carry a run number so that only the newest answer is applied. Sign-out
 * takes two steps: prepareSignOut syncs any pending changes and reports how many still wait
 * through signOutReady, and the page then calls signOut.
 */
#include "features/settings/settings_controller.h"

#include "core/errors/error_recorder.h"
#include "core/errors/user_message.h"
#include "features/common/action.h"

#include <QLocale>
#include <QPointer>

namespace halvo {

// A fixed en-US locale keeps month names and the AM/PM marker the same on every system.
QString usDateTime(const QDateTime& local) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local, QStringLiteral("MMM d, yyyy h:mm AP"));
}

// lastSeenAt is read as milliseconds since the epoch. Platform names match exactly and by case, so
// "android" gets the phone icon, while "Android" or any unknown platform keeps the generic one.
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

// Only exactly 1 takes the singular; 0 reads "0 changes have".
QString unsyncedLossSentence(int unsynced) {
    return QString::number(unsynced) +
           (unsynced == 1 ? QStringLiteral(" change has") : QStringLiteral(" changes have")) +
           QStringLiteral(
               " not reached the sync server yet and will be lost. The offline copy is removed from "
               "this device.");
}

SettingsController::SettingsController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

// Example: reloads A and B start with runs 1 and 2; A's answer arrives with run 1, _loads is 2,
// and it is dropped. A loaded list stays visible with reloading set, and a failed list goes back
// to loading.
void SettingsController::reloadDevices() {
    const std::uint64_t run = ++_loads;
    if (_devices.phase == DevicesPhase::loaded)
        _devices.reloading = true;
    else
        _devices.phase = DevicesPhase::loading;
    _emit();
    startAction(this, _vault.api()->listSessions(),
                [this, run](ActionOutcome<std::vector<ServerSession>> end) {
                    if (run != _loads) return;  // a later reload owns the list
                    _devices.reloading = false;
                    // A failure keeps any earlier sessions in place; only phase and message
                    // change.
                    if (end.failure) {
                        _devices.phase = DevicesPhase::failed;
                        _devices.failure = *end.failure;
                    } else {
                        _devices.phase = DevicesPhase::loaded;
                        _devices.sessions = std::move(*end.value);
                        _devices.failure.clear();
                    }
                    _emit();
                });
}

void SettingsController::revokeDevice(std::string id) {
    launch(this, _revoke(std::move(id)));
}

// The QPointer tells whether the controller still exists after the await; the error is recorded
// either way, but the signal and the reload only run while it does.
QCoro::Task<void> SettingsController::_revoke(std::string id) {
    QPointer<SettingsController> self(this);
    std::exception_ptr error;
    try {
        auto revoking = _vault.api()->revokeSession(std::move(id));
        co_await revoking;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        recordError(error, {});
        if (self) Q_EMIT self->failed(userMessageFor(error));
    } else if (self) {
        reloadDevices();
    }
}

void SettingsController::setQuickUnlock(bool on) {
    startAction(this, _vault.setQuickUnlock(on), [this](ActionOutcome<> end) {
        if (end.failure) Q_EMIT failed(*end.failure);
        _emit();  // the switch shows the vault's value again
    });
}

void SettingsController::lock() {
    _vault.lock();
}

void SettingsController::prepareSignOut() {
    // A second call while a sign-out step runs is ignored.
    if (_signingOut) return;
    _signingOut = true;
    _syncingFirst = true;
    _emit();
    // Offline or refused, the sync leaves what still waits to be counted.
    ActionThen<void> ready = [this](ActionOutcome<>) {
        _signingOut = false;
        _syncingFirst = false;
        _emit();
        Q_EMIT signOutReady(_vault.state().pendingCount());
    };
    // With nothing pending the answer comes at once, inside this call; either way the count is
    // read after the sync, whatever its outcome.
    if (_vault.state().pendingCount() > 0)
        startAction(this, _vault.sync(), std::move(ready));
    else
        ready({});
}

// Only the sign-out is awaited here, so _syncingFirst stays false and the busy state reads as
// signing out.
void SettingsController::signOut() {
    if (_signingOut) return;
    _signingOut = true;
    _emit();
    // Signing out takes the shell, and this page with it, away.
    startAction(this, _vault.signOut(), [this](ActionOutcome<> end) {
        _signingOut = false;
        if (end.failure) Q_EMIT failed(*end.failure);
        _emit();
    });
}

}  // namespace halvo
