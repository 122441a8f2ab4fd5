// Pushing and syncing: the batches of a push, the merge of a fetched page and the runs that
// keep one fetch or push at a time.
#include "core/vault/vault_repository.h"

#include "core/vault/vault_repository_internal.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <unordered_set>

namespace halvo {

using namespace vault_internal;

namespace {

struct MergeJob {
    std::shared_ptr<const std::vector<VaultItem>> items;
    std::vector<RemoteItem> remote;
    SecretBytes key;
    std::shared_ptr<const std::vector<StoredItem>> unreadable;
    OwnPushes own;
};

struct MergeResult {
    std::vector<VaultItem> items;
    std::vector<StoredItem> unreadable;
    std::exception_ptr failure;
};

std::shared_ptr<MergeResult> runMerge(std::shared_ptr<MergeJob> job) {
    auto result = std::make_shared<MergeResult>();
    try {
        result->unreadable = *job->unreadable;
        // The list is copied here, off the event loop; the merge changes its copy.
        std::vector<VaultItem> items = *job->items;
        job->items.reset();
        result->items = mergeRemote(std::move(items), job->remote, job->key, result->unreadable, job->own);
    } catch (...) {
        result->failure = std::current_exception();
    }
    job->key.clear();
    return result;
}

}  // namespace

std::vector<std::vector<PushRecord>> pushBatches(std::vector<PushRecord> records) {
    std::vector<std::vector<PushRecord>> batches;
    std::size_t chars = 0;
    for (PushRecord& record : records) {
        const std::size_t size = record.ciphertext.size();
        if (batches.empty() || batches.back().size() >= kPushBatchItems ||
            (!batches.back().empty() && chars + size > kPushBatchChars)) {
            batches.emplace_back();
            chars = 0;
        }
        chars += size;
        batches.back().push_back(std::move(record));
    }
    return batches;
}

std::size_t storedChars(const StoredItem& item) {
    if (item.original) return item.original->dump().size();
    return item.id.size() + item.ciphertext.size() + kStoredEntryOverhead;
}

std::vector<VaultItem> mergeRemote(std::vector<VaultItem> items, const std::vector<RemoteItem>& remote,
                                   const SecretBytes& key, std::vector<StoredItem>& unreadable,
                                   const OwnPushes& own) {
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(items.size() + remote.size());
    for (std::size_t i = 0; i < items.size(); ++i) index.emplace(items[i].id, i);
    UnreadableSet kept(unreadable);
    // Opened ahead on the pool's threads; an item the rule below skips is simply not used.
    std::vector<OpenedPayload> opened(remote.size());
    forEachIndex(remote.size(), [&](std::size_t i) {
        if (remote[i].deleted) return;
        try {
            opened[i].payload = openPayload(remote[i].ciphertext, remote[i].id, key);
        } catch (...) {
            opened[i].failure = std::current_exception();
        }
    });
    for (std::size_t at = 0; at < remote.size(); ++at) {
        const RemoteItem& r = remote[at];
        auto found = index.find(r.id);
        VaultItem* local = found == index.end() ? nullptr : &items[found->second];
        // A replayed older version never replaces a newer one this device holds.
        if (local && r.rev < local->rev) continue;
        if (const StoredItem* sealed = kept.find(r.id); sealed && r.rev < sealed->rev) continue;
        if (local && local->pendingPush) {
            // The later change wins; a version the local edit was made from never counts as
            // later, whatever time the server gave it: the revision the device had when it
            // edited, or its own push whose answer it never got.
            const OwnPush* mine = nullptr;
            if (auto pushed = own.find(r.id); pushed != own.end() && !r.ciphertext.empty()) {
                for (const OwnPush& p : pushed->second) {
                    if (p.ciphertext == r.ciphertext) mine = &p;
                }
            }
            if (mine ? mine->editedSince : (local->updatedAt >= r.updatedAt || r.rev == local->rev)) continue;
        }
        // A deletion of something the device never had needs no entry: kept, such entries
        // would grow vault.json without bound.
        if (r.deleted && !local) {
            kept.drop(r.id);
            continue;
        }
        VaultItem next{r.id, nullptr, r.rev, r.createdAt, r.updatedAt, r.deleted, false};
        if (r.deleted) {
            next.payload = local ? local->payload : emptySnippet();
            if (local) next.createdAt = local->createdAt;
        } else {
            try {
                if (opened[at].failure) std::rethrow_exception(opened[at].failure);
                next.payload = std::move(opened[at].payload);
                next.sealed = sealedAs(next.payload, r.ciphertext);
            } catch (const std::exception& e) {
                if (!openFailure(e)) throw;
                qDebug().noquote() << QString::fromStdString("Skipping item " + r.id + ": ") + reasonOf(e);
                if (!local)
                    kept.keep(
                        StoredItem{r.id, r.ciphertext, r.rev, false, r.createdAt, r.updatedAt, false, {}});
                continue;
            }
        }
        kept.drop(r.id);
        if (local) {
            *local = std::move(next);
        } else {
            index.emplace(r.id, items.size());
            items.push_back(std::move(next));
        }
    }
    // A sealed copy is only kept for an id the device cannot show otherwise.
    for (const VaultItem& item : items) kept.drop(item.id);
    kept.compact();
    return items;
}

void VaultRepository::_pushInBackground() {
    launch(this, _pushQuietly(), _options.onBackgroundError);
}

// Being offline is shown in the state; the items wait for the next push or sync.
QCoro::Task<void> VaultRepository::_pushQuietly() {
    try {
        auto pushing = _pushPending();
        co_await pushing;
    } catch (const OfflineException&) {
    }
}

// Pushes run one at a time, so two versions of one item always reach the server in order;
// a push asked for while one runs makes it go round once more. Syncs run through here too,
// so that only one fetch and merge runs at a time.
QCoro::Task<void> VaultRepository::_pushPending() {
    if (_pushing.running()) _pushAgain = true;
    return _pushing.run([this] { return _pushUntilDone(); });
}

// What changed on the server is fetched and merged before anything is pushed: another device
// may have changed an item that waits here since this device last fetched, and the server
// stamps a version with the time it arrives. Pushed first, an older local edit would arrive
// later than a newer one from elsewhere and replace it everywhere; fetched first, the later
// change wins by its own time, and only what wins is pushed.
QCoro::Task<void> VaultRepository::_pushUntilDone() {
    const std::uint64_t keys = _keys;
    do {
        _pushAgain = false;
        if (std::exchange(_fetchWanted, false) || _waitingToPush()) {
            auto fetching = _fetchAndMerge();
            const bool fetched = co_await fetching;
            // A fetch of a session that ended meanwhile: a push asked for since is the next
            // session's and goes round again.
            if (!fetched) continue;
        }
        auto once = _pushOnce();
        co_await once;
    } while (_pushAgain && _keys == keys);
}

bool VaultRepository::_waitingToPush() const {
    return std::any_of(_state.items.begin(), _state.items.end(),
                       [&](const VaultItem& item) { return item.pendingPush && !_writing.count(item.id); });
}

OwnPushes VaultRepository::_ownPushes() const {
    OwnPushes own;
    for (const auto& [id, versions] : _unanswered) {
        auto edit = _edits.find(id);
        const std::uint64_t now = edit == _edits.end() ? 0 : edit->second;
        for (const auto& [ciphertext, version] : versions) own[id].push_back({ciphertext, version != now});
    }
    return own;
}

// Gives the items of a push answer their revisions. A version the push carried that is
// still the latest waits no more; an edit made while it travelled still waits for its own.
std::function<VaultRepository::ItemsEdit()> VaultRepository::_answering(
    const std::map<std::string, std::int64_t>& revisions, const std::map<std::string, std::uint64_t>& sent,
    std::shared_ptr<Answered> answered) {
    std::map<std::string, std::uint64_t> carried;
    for (const auto& [id, rev] : revisions) {
        if (auto version = sent.find(id); version != sent.end()) carried.emplace(id, version->second);
    }
    return [this, revisions, carried = std::move(carried), answered] {
        std::unordered_set<std::string> settled;
        for (const auto& [id, version] : carried) {
            if (_edits[id] == version) settled.insert(id);
        }
        return ItemsEdit([revisions, settled = std::move(settled), answered](std::vector<VaultItem>& items) {
            *answered = {};
            for (VaultItem& item : items) {
                auto rev = revisions.find(item.id);
                if (rev == revisions.end()) continue;
                if (rev->second < item.rev) {
                    answered->lowered = true;
                    return;
                }
                item.rev = rev->second;
                if (settled.count(item.id)) item.pendingPush = false;
                answered->ids.push_back(item.id);
            }
        });
    };
}

QCoro::Task<void> VaultRepository::_pushOnce() {
    if (_vaultKey.empty() || !_api || !_api->hasTokens()) co_return;
    const Ticket ticket = _ticket();
    std::vector<PushRecord> records;
    std::map<std::string, std::uint64_t> sent;
    for (const VaultItem& item : _state.items) {
        // A version still being written may yet be taken back: it goes out once it is stored.
        if (!item.pendingPush || _writing.count(item.id)) continue;
        records.push_back({item.deleted ? std::string() : _sealItem(item), item.deleted, item.id});
        sent[item.id] = _edits[item.id];
        if (!item.deleted) _unanswered[item.id].emplace_back(records.back().ciphertext, sent[item.id]);
    }
    if (records.empty()) co_return;
    bool stopped = false;
    std::exception_ptr failure;
    try {
        for (std::vector<PushRecord>& batch : pushBatches(std::move(records))) {
            auto pushingItems = _api->pushItems(std::move(batch));
            const auto revisions = co_await pushingItems;
            // Locked, signed out or signed in elsewhere while the batch was on the way.
            stopped = !_current(ticket);
            if (stopped) break;
            for (const auto& answered : revisions) _unanswered.erase(answered.first);
            auto answered = std::make_shared<Answered>();
            auto editing = _editedItems(_answering(revisions, sent, answered));
            std::optional<std::vector<VaultItem>> items = co_await editing;
            stopped = !items;
            if (stopped) break;
            // An answer that would take an item back to an older revision would let that older
            // version be replayed over it.
            if (answered->lowered) throw ApiException(kUnreadableReplyMessage);
            if (_merging) _changedDuringMerge.insert(answered->ids.begin(), answered->ids.end());
            _publish({.items = std::move(*items), .offline = false});
        }
        if (!stopped) co_await _persist();
    } catch (const OfflineException&) {
        if (_current(ticket)) {
            _publish({.offline = true});
            failure = std::current_exception();
        }
    } catch (...) {
        // A failure of an earlier session's push belongs to nobody.
        if (_current(ticket)) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// Items edited, or answered by a push, while a page merged off the event loop: the merge saw
// them as they were before. Each is merged again from its version now, so a newer remote
// version still wins and a local one is neither lost nor sent back to waiting.
void VaultRepository::_remergeChanged(std::vector<VaultItem>& merged,
                                      std::vector<StoredItem>& mergedUnreadable,
                                      const std::vector<RemoteItem>& page) {
    const std::unordered_set<std::string> changed = std::move(_changedDuringMerge);
    _changedDuringMerge.clear();
    std::vector<VaultItem> now;
    for (const VaultItem& item : _state.items) {
        if (changed.count(item.id)) now.push_back(item);
    }
    std::vector<RemoteItem> remote;
    for (const RemoteItem& r : page) {
        if (changed.count(r.id)) remote.push_back(r);
    }
    // These ids all have a readable local version, so none is kept sealed.
    std::vector<StoredItem> unreadable;
    std::vector<VaultItem> again = mergeRemote(std::move(now), remote, _vaultKey, unreadable, _ownPushes());
    std::erase_if(merged, [&](const VaultItem& i) { return changed.count(i.id) > 0; });
    std::erase_if(mergedUnreadable, [&](const StoredItem& i) { return changed.count(i.id) > 0; });
    merged.insert(merged.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
}

// Ends a sync's run: only the run that owns the flag clears it.
void VaultRepository::_endSync(std::uint64_t run, VaultStateChanges changes) {
    if (_syncRun != run) return;
    _syncRun = 0;
    changes.syncing = false;
    _publish(std::move(changes));
}

QCoro::Task<bool> VaultRepository::_resumeSession() {
    if (_resuming) co_return false;
    _resuming = true;
    // Tokens still being written or cleared are the client's own news: none to find.
    std::optional<std::string> stored;
    if (!_sessionRefused && !_writingTokens) {
        auto reading = _safe(_stores->secure.readTokens());
        stored = co_await reading;
    }
    _resuming = false;
    if (_vaultKey.empty() || !_api) co_return false;
    if (!_api->hasTokens() && stored) {
        try {
            _api->setTokens(AuthTokens::fromJson(Json::parse(*stored)));
        } catch (const std::exception&) {
            qDebug() << "Ignoring unreadable stored tokens";
        }
    }
    if (_api->hasTokens()) {
        _publish({.keychainAvailable = _stores->secure.available()});
        co_return true;
    }
    const QString why =
        !_sessionRefused && _stores->secure.waiting() ? kKeyringWaiting : kSessionExpiredMessage;
    _publish(
        {.offline = false, .syncMessage = messageOf(why), .keychainAvailable = _stores->secure.available()});
    co_return false;
}

// Fetches what changed on the server since the device's revision, merges it into the items
// and stores both. False when the vault was locked, signed out or signed in elsewhere
// meanwhile, or the client holds no tokens.
QCoro::Task<bool> VaultRepository::_fetchAndMerge() {
    if (_vaultKey.empty() || !_api || !_api->hasTokens()) co_return false;
    const Ticket ticket = _ticket();
    bool stored = false;
    std::exception_ptr failure;
    try {
        auto fetching = _api->sync(_state.revision);
        SyncPage page = co_await fetching;
        const std::int64_t revision = page.revision;
        // A reply for another session, or for a vault locked meanwhile, is dropped. When
        // nothing changed, there is nothing to merge or write.
        const bool current = _current(ticket);
        const bool unchanged = current && page.items.empty() && revision == _state.revision;
        stored = unchanged;
        if (current && !unchanged) {
            // A large page merges off the event loop; edits made meanwhile win over it.
            auto job = std::make_shared<MergeJob>(
                MergeJob{_state.items.shared(), std::move(page.items), _vaultKey, _unreadable, _ownPushes()});
            _merging = true;
            _changedDuringMerge.clear();
            QFuture<std::shared_ptr<MergeResult>> merging = QtConcurrent::run(runMerge, job);
            auto waitingMerge = _safe(awaitFuture(std::move(merging)));
            std::shared_ptr<MergeResult> merged = co_await waitingMerge;
            // A merge of keys forgotten meanwhile leaves the flag to the merge of the keys now.
            if (_current(ticket)) {
                _merging = false;
                if (merged->failure) std::rethrow_exception(merged->failure);
                if (!_changedDuringMerge.empty())
                    _remergeChanged(merged->items, merged->unreadable, job->remote);
                _unreadable = std::make_shared<const std::vector<StoredItem>>(std::move(merged->unreadable));
                _publish({.items = std::move(merged->items), .revision = revision});
                // A whole page takes the event loop a while to free.
                releaseAway(std::move(job));
                co_await _persist();
                auto savingRevision = _safe(_stores->local.saveRevision(revision));
                co_await savingRevision;
                stored = _current(ticket);
            }
        }
    } catch (const OfflineException&) {
        // A failure of an earlier session's fetch belongs to nobody.
        if (_current(ticket)) {
            _merging = false;
            _publish({.offline = true});
            failure = std::current_exception();
        }
    } catch (...) {
        if (_current(ticket)) {
            _merging = false;
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return stored;
}

QCoro::Task<void> VaultRepository::sync() {
    if (_vaultKey.empty() || _state.syncing || !_api) co_return;
    // Without tokens nothing can sync: the keyring may hold them by now (it answered late at
    // start-up), or the session is over and the line says so.
    bool resumed = true;
    if (!_api->hasTokens()) {
        auto resuming = _resumeSession();
        resumed = co_await resuming;
    }
    if (!resumed) co_return;
    if (!_rekeying && (_passwordChange || !_passwordChangeRead)) {
        auto settling = _settlePasswordChange();
        co_await settling;
    }
    if (_vaultKey.empty() || _state.syncing || !_api->hasTokens()) co_return;
    const std::uint64_t run = ++_syncRuns;
    _syncRun = run;
    const Ticket ticket = _ticket();
    _publish({.syncing = true, .syncMessage = clearMessage()});
    try {
        // Fetch and merge, then push what still waits; a push under way fetches once more.
        _fetchWanted = true;
        auto exchanging = _pushPending();
        co_await exchanging;
        if (_current(ticket)) {
            _endSync(run, {.offline = false,
                           .lastSyncAt = QDateTime::currentDateTime(),
                           .syncMessage = clearMessage()});
        } else {
            _endSync(run, {});
        }
    } catch (const OfflineException&) {
        if (_current(ticket)) {
            _endSync(run, {.offline = true});
        } else {
            _endSync(run, {});
        }
    } catch (const ApiException& e) {
        const QString message = e.message();
        if (_current(ticket)) {
            _endSync(run, {.offline = false, .syncMessage = messageOf(message)});
        } else {
            _endSync(run, {});
        }
    } catch (const Failure& e) {
        const QString message = e.message();
        if (_current(ticket)) {
            _endSync(run, {.syncMessage = messageOf(message)});
        } else {
            _endSync(run, {});
        }
    } catch (...) {
        if (_current(ticket)) {
            _endSync(run, {.syncMessage = messageOf(QString::fromUtf8("Something went wrong. Try again."))});
        } else {
            _endSync(run, {});
        }
    }
}

}  // namespace halvo
