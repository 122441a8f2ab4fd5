/*
 * Builds the values the vault repository publishes. An ItemList holds one shared, immutable
 * vector, so copying a state copies a pointer, not the items; every empty list shares one static
 * vector. copyWith starts from a copy and replaces only the members the changes carry, and the
 * queries scan the items in order.
 */
#include "core/vault/vault_state.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>

namespace halvo {

namespace {

// Freeing this many items takes the event loop several milliseconds.
constexpr std::size_t kFreeAwayFrom = 4096;

// Deleter for a non-empty list: under 4096 items, or with no QCoreApplication, it deletes here;
// otherwise the global pool deletes it.
void release(const std::vector<VaultItem>* items) {
    if (items->size() < kFreeAwayFrom || !QCoreApplication::instance()) {
        delete items;
        return;
    }
    QThreadPool::globalInstance()->start([items] { delete items; });
}

const std::shared_ptr<const std::vector<VaultItem>>& noItems() {
    static const auto empty = std::make_shared<const std::vector<VaultItem>>();
    return empty;
}

}  // namespace

ItemList::ItemList() : _items(noItems()) {}

// An empty vector takes the shared empty list, so release only ever sees non-empty vectors.
ItemList::ItemList(std::vector<VaultItem> items)
    : _items(items.empty() ? noItems()
                           : std::shared_ptr<const std::vector<VaultItem>>(
                                 new std::vector<VaultItem>(std::move(items)), &release)) {}

VaultState VaultState::copyWith(VaultStateChanges c) const {
    VaultState next = *this;
    if (c.status) next.status = *c.status;
    if (c.account) next.account = std::move(c.account);
    // New items become a new shared vector; the old one is freed when its last state goes.
    if (c.items) next.items = ItemList(std::move(*c.items));
    if (c.revision) next.revision = *c.revision;
    if (c.syncing) next.syncing = *c.syncing;
    if (c.offline) next.offline = *c.offline;
    if (c.lastSyncAt) next.lastSyncAt = std::move(c.lastSyncAt);
    // Calling the function gives the new value; one returning nothing clears the message.
    if (c.syncMessage) next.syncMessage = c.syncMessage();
    if (c.serverUrl) next.serverUrl = std::move(*c.serverUrl);
    if (c.quickUnlockAvailable) next.quickUnlockAvailable = *c.quickUnlockAvailable;
    if (c.quickUnlockEnabled) next.quickUnlockEnabled = *c.quickUnlockEnabled;
    if (c.keychainAvailable) next.keychainAvailable = *c.keychainAvailable;
    if (c.notice) next.notice = c.notice();
    return next;
}

std::vector<VaultItem> VaultState::live() const {
    std::vector<VaultItem> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out),
                 [](const VaultItem& i) { return !i.deleted; });
    return out;
}

std::vector<VaultItem> VaultState::ofKind(VaultItemKind kind) const {
    std::vector<VaultItem> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out),
                 [kind](const VaultItem& i) { return !i.deleted && i.kind() == kind; });
    return out;
}

// Linear scan, so O(n) per call; the pointer stays valid while this state's list lives.
const VaultItem* VaultState::byId(const std::string& id) const {
    auto it = std::find_if(items.begin(), items.end(), [&](const VaultItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

int VaultState::pendingCount() const {
    return int(std::count_if(items.begin(), items.end(), [](const VaultItem& i) { return i.pendingPush; }));
}

}  // namespace halvo
