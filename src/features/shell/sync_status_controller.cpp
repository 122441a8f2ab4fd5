/*
 * Turns the vault's state into the sidebar's sync line, and runs the manual sync with its timed
 * offline notice. The controller listens to the vault's changed signal and re-emits its own
 * changed signal. It clears the notice once the vault is neither offline nor syncing. syncNow
 * starts a vault sync; when that sync ends offline, it shows the notice and starts a one-shot
 * timer through the injected NoticeTimer. The cancel function kept in _cancel is the only handle
 * on that timer, so every path that restarts the timer or tears the controller down goes through
 * _cancelTimer first.
 */
#include "features/shell/sync_status_controller.h"

#include "features/common/action.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

namespace halvo {

// The checks run in priority order: syncing wins over offline, offline over a sync message, and a
// message over a missing keyring. Only then does the line say Synced. For example, a vault that is
// both offline and syncing shows Syncing.
SyncLine syncLineFor(const VaultState& state) {
    if (state.syncing) return {SyncLineKind::syncing, QStringLiteral("Syncing"), {}};
    if (state.offline) {
        const int waiting = state.pendingCount();
        // Adds the "s" only when the count is not 1: one change gives "1 change waiting" and three
        // give "3 changes waiting".
        const QString detail = waiting == 0 ? QStringLiteral("Vault available on this device")
                                            : QStringLiteral("%1 change%2 waiting")
                                                  .arg(waiting)
                                                  .arg(waiting == 1 ? QString() : QStringLiteral("s"));
        return {SyncLineKind::offline, QStringLiteral("Offline"), detail};
    }
    if (state.syncMessage) return {SyncLineKind::paused, QStringLiteral("Sync paused"), *state.syncMessage};
    // Without a keyring the sign-in lives only in memory: the next start cannot sync.
    if (!state.keychainAvailable)
        return {SyncLineKind::paused, QStringLiteral("Sync paused"), kNoKeyringSentence};
    QString detail;
    // With no last sync time, the Synced line has an empty detail, so accessibleText announces the
    // label alone.
    if (state.lastSyncAt) {
        // A fixed US English locale keeps the 12-hour form whatever the system locale is; for
        // example, 14:05 local time becomes "2:05 PM".
        detail = QLocale(QLocale::English, QLocale::UnitedStates)
                     .toString(state.lastSyncAt->toLocalTime().time(), QStringLiteral("h:mm AP"));
    }
    return {SyncLineKind::synced, QStringLiteral("Synced"), detail};
}

QString offlineNoticeMessage(int pending) {
    const QString ending =
        QStringLiteral(" saved on this device. Sync resumes on its own once the servers are back.");
    // Zero gets a sentence of its own instead of the shared ending. A count of 1 gives the
    // singular, and other counts such as 4 give "Your 4 changes are" followed by the ending.
    if (pending == 0)
        return QStringLiteral(
            "Everything is saved on this device. Sync resumes on its own once the servers are back.");
    if (pending == 1) return QStringLiteral("Your change is") + ending;
    return QStringLiteral("Your %1 changes are").arg(pending) + ending;
}

NoticeTimer qtNoticeTimer(QObject* context) {
    return [context](std::chrono::milliseconds after, std::function<void()> fire) -> std::function<void()> {
        // Each call makes its own timer parented to context, so the timer is destroyed with
        // context if it has neither fired nor been cancelled.
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        // The timer schedules its own deletion when it fires. The QPointer guard below then turns
        // a later cancel into a no-op once the timer is gone.
        QObject::connect(timer, &QTimer::timeout, context, [timer, fire] {
            timer->deleteLater();
            fire();
        });
        timer->start(after);
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (!guard) return;
            guard->stop();
            guard->deleteLater();
        };
    };
}

SyncStatusController::SyncStatusController(VaultRepository& vault, NoticeTimer timer, QObject* parent)
    : QObject(parent), _vault(vault), _timer(timer ? std::move(timer) : qtNoticeTimer(this)) {
    connect(&_vault, &VaultRepository::changed, this, &SyncStatusController::_onVaultChanged);
}

SyncStatusController::~SyncStatusController() {
    // Cancelling here keeps a pending timer from firing into a destroyed controller.
    _cancelTimer();
}

void SyncStatusController::_onVaultChanged() {
    // A later successful sync, automatic or not, takes the notice away early.
    const VaultState& state = _vault.state();
    // This path only ever clears the notice; opening it is left to syncNow alone.
    if (_noticeShown && !state.offline && !state.syncing) _noticeShown = false;
    Q_EMIT changed();
}

void SyncStatusController::_cancelTimer() {
    if (_cancel) {
        // Moving the function out and clearing _cancel before the call leaves no stale handle
        // behind if the call leads back into this controller.
        auto cancel = std::move(_cancel);
        _cancel = nullptr;
        cancel();
    }
}

void SyncStatusController::syncNow() {
    // Ignored while a sync is already running.
    if (!canSync()) return;
    // The sync does not fail: it tells how it went through the vault's state.
    startAction(this, _vault.sync(), [this](ActionOutcome<>) {
        // Runs whatever the outcome holds and reads offline from the vault's state. A second
        // manual sync that ends offline restarts the full kNoticeDuration, because the old timer
        // is cancelled first.
        const bool offline = _vault.state().offline;
        _noticeShown = offline;
        _cancelTimer();
        if (offline) _startNoticeTimer();
        Q_EMIT changed();
    });
}

void SyncStatusController::_startNoticeTimer() {
    // The QPointer lets the callback find out whether the controller was destroyed before the
    // timer fired.
    QPointer<SyncStatusController> self(this);
    _cancel = _timer(kNoticeDuration, [self] {
        if (!self) return;
        // Clearing _cancel first means a timer that has already fired is never cancelled again
        // later.
        self->_cancel = nullptr;
        self->_noticeShown = false;
        Q_EMIT self->changed();
    });
}

void SyncStatusController::dismissNotice() {
    // Emits only on a real change, so repeated dismissals stay silent.
    if (!_noticeShown) return;
    _noticeShown = false;
    Q_EMIT changed();
}

}  // namespace halvo
