#pragma once
// What the vault repository's files share: its sentences, and the helpers that open items,
// run work on the pool and keep the items that do not open. Only the repository's own files
// include it.
#include "core/vault/vault_repository.h"

#include "core/crypto/base64.h"
#include "core/crypto/sealed_text.h"
#include "core/crypto/vault_crypto.h"

#include <QDebug>
#include <QDir>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <unordered_map>

namespace halvo::vault_internal {

inline const QString kLocked = QString::fromUtf8("The vault is locked.");
inline const QString kNoAccount = QString::fromUtf8("No account on this device.");
inline const QString kNoQuickUnlock = QString::fromUtf8("Quick unlock is not set up on this device.");
inline const QString kNotUtf8 = QString::fromUtf8(
    "Some of this item's text is not valid UTF-8, so it was not saved. Correct the text and save again.");
inline const QString kPasswordChangeDoc = QStringLiteral("password_change");
inline const QString kNotChanged = QString::fromUtf8(
    "The server did not take the new master password. The current one still opens the vault.");
inline const QString kChangeUnknown = QString::fromUtf8(
    "Halvo could not find out whether the server took the new master password. Either password opens "
    "the vault on this device until the next sync finds out.");
inline const QString kKeyringWaiting =
    QString::fromUtf8("Sync waits for the system keyring, which keeps the sign-in, to answer.");

inline Json passwordChangeDoc(const std::optional<AccountInfo>& record) {
    if (!record) return Json::object();
    return Json{{"account", record->toJson()}};
}

// A refusal the server answered for certain: it did nothing.
inline bool refusedForCertain(const ApiException& e) {
    return e.status() >= 400 && e.status() <= 499;
}

inline std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

inline std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

inline std::shared_ptr<const VaultPayload> emptySnippet() {
    static const auto empty = std::make_shared<const SnippetPayload>();
    return empty;
}

inline std::string_view asText(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Opens a sealed payload; CryptoFailure or FormatError when it cannot be opened or read.
inline std::shared_ptr<const VaultPayload> openPayload(const std::string& sealed, const std::string& id,
                                                       const SecretBytes& key) {
    const SecretBytes plain = VaultCrypto::_open(id, sealed, key, VaultCrypto::itemDamagedMessage);
    const Json object = Json::parse(asText(plain), nullptr, false);
    if (!object.is_object()) throw CryptoFailure(VaultCrypto::notAnObjectMessage);
    return VaultPayload::fromJson(object);
}

inline std::shared_ptr<const SealedPayload> sealedAs(std::shared_ptr<const VaultPayload> payload,
                                                     std::string text) {
    return std::make_shared<const SealedPayload>(SealedPayload{std::move(payload), std::move(text)});
}

// Runs `work(i)` for every i below `count`, in slices spread over the pool's threads (the
// calling thread takes its share); a small count runs here.
inline constexpr std::size_t kSlice = 256;

inline void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count <= kSlice) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < count; start += kSlice) starts.push_back(start);
    QtConcurrent::blockingMap(starts, [&](std::size_t start) {
        const std::size_t end = std::min(count, start + kSlice);
        for (std::size_t i = start; i < end; ++i) work(i);
    });
}

// A payload opened ahead of the code that uses it, or what opening it threw.
struct OpenedPayload {
    std::shared_ptr<const VaultPayload> payload;
    std::exception_ptr failure;
};

inline QString reasonOf(const std::exception& e) {
    if (auto* failure = dynamic_cast<const Failure*>(&e)) return failure->message();
    return QString::fromUtf8(e.what());
}

inline std::function<std::optional<QString>()> messageOf(QString message) {
    return [message] { return std::optional<QString>(message); };
}

// The server may normalise the letter case of an address; nothing else about it.
inline bool sameEmail(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).trimmed().compare(QString::fromStdString(b).trimmed(),
                                                       Qt::CaseInsensitive) == 0;
}

