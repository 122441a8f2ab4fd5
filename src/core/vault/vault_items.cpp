// Saving and deleting items: the edits to the list, the write of vault.json from the items'
// ciphertexts, and backups.
#include "core/vault/vault_repository.h"

#include "core/vault/vault_repository_internal.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <map>
#include <unordered_set>

namespace halvo {

using namespace vault_internal;

namespace {

// The vault.json list of a state: its items, sealed afresh unless `extra` holds their
// sealed text, then the items kept unopened.
struct PersistJob {
    std::shared_ptr<const std::vector<VaultItem>> items;
    std::shared_ptr<const std::vector<StoredItem>> unreadable;
    SecretBytes key;
    std::map<std::string, std::string> extra;
};

// An item keeps the ciphertext it was read, fetched or saved with; only one without (a
// restored backup's, say) is sealed here.
std::function<void(StoredItemsText&)> persistProducer(std::shared_ptr<PersistJob> job) {
    return [job](StoredItemsText& text) {
        std::string fresh;
        for (const VaultItem& item : *job->items) {
            std::string_view ciphertext;
            if (auto it = job->extra.find(item.id); it != job->extra.end()) {
                ciphertext = it->second;
            } else if (item.deleted) {
            } else if (const std::string* sealed = item.sealedText()) {
                ciphertext = *sealed;
            } else {
                fresh = VaultCrypto::_seal(item.id, job->key, item.payload->toJson().dump());
                ciphertext = fresh;
            }
            text.add(item.id, ciphertext, item.rev, item.deleted, item.createdAt, item.updatedAt,
                     item.pendingPush);
        }
        for (const StoredItem& kept : *job->unreadable) text.add(kept);
        job->key.clear();
        job->items.reset();
    };
}

// From this many items on, a list is copied and edited away from the event loop: a copy of
// 100,000 items takes it tens of milliseconds.
constexpr std::size_t kEditAwayFrom = 4096;

std::shared_ptr<std::vector<VaultItem>> editedCopy(std::shared_ptr<const std::vector<VaultItem>> from,
                                                   std::function<void(std::vector<VaultItem>&)> edit) {
    auto items = std::make_shared<std::vector<VaultItem>>(*from);
    from.reset();
    edit(*items);
    return items;
}

// Where an edit found the item it changed, and the item as it was.
struct Placed {
    std::optional<VaultItem> before;
    std::size_t position = 0;
};

// Puts `item` at the end of the list in place of the item of its id, whose revision and
// creation time it keeps.
std::function<std::function<void(std::vector<VaultItem>&)>()> placing(VaultItem item,
                                                                      std::shared_ptr<Placed> placed) {
    return [item = std::move(item), placed] {
        return [item, placed](std::vector<VaultItem>& items) {
            *placed = {};
            VaultItem next = item;
            placed->position = items.size();
            auto it =
                std::find_if(items.begin(), items.end(), [&](const VaultItem& i) { return i.id == item.id; });
            if (it != items.end()) {
                next.rev = it->rev;
                next.createdAt = it->createdAt;
                placed->position = std::size_t(it - items.begin());
                placed->before = std::move(*it);
                items.erase(it);
            }
            items.push_back(std::move(next));
        };
    };
}

// Puts each of `fresh` at the end of the list as `placing` does, one after the other; each
// item's place is where that placing in turn finds it, so that taking them back last to first
// restores the list.
std::function<std::function<void(std::vector<VaultItem>&)>()> placingAll(
    std::vector<VaultItem> fresh, std::shared_ptr<std::vector<Placed>> placed) {
    return [fresh = std::move(fresh), placed] {
        return [fresh, placed](std::vector<VaultItem>& items) {
            placed->assign(fresh.size(), Placed{});
            std::unordered_map<std::string, std::size_t> wanted;
            for (std::size_t i = 0; i < fresh.size(); ++i) wanted.emplace(fresh[i].id, i);
            std::vector<VaultItem> next = fresh;
            std::vector<std::pair<std::size_t, std::size_t>> found;  // (batch index, list index)
            std::vector<VaultItem> kept;
            kept.reserve(items.size() + fresh.size());
            for (std::size_t at = 0; at < items.size(); ++at) {
                auto it = wanted.find(items[at].id);
                if (it == wanted.end()) {
                    kept.push_back(std::move(items[at]));
                    continue;
                }
                VaultItem& item = next[it->second];
                item.rev = items[at].rev;
                item.createdAt = items[at].createdAt;
                (*placed)[it->second].before = std::move(items[at]);
                found.emplace_back(it->second, at);
            }
            for (const auto& [index, at] : found) {
                std::size_t earlier = 0;
                for (const auto& [other, otherAt] : found)
                    if (other < index && otherAt < at) ++earlier;
                (*placed)[index].position = at - earlier;
            }
            for (std::size_t i = 0; i < fresh.size(); ++i)
                if (!(*placed)[i].before) (*placed)[i].position = kept.size() + found.size() + i;
            for (VaultItem& item : next) kept.push_back(std::move(item));
            items = std::move(kept);
        };
    };
}

// Marks the item of `id` deleted at `at`, to be pushed.
std::function<std::function<void(std::vector<VaultItem>&)>()> deleting(std::string id, std::int64_t at,
                                                                       std::shared_ptr<Placed> placed) {
    return [id = std::move(id), at, placed] {
        return [id, at, placed](std::vector<VaultItem>& items) {
            *placed = {};
            auto it =
                std::find_if(items.begin(), items.end(), [&](const VaultItem& i) { return i.id == id; });
            if (it == items.end()) return;
            placed->before = *it;
            placed->position = std::size_t(it - items.begin());
            it->updatedAt = at;
            it->deleted = true;
            it->pendingPush = true;
        };
    };
}

}  // namespace

// --- items, push and sync ------------------------------------------------------------------

std::string VaultRepository::_sealItem(const VaultItem& item) const {
    std::string json;
    try {
        json = item.payload->toJson().dump();
    } catch (const Json::type_error&) {
        // The one thing the writer refuses: text that is not UTF-8 (a name pasted from a
        // file in another encoding). Nothing is saved, and the user can correct it.
        throw VaultError(kNotUtf8);
    }
    return VaultCrypto::_seal(item.id, _vaultKey, json);
}

void VaultRepository::_touch(const std::string& id) {
    _edits[id] = ++_editCounter;
    if (_merging) _changedDuringMerge.insert(id);
}

VaultRepository::Ticket VaultRepository::_ticket() const {
    return {_api ? _api->session() : 0, _keys};
}

bool VaultRepository::_current(const Ticket& ticket) const {
    return !_vaultKey.empty() && _api && _api->session() == ticket.session && _keys == ticket.keys;
}

QCoro::Task<std::string> VaultRepository::saveItem(std::shared_ptr<const VaultPayload> payload,
                                                   std::optional<std::string> id) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    const std::string itemId = id ? *id : newUuid();
    const std::int64_t now = nowMs();
    VaultItem item{itemId, std::move(payload), 0, now, now, false, true};
    std::string sealed = _sealItem(item);
    item.sealed = sealedAs(item.payload, sealed);
    auto placed = std::make_shared<Placed>();
    auto editing = _editedItems(placing(std::move(item), placed));
    std::optional<std::vector<VaultItem>> items = co_await editing;
    if (!items) throw VaultError(kLocked);
    Change change = _change(itemId, std::move(placed->before), placed->position);
    change.after = items->back();
    _dropUnreadable({itemId});
    _stage(change, std::move(*items));
    std::map<std::string, std::string> extra;
    extra.emplace(itemId, std::move(sealed));
    auto writing = _written({std::move(change)}, _persist(std::move(extra)));
    co_await writing;
    _pushInBackground();
    co_return itemId;
}

