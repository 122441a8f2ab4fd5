#pragma once
// What the vault repository publishes: an immutable value replaced on every change.
#include "core/errors/failure.h"
#include "core/storage/account_info.h"
#include "models/vault_payload.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

enum class VaultStatus { starting, signedOut, locked, unlocked };

// The repository's failure: one finished sentence for the user.
class VaultError : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
};

inline const QString kDefaultServerUrl = QStringLiteral("https://sync.halvo.app");

struct VaultStateChanges;

// The items of a state. Shared and never changed in place, so that a new state (one per
// change) and the work handed to other threads take no copy of a large vault, and a large
// list that is no longer used is freed away from the event loop.
class ItemList {
  public:
    ItemList();
    ItemList(std::vector<VaultItem> items);  // NOLINT: a list converts as it is
    ItemList(std::initializer_list<VaultItem> items) : ItemList(std::vector<VaultItem>(items)) {}

    operator const std::vector<VaultItem>&() const { return *_items; }  // NOLINT
    const std::vector<VaultItem>& vector() const { return *_items; }
    std::shared_ptr<const std::vector<VaultItem>> shared() const { return _items; }

    std::vector<VaultItem>::const_iterator begin() const { return _items->begin(); }
    std::vector<VaultItem>::const_iterator end() const { return _items->end(); }
    std::size_t size() const { return _items->size(); }
    bool empty() const { return _items->empty(); }
    const VaultItem& operator[](std::size_t i) const { return (*_items)[i]; }
    const VaultItem& front() const { return _items->front(); }
    const VaultItem& back() const { return _items->back(); }

  private:
    std::shared_ptr<const std::vector<VaultItem>> _items;
};

struct VaultState {
    VaultStatus status = VaultStatus::starting;
    std::optional<AccountInfo> account;
    ItemList items;
    std::int64_t revision = 0;
    bool syncing = false;
    bool offline = false;
    std::optional<QDateTime> lastSyncAt;
    std::optional<QString> syncMessage;
    QString serverUrl = kDefaultServerUrl;
    bool quickUnlockAvailable = false;
    bool quickUnlockEnabled = false;
    bool keychainAvailable = true;
    // Something the device found and dealt with on its own that the user should read (a
    // damaged document kept aside): shown until dismissed.
    std::optional<QString> notice;

    VaultState copyWith(VaultStateChanges changes) const;

    // Items that are not deleted, in state order.
    std::vector<VaultItem> live() const;
    std::vector<VaultItem> ofKind(VaultItemKind kind) const;
    // The first item with that id, tombstones included.
    const VaultItem* byId(const std::string& id) const;
    int pendingCount() const;
};

// Arguments of copyWith: a member left empty keeps the old value. syncMessage is a function so
// that clearing it (a function returning nothing) differs from keeping it (no function).
struct VaultStateChanges {
    std::optional<VaultStatus> status;
    std::optional<AccountInfo> account;
    std::optional<std::vector<VaultItem>> items;
    std::optional<std::int64_t> revision;
    std::optional<bool> syncing;
    std::optional<bool> offline;
    std::optional<QDateTime> lastSyncAt;
    std::function<std::optional<QString>()> syncMessage;
    std::optional<QString> serverUrl;
    std::optional<bool> quickUnlockAvailable;
    std::optional<bool> quickUnlockEnabled;
    std::optional<bool> keychainAvailable;
    std::function<std::optional<QString>()> notice;  // as syncMessage
};

inline std::function<std::optional<QString>()> clearMessage() {
    return [] { return std::optional<QString>(); };
}

}  // namespace halvo