// What the user reads of a document that could not be read and was kept aside.
inline QString setAsideSentence(const SetAsideDocument& kept) {
    const QString where = QDir::toNativeSeparators(kept.keptAs);
    if (kept.document == QLatin1String("vault.json"))
        return QStringLiteral(
                   "Halvo could not read the vault stored on this device, so it kept that file as "
                   "%1. Items that had synced come back from the server; changes that had not "
                   "synced yet are only in that file.")
            .arg(where);
    if (kept.document == QLatin1String("account.json"))
        return QStringLiteral(
                   "Halvo could not read the account stored on this device, so it kept that file as "
                   "%1. Sign in again to go on.")
            .arg(where);
    if (kept.document == QLatin1String("settings.json"))
        return QStringLiteral(
                   "Halvo could not read its settings on this device, so it kept that file as %1 and "
                   "uses the default settings.")
            .arg(where);
    return QStringLiteral("Halvo could not read %1 on this device, so it kept that file as %2.")
        .arg(kept.document, where);
}

inline bool holds(const std::vector<SetAsideDocument>& kept, const char* document) {
    return std::any_of(kept.begin(), kept.end(), [document](const SetAsideDocument& k) {
        return k.document == QLatin1String(document);
    });
}

inline QString platformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// The kept items that do not open, by id, with their count and stored size; removal only
// marks, so that a whole page merges in linear time.
class UnreadableSet {
  public:
    explicit UnreadableSet(std::vector<StoredItem>& items)
        : _items(items), _alive(items.size(), true), _sizes(items.size(), 0) {
        for (std::size_t i = 0; i < _items.size(); ++i) {
            _sizes[i] = storedChars(_items[i]);
            _chars += _sizes[i];
            if (!_items[i].id.empty()) _index[_items[i].id] = i;
        }
        _count = _items.size();
    }
    ~UnreadableSet() {
        if (_refused > 0) {
            qDebug().noquote() << QStringLiteral(
                                      "Not keeping %1 items unopened: too large or too many to keep")
                                      .arg(_refused);
        }
    }
    const StoredItem* find(const std::string& id) const {
        auto it = _index.find(id);
        return it == _index.end() ? nullptr : &_items[it->second];
    }
    void drop(const std::string& id) {
        if (id.empty()) return;
        auto it = _index.find(id);
        if (it == _index.end()) return;
        _alive[it->second] = false;
        _chars -= _sizes[it->second];
        --_count;
        _index.erase(it);
    }
    // Not kept when past the bounds.
    void keep(StoredItem item) {
        drop(item.id);
        if (_count >= kMaxUnreadableItems || item.ciphertext.size() > kMaxUnreadableItemChars) {
            ++_refused;
            return;
        }
        const std::size_t size = storedChars(item);
        if (_chars + size > kMaxUnreadableChars) {
            ++_refused;
            return;
        }
        _chars += size;
        ++_count;
        if (!item.id.empty()) _index[item.id] = _items.size();
        _items.push_back(std::move(item));
        _alive.push_back(true);
        _sizes.push_back(size);
    }
    void compact() {
        std::size_t out = 0;
        for (std::size_t i = 0; i < _items.size(); ++i) {
            if (!_alive[i]) continue;
            if (out != i) _items[out] = std::move(_items[i]);
            ++out;
        }
        _items.resize(out);
    }

  private:
    std::vector<StoredItem>& _items;
    std::vector<bool> _alive;
    std::vector<std::size_t> _sizes;
    std::unordered_map<std::string, std::size_t> _index;
    std::size_t _chars = 0;
    std::size_t _count = 0;
    std::size_t _refused = 0;
};

inline bool openFailure(const std::exception& e) {
    return dynamic_cast<const CryptoFailure*>(&e) || dynamic_cast<const FormatError*>(&e);
}

// Drops a large value's last reference on a pool thread rather than on the event loop.
inline void releaseAway(std::shared_ptr<const void> held) {
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace halvo::vault_internal