QCoro::Task<std::vector<std::string>> VaultRepository::saveItems(std::vector<ItemToSave> toSave) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    if (toSave.empty()) co_return std::vector<std::string>();
    const std::int64_t now = nowMs();
    std::vector<std::string> ids;
    std::vector<VaultItem> fresh;
    std::map<std::string, std::string> extra;
    for (ItemToSave& one : toSave) {
        const std::string itemId = one.id ? *one.id : newUuid();
        VaultItem item{itemId, std::move(one.payload), 0, now, now, false, true};
        extra[itemId] = _sealItem(item);
        ids.push_back(itemId);
        fresh.push_back(std::move(item));
    }
    const std::size_t count = fresh.size();
    auto placed = std::make_shared<std::vector<Placed>>();
    auto editing = _editedItems(placingAll(std::move(fresh), placed));
    std::optional<std::vector<VaultItem>> items = co_await editing;
    if (!items) throw VaultError(kLocked);
    std::vector<Change> changes;
    for (std::size_t i = 0; i < count; ++i) {
        Placed& place = (*placed)[i];
        Change change = _change(ids[i], std::move(place.before), place.position);
        change.after = (*items)[items->size() - count + i];
        _held.try_emplace(change.id, Held{change.before, change.position});
        changes.push_back(std::move(change));
    }
    _dropUnreadable(std::unordered_set<std::string>(ids.begin(), ids.end()));
    _state = _state.copyWith({.items = std::move(*items)});
    auto writing = _written(std::move(changes), _persist(std::move(extra)));
    co_await writing;
    _pushInBackground();
    co_return ids;
}

