#pragma once
// What the settings page acts on: the signed-in devices, quick unlock, lock and sign-out.
#include "core/api/api_client.h"
#include "core/vault/vault_repository.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace halvo {

enum class DeviceIconKind { phone, computer, generic };

struct DeviceRow {
    QString title;
    QString subtitle;
    DeviceIconKind icon = DeviceIconKind::generic;
    bool current = false;
};

// The row of one signed-in device; the last-seen time in local time.
DeviceRow deviceRow(const ServerSession& session);
// "Mar 5, 2024 3:07 PM": en-US, whatever the system language.
QString usDateTime(const QDateTime& local);
// "12 stored, 2 waiting to sync".
QString itemsLine(const VaultState& state);
// The sign-out question's sentence when changes would be lost, and its confirm label.
QString unsyncedLossSentence(int unsynced);
inline const QString kSignOutAndLose = QStringLiteral("Sign out and lose them");

class SettingsController : public QObject {
    Q_OBJECT
  public:
    enum class DevicesPhase { loading, failed, loaded };
    struct Devices {
        DevicesPhase phase = DevicesPhase::loading;
        std::vector<ServerSession> sessions;  // what was last loaded; kept while reloading
        QString failure;
        bool reloading = false;
    };

    explicit SettingsController(VaultRepository& vault, QObject* parent = nullptr);

    const Devices& devices() const { return _devices; }
    bool signingOut() const { return _signingOut; }
    // Whether the busy sign-out waits for a sync rather than for the sign-out itself.
    bool syncingFirst() const { return _syncingFirst; }

    // Fetches the device list; a reload keeps what is shown until the answer arrives.
    void reloadDevices();
    // Signs another device out, then reloads; a failure is reported, the list stays.
    void revokeDevice(std::string id);
    void setQuickUnlock(bool on);
    void lock();
    // Syncs first so that nothing waiting is lost unasked; tells how many items still wait.
    void prepareSignOut();
    void signOut();

  Q_SIGNALS:
    void changed();
    // A sentence for a danger snack.
    void failed(const QString& sentence);
    // After prepareSignOut: the items that would be lost by signing out now.
    void signOutReady(int unsynced);

  private:
    QCoro::Task<void> _revoke(std::string id);
    void _emit() { Q_EMIT changed(); }

    VaultRepository& _vault;
    Devices _devices;
    std::uint64_t _loads = 0;
    bool _signingOut = false;
    bool _syncingFirst = false;
};

}  // namespace halvo
