#pragma once
// The three small secrets kept in the platform's protected storage (the Secret Service
// on Linux, Windows' own store on Windows). There is never a clear-text fallback: when
// no keychain answers, reads give nothing, writes give false and `available` turns false.
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace halvo {

class SecureStore {
  public:
    static inline const QString tokensKey = QStringLiteral("halvo.tokens");
    static inline const QString deviceIdKey = QStringLiteral("halvo.device_id");
    static inline const QString quickUnlockKeyKey = QStringLiteral("halvo.quick_unlock_key");

    // How long one request waits for a keyring that does not answer (a hung Secret
    // Service) before it counts as failed.
    static constexpr std::chrono::milliseconds defaultWaitLimit{15'000};

    explicit SecureStore(QString service = QStringLiteral("Halvo"),
                         std::chrono::milliseconds waitLimit = defaultWaitLimit);

    // Whether a request is waiting for the keyring, or one that ran out of time is still
    // unanswered (later requests then fail at once rather than wait again).
    bool waiting() const { return _waits->inFlight > 0 || _waits->stuck > 0; }

    struct Waits {
        int inFlight = 0;
        int stuck = 0;
    };

    // Loads the keyring's client library and opens its session with the keyring on a pool
    // thread, so that the first read (at start-up, before the first page) waits for neither.
    static void loadClientEarly();

    // Whether the last read or write reached the protected storage.
    bool available() const { return _available; }

    // Nothing when the key is absent or the storage fails.
    QCoro::Task<std::optional<std::string>> read(QString key);
    QCoro::Task<bool> write(QString key, std::string value);
    // Never fails; an absent key is fine.
    QCoro::Task<void> remove(QString key);

    QCoro::Task<std::optional<std::string>> readTokens() { return read(tokensKey); }
    QCoro::Task<bool> writeTokens(std::string json) { return write(tokensKey, std::move(json)); }
    QCoro::Task<void> clearTokens() { return remove(tokensKey); }
    QCoro::Task<std::optional<std::string>> readDeviceId() { return read(deviceIdKey); }
    QCoro::Task<bool> writeDeviceId(std::string id) { return write(deviceIdKey, std::move(id)); }
    QCoro::Task<std::optional<std::string>> readQuickUnlockKey() { return read(quickUnlockKeyKey); }
    QCoro::Task<bool> writeQuickUnlockKey(std::string base64) {
        return write(quickUnlockKeyKey, std::move(base64));
    }
    QCoro::Task<void> clearQuickUnlockKey() { return remove(quickUnlockKeyKey); }
    // The tokens, then the quick-unlock key; the device id stays.
    QCoro::Task<void> clearAll();

  private:
    QString _service;
    std::chrono::milliseconds _waitLimit;
    std::shared_ptr<Waits> _waits = std::make_shared<Waits>();
    bool _available = true;
};

}  // namespace halvo
