#pragma once
// The sidebar's sync line: what it says for a vault state, "Sync now", and the offline
// notice that a manual sync ending offline shows for twelve seconds.
#include "core/vault/vault_repository.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace halvo {

enum class SyncLineKind { syncing, offline, paused, synced };

struct SyncLine {
    SyncLineKind kind;
    QString label;
    QString detail;  // empty: none

    // What assistive technology announces.
    QString accessibleText() const {
        return detail.isEmpty() ? label : label + QStringLiteral(". ") + detail;
    }
};

// Named for the reason sync cannot continue once Halvo closes.
inline const QString kNoKeyringSentence =
    QStringLiteral("No system keyring keeps the sign-in, so sync stops when Halvo closes.");

SyncLine syncLineFor(const VaultState& state);
QString offlineNoticeMessage(int pending);

// Starts a one-shot timer and returns what cancels it. Tests hand in their own clock.
using NoticeTimer = std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;
NoticeTimer qtNoticeTimer(QObject* context);

class SyncStatusController : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kNoticeDuration{12'000};

    SyncStatusController(VaultRepository& vault, NoticeTimer timer = {}, QObject* parent = nullptr);
    ~SyncStatusController() override;

    SyncLine line() const { return syncLineFor(_vault.state()); }
    bool noticeShown() const { return _noticeShown; }
    int pending() const { return _vault.state().pendingCount(); }
    bool canSync() const { return !_vault.state().syncing; }

    void syncNow();
    void dismissNotice();

  Q_SIGNALS:
    void changed();

  private:
    void _onVaultChanged();
    void _cancelTimer();
    void _startNoticeTimer();

    VaultRepository& _vault;
    NoticeTimer _timer;
    std::function<void()> _cancel;
    bool _noticeShown = false;
};

}  // namespace halvo