// The list a change makes, to be published by the caller before the event loop turns again
// (an awaiting coroutine resumes as soon as this one returns). Nothing when the vault was
// locked or signed out meanwhile.
QCoro::Task<std::optional<std::vector<VaultItem>>> VaultRepository::_editedItems(
    std::function<ItemsEdit()> prepare) {
    const Ticket ticket = _ticket();
    std::optional<std::vector<VaultItem>> result;
    for (int attempt = 0;; ++attempt) {
        ItemsEdit edit = prepare();
        std::shared_ptr<const std::vector<VaultItem>> from = _state.items.shared();
        // A small list, and one that keeps changing under the edit, is edited here.
        if (from->size() < kEditAwayFrom || attempt == 3) {
            std::vector<VaultItem> items = *from;
            edit(items);
            result = std::move(items);
            break;
        }
        QFuture<std::shared_ptr<std::vector<VaultItem>>> editing =
            QtConcurrent::run(editedCopy, from, std::move(edit));
        auto waitingEdit = _safe(awaitFuture(std::move(editing)));
        std::shared_ptr<std::vector<VaultItem>> edited = co_await waitingEdit;
        const bool unchanged = _state.items.shared() == from;
        if (unchanged && _current(ticket)) {
            result = std::move(*edited);
            break;
        }
        releaseAway(std::move(edited));
        if (!_current(ticket)) break;
    }
    co_return result;
}

VaultRepository::Change VaultRepository::_change(const std::string& id, std::optional<VaultItem> before,
                                                 std::size_t position) {
    const std::uint64_t previous = _edits.count(id) ? _edits[id] : 0;
    _touch(id);
    ++_writing[id];
    return Change{id, _edits[id], previous, std::move(before), position, std::nullopt, _keys};
}

// Waits for the write of a change, which state() shows only then. When it fails, the change
// is taken back (unless the item was changed again meanwhile) so that what the device shows
// is what it has stored, and the failure reaches the caller.
QCoro::Task<void> VaultRepository::_written(std::vector<Change> changes, QCoro::Task<void> writing) {
    std::exception_ptr failure;
    try {
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const Change& change : changes) {
        if (auto it = _writing.find(change.id); it != _writing.end() && --it->second == 0) _writing.erase(it);
        if (auto held = _held.find(change.id); held != _held.end()) {
            if (!_writing.count(change.id))
                _held.erase(held);
            else if (!failure)
                held->second.item = change.after;  // stored now, while a later change still waits
        }
    }
    if (!failure) {
        _publishState(_state);
        co_return;
    }
    // Taken back last to first, each where it stood before it was made.
    std::vector<VaultItem> items = _state.items;
    bool takenBack = false;
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (_keys != change->keys || _edits[change->id] != change->edit) continue;
        _edits[change->id] = change->previous;
        if (_merging) _changedDuringMerge.insert(change->id);
        std::erase_if(items, [&](const VaultItem& i) { return i.id == change->id; });
        if (change->before) {
            const std::size_t at = std::min(change->position, items.size());
            items.insert(items.begin() + std::ptrdiff_t(at), std::move(*change->before));
        }
        takenBack = true;
    }
    if (takenBack)
        _publish({.items = std::move(items)});
    else
        _publishState(_state);
    std::rethrow_exception(failure);
}

QCoro::Task<void> VaultRepository::deleteItem(std::string id) {
    auto placed = std::make_shared<Placed>();
    auto editing = _editedItems(deleting(id, nowMs(), placed));
    std::optional<std::vector<VaultItem>> items = co_await editing;
    if (!items || !placed->before) co_return;
    Change change = _change(id, std::move(placed->before), placed->position);
    change.after = (*items)[placed->position];
    _stage(change, std::move(*items));
    auto writing = _written({std::move(change)}, _persist());
    co_await writing;
    _pushInBackground();
}

QCoro::Task<void> VaultRepository::_persist(std::map<std::string, std::string> extra) {
    if (_vaultKey.empty()) co_return;
    // The list is fixed now and sealed and encoded off the event loop, in write order.
    auto job = std::make_shared<PersistJob>(
        PersistJob{_state.items.shared(), _unreadable, _vaultKey, std::move(extra)});
    auto produce = persistProducer(std::move(job));
    auto savingItemsFrom = _safe(_stores->local.saveItemsFrom(std::move(produce)));
    co_await savingItemsFrom;
}

void VaultRepository::_dropUnreadable(const std::unordered_set<std::string>& ids) {
    const auto held = [&](const StoredItem& s) { return ids.count(s.id) > 0; };
    if (std::none_of(_unreadable->begin(), _unreadable->end(), held)) return;
    auto rest = std::make_shared<std::vector<StoredItem>>(*_unreadable);
    std::erase_if(*rest, held);
    _unreadable = std::move(rest);
}

// --- backups ---------------------------------------------------------------------------------

// --- backups ---------------------------------------------------------------------------------

namespace {

// The entries' payloads sealed under their ids; null for one the writer refuses (text that is
// not UTF-8), which the write then reports.
std::vector<std::shared_ptr<const SealedPayload>> sealEntries(
    std::shared_ptr<const std::vector<BackupEntry>> entries, SecretBytes key) {
    std::vector<std::shared_ptr<const SealedPayload>> sealed(entries->size());
    forEachIndex(entries->size(), [&](std::size_t i) {
        const BackupEntry& entry = (*entries)[i];
        try {
            sealed[i] =
                sealedAs(entry.payload, VaultCrypto::_seal(entry.id, key, entry.payload->toJson().dump()));
        } catch (const Json::type_error&) {
        }
    });
    key.clear();
    return sealed;
}

}  // namespace

QCoro::Task<std::string> VaultRepository::exportBackup(std::string password) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    Json items = Json::array();
    for (const VaultItem& item : _state.items) {
        if (!item.deleted) items.push_back(Json{{"id", item.id}, {"payload", item.payload->toJson()}});
    }
    const QString exportedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    Json content{{"exported_at", exportedAt.toStdString()}, {"items", std::move(items)}};
    auto sealingBackup = _safe(VaultCrypto::sealBackup(std::move(content), std::move(password)));
    co_return co_await sealingBackup;
}

QCoro::Task<int> VaultRepository::importBackup(std::string fileText, std::string password) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    auto openingBackup = _safe(VaultCrypto::openBackup(std::move(fileText), std::move(password)));
    const Json content = co_await openingBackup;
    if (_vaultKey.empty()) throw VaultError(kLocked);

    // Read every entry before touching the state: all of the file or nothing.
    auto read = std::make_shared<std::vector<BackupEntry>>(VaultCrypto::backupEntries(content));
    // Sealed now, away from the event loop, so that every later write keeps their ciphertexts.
    const std::uint64_t keys = _keys;
    QFuture<std::vector<std::shared_ptr<const SealedPayload>>> sealing =
        QtConcurrent::run(sealEntries, read, _vaultKey);
    auto waitingSeals = _safe(awaitFuture(std::move(sealing)));
    std::vector<std::shared_ptr<const SealedPayload>> sealed = co_await waitingSeals;
    if (_keys != keys || _vaultKey.empty()) throw VaultError(kLocked);
    std::vector<BackupEntry>& entries = *read;

    const std::int64_t now = nowMs();
    std::vector<VaultItem> items = _state.items;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < items.size(); ++i) index.emplace(items[i].id, i);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& [id, payload] = entries[i];
        auto found = index.find(id);
        if (found == index.end()) {
            index.emplace(id, items.size());
            items.push_back({id, std::move(payload), 0, now, now, false, true, std::move(sealed[i])});
        } else {
            VaultItem& local = items[found->second];
            local = {id,   std::move(payload),  local.rev, local.createdAt, now, false,
                     true, std::move(sealed[i])};
        }
        _touch(id);
    }
    std::unordered_set<std::string> imported;
    for (const auto& entry : entries) imported.insert(entry.id);
    _dropUnreadable(imported);
    _publish({.items = std::move(items)});
    co_await _persist();
    _pushInBackground();
    co_return int(entries.size());
}

}  // namespace halvo
