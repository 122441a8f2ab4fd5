#include "core/vault/vault_repository.h"

#include <QtConcurrent>

#include "core/crypto/base64.h"
#include "core/crypto/sealed_text.h"
#include "core/crypto/vault_crypto.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QPromise>
#include <QSysInfo>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace halvo {

namespace {

const QString kLocked = QString::fromUtf8("The vault is locked.");
const QString kNoAccount = QString::fromUtf8("No account on this device.");
const QString kNoQuickUnlock = QString::fromUtf8("Quick unlock is not set up on this device.");
const QString kNotUtf8 = QString::fromUtf8(
    "Some of this item's text is not valid UTF-8, so it was not saved. Correct the text and save again.");
const QString kPasswordChangeDoc = QStringLiteral("password_change");
const QString kNotChanged = QString::fromUtf8(
    "The server did not take the new master password. The current one still opens the vault.");
const QString kChangeUnknown = QString::fromUtf8(
    "Halvo could not find out whether the server took the new master password. Either password opens "
    "the vault on this device until the next sync finds out.");
const QString kKeyringWaiting =
    QString::fromUtf8("Sync waits for the system keyring, which keeps the sign-in, to answer.");

Json passwordChangeDoc(const std::optional<AccountInfo>& record) {
    if (!record) return Json::object();
    return Json{{"account", record->toJson()}};
}

// A refusal the server answered for certain: it did nothing.
bool refusedForCertain(const ApiException& e) {
    return e.status() >= 400 && e.status() <= 499;
}

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::shared_ptr<const VaultPayload> emptySnippet() {
    static const auto empty = std::make_shared<const SnippetPayload>();
    return empty;
}

std::string_view asText(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Opens a sealed payload; CryptoFailure or FormatError when it cannot be opened or read.
std::shared_ptr<const VaultPayload> openPayload(const std::string& sealed, const std::string& id,
                                                const SecretBytes& key) {
    const SecretBytes plain = VaultCrypto::_open(id, sealed, key, VaultCrypto::itemDamagedMessage);
    const Json object = Json::parse(asText(plain), nullptr, false);
    if (!object.is_object()) throw CryptoFailure(VaultCrypto::notAnObjectMessage);
    return VaultPayload::fromJson(object);
}

std::shared_ptr<const SealedPayload> sealedAs(std::shared_ptr<const VaultPayload> payload, std::string text) {
    return std::make_shared<const SealedPayload>(SealedPayload{std::move(payload), std::move(text)});
}

// Runs `work(i)` for every i below `count`, in slices spread over the pool's threads (the
// calling thread takes its share); a small count runs here.
constexpr std::size_t kSlice = 256;

void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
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

QString reasonOf(const std::exception& e) {
    if (auto* failure = dynamic_cast<const Failure*>(&e)) return failure->message();
    return QString::fromUtf8(e.what());
}

std::function<std::optional<QString>()> messageOf(QString message) {
    return [message] { return std::optional<QString>(message); };
}

// The server may normalise the letter case of an address; nothing else about it.
bool sameEmail(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).trimmed().compare(QString::fromStdString(b).trimmed(),
                                                       Qt::CaseInsensitive) == 0;
}

// What the user reads of a document that could not be read and was kept aside.
QString setAsideSentence(const SetAsideDocument& kept) {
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

bool holds(const std::vector<SetAsideDocument>& kept, const char* document) {
    return std::any_of(kept.begin(), kept.end(), [document](const SetAsideDocument& k) {
        return k.document == QLatin1String(document);
    });
}

QString platformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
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

namespace {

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

bool openFailure(const std::exception& e) {
    return dynamic_cast<const CryptoFailure*>(&e) || dynamic_cast<const FormatError*>(&e);
}

}  // namespace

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

namespace {

// Drops a large value's last reference on a pool thread rather than on the event loop.
void releaseAway(std::shared_ptr<const void> held) {
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

struct OpenedCache {
    std::vector<VaultItem> items;
    std::vector<StoredItem> unreadable;
    std::exception_ptr failure;
};

// Opens vault.json's entries, on the pool's threads at once; those that do not open are kept
// sealed within the bounds. Each opened item keeps its ciphertext for the next write. The
// items are made on those threads too, in their places, and only moved here.
OpenedCache openCache(std::vector<StoredItem>& stored, const SecretBytes& key) {
    OpenedCache out;
    out.items.resize(stored.size());
    std::vector<std::exception_ptr> failures(stored.size());
    forEachIndex(stored.size(), [&](std::size_t i) {
        StoredItem& s = stored[i];
        if (s.original) return;
        if (s.deleted) {
            out.items[i] = {std::move(s.id), emptySnippet(), s.rev,        s.createdAt,
                            s.updatedAt,     true,           s.pendingPush};
            return;
        }
        try {
            std::shared_ptr<const VaultPayload> payload = openPayload(s.ciphertext, s.id, key);
            std::shared_ptr<const SealedPayload> sealed = sealedAs(payload, std::move(s.ciphertext));
            out.items[i] = {std::move(s.id), std::move(payload), s.rev, s.createdAt, s.updatedAt, false,
                            s.pendingPush,   std::move(sealed)};
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    UnreadableSet kept(out.unreadable);
    std::size_t placed = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (out.items[i].payload) {
            if (placed != i) out.items[placed] = std::move(out.items[i]);
            ++placed;
            continue;
        }
        const StoredItem& s = stored[i];
        try {
            if (s.original || !failures[i]) throw FormatError("an entry of unexpected form");
            std::rethrow_exception(failures[i]);
        } catch (const std::exception& e) {
            if (!openFailure(e)) throw;
            qDebug().noquote() << QString::fromStdString("Skipping cached item " + s.id + ": ") + reasonOf(e);
            kept.keep(s);
        }
    }
    out.items.resize(placed);
    kept.compact();
    return out;
}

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

std::shared_ptr<OpenedCache> runOpenCache(std::vector<StoredItem> stored, SecretBytes key) {
    auto opened = std::make_shared<OpenedCache>();
    try {
        *opened = openCache(stored, key);
    } catch (...) {
        opened->failure = std::current_exception();
    }
    key.clear();
    return opened;
}

}  // namespace

VaultRepository::VaultRepository(VaultOptions options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _stores(std::make_shared<Stores>(
          Stores{_options.dataFolder.isEmpty() ? LocalStore() : LocalStore(_options.dataFolder),
                 SecureStore(_options.secureService, _options.keyringWaitLimit)})) {
    _syncTimer.setInterval(_options.syncInterval);
    connect(&_syncTimer, &QTimer::timeout, this, [this] { sync(); });
}

VaultRepository::~VaultRepository() {
    *_alive = false;
    _syncTimer.stop();
    if (_api) _api->close();
}

void VaultRepository::_publishState(VaultState state) {
    _state = std::move(state);
    _shown = _withHeld();
    Q_EMIT changed();
}

VaultState VaultRepository::_withHeld() const {
    if (_held.empty()) return _state;
    VaultState shown = _state;
    std::vector<VaultItem> items = _state.items;
    for (const auto& [id, held] : _held) {
        std::erase_if(items, [&](const VaultItem& i) { return i.id == id; });
        if (held.item) {
            const std::size_t at = std::min(held.position, items.size());
            items.insert(items.begin() + std::ptrdiff_t(at), *held.item);
        }
    }
    shown.items = ItemList(std::move(items));
    return shown;
}

void VaultRepository::_stage(const Change& change, std::vector<VaultItem> items) {
    _held.try_emplace(change.id, Held{change.before, change.position});
    // What state() gives stays as it is: the change is not on the device yet.
    _state = _state.copyWith({.items = std::move(items)});
}

void VaultRepository::_publish(VaultStateChanges changes) {
    _publishState(_state.copyWith(std::move(changes)));
}

// --- start-up --------------------------------------------------------------------------------

QCoro::Task<bool> VaultRepository::_deviceCanAuthenticate() {
    if (!_options.deviceCanAuthenticate) co_return false;
    try {
        co_return co_await _safe(_options.deviceCanAuthenticate());
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<DeviceIdentity> VaultRepository::_device() {
    std::optional<std::string> id = co_await _safe(_stores->secure.readDeviceId());
    if (!id || id->empty()) {
        id = newUuid();
        co_await _safe(_stores->secure.writeDeviceId(*id));  // a failed write only means a new id next start
    }
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) name = platformName() + QStringLiteral(" device");
    co_return DeviceIdentity{*id, name.toStdString(), platformName().toStdString()};
}

void VaultRepository::_onTokens(const std::optional<AuthTokens>& tokens) {
    // Tokens that go while the vault is open were refused by the server (this device was
    // signed out from another one, say): sync has stopped, and the line says so. Signing out
    // forgets the vault key first.
    _sessionRefused = !tokens && !_vaultKey.empty();
    if (_sessionRefused) _publish({.offline = false, .syncMessage = messageOf(kSessionExpiredMessage)});
    _tokensToWrite = tokens;
    if (!_writingTokens) _writeTokens();
}

// Writes run one after another with the newest value, so a late write never resurrects
// tokens that were cleared after it.
QCoro::Task<void> VaultRepository::_writeTokens() {
    _writingTokens = true;
    while (_tokensToWrite) {
        const std::optional<AuthTokens> tokens = std::move(*_tokensToWrite);
        _tokensToWrite.reset();
        if (tokens) {
            co_await _safe(_stores->secure.writeTokens(tokens->toJson().dump()));
        } else {
            co_await _safe(_stores->secure.clearTokens());
        }
    }
    _writingTokens = false;
}

QCoro::Task<void> VaultRepository::bootstrap() {
    try {
        co_await _safe(_stores->local.init());
    } catch (...) {
        // Without a data folder nothing can be stored: leave "starting" and report it.
        _publish({.status = VaultStatus::signedOut, .keychainAvailable = _stores->secure.available()});
        throw;
    }
    const Json settings = co_await _safe(_stores->local.loadSettings());

    QString serverUrl = _options.defaultServerUrl;
    // Stored tokens were issued by the stored address, and go nowhere else.
    QString tokensIssuedBy = serverUrl;
    if (auto it = settings.find("server_url"); it != settings.end() && it->is_string()) {
        const QString stored = QString::fromStdString(it->get<std::string>());
        tokensIssuedBy = stored.trimmed();
        try {
            serverUrl = normalizeServerUrl(stored);
            tokensIssuedBy = serverUrl;
        } catch (const VaultError&) {
            qDebug() << "Ignoring an unusable server address in settings.json";
        }
    }
    bool quickUnlock = false;
    if (auto it = settings.find("quick_unlock"); it != settings.end() && it->is_boolean()) {
        quickUnlock = it->get<bool>();
    } else {
        quickUnlock = co_await _deviceCanAuthenticate();
    }

    // The keyring answers each request after a round trip of its own: the device id is
    // asked for while the account document is read, and the account's two entries below
    // are asked for together.
    auto identifying = _device();
    auto loading = _safe(_stores->local.loadAccount());
    const DeviceIdentity device = co_await identifying;
    _api = std::make_unique<ApiClient>(
        serverUrl, device, [this](const std::optional<AuthTokens>& t) { _onTokens(t); }, _options.api);

    const auto stored = co_await loading;
    auto telling = _tellSetAside(!stored);
    co_await telling;
    if (!stored) {
        _publish({.status = VaultStatus::signedOut,
                  .serverUrl = serverUrl,
                  .quickUnlockEnabled = quickUnlock,
                  .keychainAvailable = _stores->secure.available()});
        co_return;
    }
    auto readingTokens = _safe(_stores->secure.readTokens());
    std::optional<QCoro::Task<std::optional<std::string>>> readingQuickKey;
    if (quickUnlock) readingQuickKey.emplace(_safe(_stores->secure.readQuickUnlockKey()));
    if (const auto tokens = co_await readingTokens) {
        bool readable = true;
        try {
            _api->setTokens(AuthTokens::fromJson(Json::parse(*tokens)), tokensIssuedBy);
        } catch (const std::exception&) {
            readable = false;
        }
        if (!readable) co_await _safe(_stores->secure.clearTokens());
    }
    bool quickAvailable = false;
    if (readingQuickKey) quickAvailable = (co_await *readingQuickKey).has_value();
    _publish({.status = VaultStatus::locked,
              .account = stored->first,
              .revision = stored->second,
              .serverUrl = serverUrl,
              .quickUnlockAvailable = quickAvailable,
              .quickUnlockEnabled = quickUnlock,
              .keychainAvailable = _stores->secure.available()});
}

// --- account lifecycle -----------------------------------------------------------------------

void VaultRepository::_keepKeys(SecretBytes vaultKey, const AccountInfo& account) {
    ++_keys;
    _vaultKey = std::move(vaultKey);
    _privateKey = account.protectedPrivateKey;
    _publicKey = account.publicKey;
}

void VaultRepository::_forgetKeys() {
    ++_keys;
    _syncTimer.stop();
    _vaultKey.clear();
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _held.clear();
    _unanswered.clear();
    // A push or fetch still on its way belongs to the keys just forgotten: the next one does
    // not wait for it.
    _pushing = SingleFlight<void>();
    _pushAgain = false;
    _fetchWanted = false;
}

void VaultRepository::_startAutoSync() {
    _syncTimer.start();
}

QCoro::Task<void> VaultRepository::_storeQuickUnlockKey() {
    if (!_state.quickUnlockEnabled || _vaultKey.empty()) co_return;
    const bool written = co_await _safe(_stores->secure.writeQuickUnlockKey(toBase64(_vaultKey)));
    _publish({.quickUnlockAvailable = written, .keychainAvailable = _stores->secure.available()});
}

QCoro::Task<void> VaultRepository::registerAccount(std::string email, std::string password,
                                                   std::optional<std::string> verificationToken) {
    NewAccountKeys keys = co_await _safe(VaultCrypto::createAccountKeys(std::move(password)));
    std::optional<AccountInfo> made;
    std::exception_ptr failure;
    try {
        made = co_await _api->registerAccount(email, keys, std::move(verificationToken));
    } catch (const ApiException& e) {
        // "Exists" may be the server's answer to a second copy of this very request.
        if (refusedForCertain(e) && e.status() != 409) throw;
        failure = std::current_exception();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    if (!made) {
        auto finding = _accountMadeAnyway(email, keys);
        made = co_await finding;
        if (!made) std::rethrow_exception(failure);
    }
    const AccountInfo account = *made;
    // The record is the one this device made; the server only adds its id and revision. Any
    // other key, salt or setting would lock this device out of its own vault at the next unlock.
    if (!sameEmail(account.email, email) || account.kdf != keys.kdf || account.kdfSalt != keys.kdfSalt ||
        account.protectedVaultKey != keys.protectedVaultKey ||
        account.protectedPrivateKey != keys.protectedPrivateKey || account.publicKey != keys.publicKey ||
        account.revision < 0 || account.revision > kMaxRevision) {
        auto refusing = _refuseAccount();
        co_await refusing;
    }
    _keepKeys(std::move(keys.vaultKey), account);
    _passwordChange.reset();
    _passwordChangeRead = true;
    _privateKey = keys.protectedPrivateKey;
    _publicKey = keys.publicKey;
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _edits.clear();
    co_await _safe(_stores->local.saveAccount(account, account.revision));
    co_await _safe(_stores->local.saveItems({}));
    co_await _storeQuickUnlockKey();
    _publish({.status = VaultStatus::unlocked,
              .account = account,
              .items = std::vector<VaultItem>(),
              .revision = account.revision,
              .offline = false,
              .lastSyncAt = QDateTime::currentDateTime(),
              .syncMessage = clearMessage()});
    _startAutoSync();
}

// An account record this device cannot use signs nobody in: its tokens go too, and nothing
// of it is stored.
QCoro::Task<void> VaultRepository::_refuseAccount() {
    co_await _api->logout();
    throw ApiException(kUnreadableReplyMessage);
}

QCoro::Task<std::optional<AccountInfo>> VaultRepository::_accountMadeAnyway(std::string email,
                                                                            NewAccountKeys keys) {
    std::optional<KdfParams> kdf;
    try {
        kdf = co_await _api->prelogin(email);
    } catch (const Failure&) {
        co_return std::nullopt;
    }
    // Another account, or one made by an earlier attempt with other keys: not this one.
    if (*kdf != keys.kdf || _api->kdfSalt() != keys.kdfSalt) co_return std::nullopt;
    auto signingIn = _api->login(keys.masterPasswordHash, email);
    co_return co_await signingIn;
}

QCoro::Task<void> VaultRepository::signIn(std::string email, std::string password) {
    const KdfParams kdf = co_await _api->prelogin(email);
    const std::string hash = co_await _safe(VaultCrypto::authHashFor(kdf, _api->kdfSalt(), password));
    const AccountInfo account = co_await _api->login(hash, email);
    // The record must be the account signed in to: its address, and the salt and settings the
    // password was just derived with. Another account's record would seal items under its key.
    if (!sameEmail(account.email, email) || account.kdf != kdf || account.kdfSalt != _api->kdfSalt()) {
        auto refusing = _refuseAccount();
        co_await refusing;
    }
    std::optional<UnlockedVault> opened;
    std::exception_ptr refused;
    try {
        opened = co_await _safe(VaultCrypto::unlock(account.kdf, account.kdfSalt, std::move(password),
                                                    account.protectedPrivateKey, account.protectedVaultKey,
                                                    account.publicKey));
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // An account record this device cannot use signs nobody in: its tokens go too.
        co_await _api->logout();
        std::rethrow_exception(refused);
    }
    _keepKeys(std::move(opened->vaultKey), account);
    _passwordChange.reset();
    _passwordChangeRead = true;
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _edits.clear();
    co_await _safe(_stores->local.saveAccount(account, 0));
    co_await _safe(_stores->local.saveItems({}));
    co_await _storeQuickUnlockKey();
    _publish({.status = VaultStatus::unlocked,
              .account = account,
              .items = std::vector<VaultItem>(),
              .revision = 0});
    co_await sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::unlock(std::string password) {
    if (!_state.account) throw VaultError(kNoAccount);
    const AccountInfo account = *_state.account;
    std::optional<UnlockedVault> opened;
    std::exception_ptr refused;
    try {
        opened = co_await _safe(VaultCrypto::unlock(account.kdf, account.kdfSalt, password,
                                                    account.protectedPrivateKey, account.protectedVaultKey,
                                                    account.publicKey));
    } catch (const CryptoFailure&) {
        refused = std::current_exception();
    }
    if (!opened) {
        // A password change the server has not confirmed yet: the new password opens it too.
        auto reading = _readPasswordChange();
        co_await reading;
        const std::optional<AccountInfo> changed = _passwordChange;
        if (!changed || changed->id != account.id) std::rethrow_exception(refused);
        opened = co_await _safe(VaultCrypto::unlock(changed->kdf, changed->kdfSalt, std::move(password),
                                                    changed->protectedPrivateKey, changed->protectedVaultKey,
                                                    changed->publicKey));
    }
    _keepKeys(std::move(opened->vaultKey), account);
    co_await _storeQuickUnlockKey();
    co_await _loadFromCache();
    auto reading = _readPasswordChange();
    co_await reading;
    _publish({.status = VaultStatus::unlocked});
    sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::unlockWithStoredKey() {
    const std::optional<std::string> stored = co_await _safe(_stores->secure.readQuickUnlockKey());
    if (!stored) throw VaultError(kNoQuickUnlock);
    const AccountInfo account = _state.account.value_or(AccountInfo());
    // Only a key that opens this account's sealed private key is this vault's key.
    std::optional<SecretBytes> key = secretFromBase64(*stored);
    bool usable = key && key->size() == 32;
    if (usable && !account.protectedPrivateKey.empty()) {
        try {
            VaultCrypto::_open(VaultCrypto::privateKeyLabel, account.protectedPrivateKey, *key,
                               VaultCrypto::itemDamagedMessage);
        } catch (const CryptoFailure&) {
            usable = false;
        }
    }
    if (!usable) {
        co_await _safe(_stores->secure.clearQuickUnlockKey());
        _publish({.quickUnlockAvailable = false});
        throw VaultError(kNoQuickUnlock);
    }
    _keepKeys(std::move(*key), account);
    co_await _loadFromCache();
    auto reading = _readPasswordChange();
    co_await reading;
    _publish({.status = VaultStatus::unlocked});
    sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::_loadFromCache() {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    std::vector<StoredItem> stored = co_await _safe(_stores->local.loadItems());
    auto telling = _tellSetAside(false);
    if (co_await telling) {
        // What this device had synced is no longer here: the next sync fetches it all again.
        _publish({.revision = 0});
        co_await _safe(_stores->local.saveRevision(0));
    }
    if (_vaultKey.empty()) throw VaultError(kLocked);
    const std::uint64_t keys = _keys;
    // A large vault opens off the event loop.
    QFuture<std::shared_ptr<OpenedCache>> opening =
        QtConcurrent::run(runOpenCache, std::move(stored), _vaultKey);
    std::shared_ptr<OpenedCache> opened = co_await _safe(awaitFuture(std::move(opening)));
    if (_keys != keys || _vaultKey.empty()) throw VaultError(kLocked);
    if (opened->failure) std::rethrow_exception(opened->failure);
    _unreadable = std::make_shared<const std::vector<StoredItem>>(std::move(opened->unreadable));
    _publish({.items = std::move(opened->items)});
}

QCoro::Task<bool> VaultRepository::_tellSetAside(bool signedOut) {
    const std::vector<SetAsideDocument> kept = _stores->local.takeSetAside();
    if (kept.empty()) co_return false;
    QStringList sentences;
    for (const SetAsideDocument& k : kept) sentences << setAsideSentence(k);
    if (signedOut && holds(kept, "account.json") && !holds(kept, "vault.json")) {
        // Its items are sealed for the account that can no longer be read here.
        if (const auto vault = co_await _safe(_stores->local.keepAside(QStringLiteral("vault"))))
            sentences << QStringLiteral("The vault of that account is kept as %1.")
                             .arg(QDir::toNativeSeparators(*vault));
    }
    if (_state.notice) sentences.prepend(*_state.notice);
    _publish({.notice = messageOf(sentences.join(QLatin1Char(' ')))});
    co_return holds(kept, "vault.json");
}

void VaultRepository::dismissNotice() {
    if (_state.notice) _publish({.notice = clearMessage()});
}

void VaultRepository::lock() {
    if (!_vaultKey.empty()) Q_EMIT keyForgetting();
    _forgetKeys();
    _publish({.status = VaultStatus::locked, .items = std::vector<VaultItem>()});
}

QCoro::Task<void> VaultRepository::signOut() {
    if (!_vaultKey.empty()) Q_EMIT keyForgetting();
    _forgetKeys();
    _edits.clear();
    if (_api) co_await _api->logout();
    co_await _safe(_stores->secure.clearAll());
    co_await _safe(_stores->local.clearAll());
    VaultState fresh;
    fresh.status = VaultStatus::signedOut;
    fresh.serverUrl = _state.serverUrl;
    fresh.quickUnlockEnabled = _state.quickUnlockEnabled;
    fresh.keychainAvailable = _stores->secure.available();
    _syncRun = 0;  // a sync still under way belongs to the old session
    _publishState(std::move(fresh));
}

QCoro::Task<int> VaultRepository::unsyncedCount() {
    if (!_vaultKey.empty() || _state.status != VaultStatus::locked) co_return _state.pendingCount();
    const std::vector<StoredItem> stored = co_await _safe(_stores->local.loadItems());
    co_return int(
        std::count_if(stored.begin(), stored.end(), [](const StoredItem& s) { return s.pendingPush; }));
}

QCoro::Task<void> VaultRepository::deleteAccount(std::string password) {
    if (!_state.account) throw VaultError(kNoAccount);
    const AccountInfo account = *_state.account;
    const std::string hash =
        co_await _safe(VaultCrypto::authHashFor(account.kdf, account.kdfSalt, std::move(password)));
    std::exception_ptr failure;
    try {
        co_await _api->deleteAccount(hash);
    } catch (const ApiException& e) {
        if (refusedForCertain(e)) throw;
        failure = std::current_exception();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    if (failure) {
        // The answer was lost or garbled: the account may be gone all the same, and then this
        // device ends as a deleted account does.
        bool gone = false;
        try {
            co_await _api->prelogin(account.email);
        } catch (const ApiException& e) {
            gone = e.status() == 404;
        } catch (const OfflineException&) {
        }
        if (!gone) std::rethrow_exception(failure);
    }
    co_await signOut();
}

QCoro::Task<void> VaultRepository::changeMasterPassword(std::string currentPassword,
                                                        std::string newPassword) {
    if (!_state.account || _vaultKey.empty()) {
        throw VaultError(QString::fromUtf8("Unlock the vault before changing its password."));
    }
    const AccountInfo account = *_state.account;
    const std::string hash =
        co_await _safe(VaultCrypto::authHashFor(account.kdf, account.kdfSalt, std::move(currentPassword)));
    const std::string privateKey = _privateKey.empty() ? account.protectedPrivateKey : _privateKey;
    const std::string publicKey = _publicKey.empty() ? account.publicKey : _publicKey;
    NewAccountKeys keys =
        co_await _safe(VaultCrypto::rewrap(std::move(newPassword), privateKey, publicKey, _vaultKey));
    const AccountInfo record{account.id,     account.email,          keys.kdf,
                             keys.kdfSalt,   keys.protectedVaultKey, keys.protectedPrivateKey,
                             keys.publicKey, _state.revision};
    // Written down first: should the answer be lost, or Halvo end before it comes, the next
    // sync still finds out which of the two records the server holds.
    _passwordChange = record;
    auto noting = _notePasswordChange();
    co_await noting;
    std::exception_ptr failure;
    _rekeying = true;
    try {
        co_await _api->rekey(hash, keys);
    } catch (const ApiException& e) {
        failure = std::current_exception();
        if (refusedForCertain(e)) _passwordChange.reset();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    _rekeying = false;
    if (!_passwordChange) {
        _passwordChange.reset();
        auto clearing = _notePasswordChange();
        co_await clearing;
        std::rethrow_exception(failure);
    }
    // Whatever the answer said, the salt the server gives now tells which password it holds.
    auto settling = _settlePasswordChange();
    const PasswordChange outcome = co_await settling;
    if (outcome == PasswordChange::changed) co_return;
    if (outcome == PasswordChange::unknown) throw VaultError(kChangeUnknown);
    if (failure) std::rethrow_exception(failure);
    throw VaultError(kNotChanged);
}

QCoro::Task<void> VaultRepository::_readPasswordChange() {
    if (!_passwordChangeRead) {
        const std::optional<Json> doc = co_await _safe(_stores->local.loadDoc(kPasswordChangeDoc));
        _passwordChangeRead = true;
        _passwordChange.reset();
        if (doc && doc->is_object() && doc->contains("account")) {
            try {
                _passwordChange = AccountInfo::fromJson(doc->at("account"));
            } catch (const std::exception&) {
                qDebug() << "Ignoring an unreadable password-change record";
            }
        }
    }
}

QCoro::Task<VaultRepository::PasswordChange> VaultRepository::_settlePasswordChange() {
    auto reading = _readPasswordChange();
    co_await reading;
    const std::optional<AccountInfo> changed = _passwordChange;
    if (!changed || !_state.account) co_return PasswordChange::none;
    const AccountInfo current = *_state.account;
    if (changed->id != current.id) {
        _passwordChange.reset();
        auto clearing = _notePasswordChange();
        co_await clearing;
        co_return PasswordChange::none;
    }
    std::optional<KdfParams> kdf;
    try {
        kdf = co_await _api->prelogin(current.email);
    } catch (const Failure&) {
        co_return PasswordChange::unknown;
    }
    // Signed out, or another account, while the question was on the way.
    if (!_state.account || _state.account->id != current.id || !_passwordChange)
        co_return PasswordChange::none;
    PasswordChange outcome = PasswordChange::unchanged;
    if (*kdf == changed->kdf && _api->kdfSalt() == changed->kdfSalt) {
        AccountInfo record = *changed;
        record.revision = _state.revision;
        co_await _safe(_stores->local.saveAccount(record, _state.revision));
        _publish({.account = std::move(record)});
        outcome = PasswordChange::changed;
    }
    _passwordChange.reset();
    auto clearing = _notePasswordChange();
    co_await clearing;
    co_return outcome;
}

QCoro::Task<void> VaultRepository::_notePasswordChange() {
    _passwordChangeRead = true;
    Json doc = passwordChangeDoc(_passwordChange);
    auto writing = _safe(_stores->local.saveDoc(kPasswordChangeDoc, std::move(doc)));
    co_await writing;
}

QString VaultRepository::normalizeServerUrl(const QString& address) {
    QString url = address.trimmed();
    while (url.endsWith('/')) url.chop(1);
    if (url.isEmpty()) throw VaultError(QString::fromUtf8("Enter a server address."));
    const QString wrongScheme = QString::fromUtf8("Enter an address starting with https://.");
    const bool https = url.startsWith(QLatin1String("https://"));
    if (!https && !url.startsWith(QLatin1String("http://"))) throw VaultError(wrongScheme);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) throw VaultError(wrongScheme);
    // Plain HTTP would carry the password hash and the tokens in clear: only to this machine.
    if (!https) {
        const QString host = parsed.host();
        const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                              QHostAddress(host).isLoopback();
        if (!loopback) throw VaultError(wrongScheme);
    }
    return url;
}

QCoro::Task<void> VaultRepository::setServerUrl(QString address) {
    const QString url = normalizeServerUrl(address);
    co_await _safe(_stores->local.saveSetting("server_url", url.toStdString()));
    if (_api) _api->setServerUrl(url);
    _publish({.serverUrl = url});
}

QCoro::Task<void> VaultRepository::setQuickUnlock(bool on) {
    co_await _safe(_stores->local.saveSetting("quick_unlock", on));
    bool stored = false;
    if (on && !_vaultKey.empty()) {
        stored = co_await _safe(_stores->secure.writeQuickUnlockKey(toBase64(_vaultKey)));
        if (!stored) {
            throw VaultError(QString::fromUtf8(
                "This device has no keychain available, so quick unlock cannot be turned on."));
        }
    } else {
        co_await _safe(_stores->secure.clearQuickUnlockKey());
    }
    // Offered only when a key really is stored (turning it on while locked stores none).
    _publish({.quickUnlockAvailable = stored,
              .quickUnlockEnabled = on,
              .keychainAvailable = _stores->secure.available()});
}

QCoro::Task<std::string> VaultRepository::sealLocal(Json object, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    co_return VaultCrypto::_seal(purpose, _vaultKey, object.dump());
}

QCoro::Task<std::string> VaultRepository::sealLocalText(std::string json, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    co_return VaultCrypto::_seal(purpose, _vaultKey, json);
}

QFuture<std::string> VaultRepository::sealLocalTextAway(std::string json, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    return QtConcurrent::run([key = _vaultKey, json = std::move(json), purpose = std::move(purpose)] {
        return VaultCrypto::_seal(purpose, key, json);
    });
}

VaultRepository::LocalSealer VaultRepository::localSealer() const {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    return [key = _vaultKey](std::string& out, std::string_view json, std::string_view purpose) {
        sealTextInto(out, key, purpose, json);
    };
}

QCoro::Task<std::optional<Json>> VaultRepository::openLocal(std::string sealed, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    try {
        const SecretBytes plain =
            VaultCrypto::_open(purpose, sealed, _vaultKey, VaultCrypto::itemDamagedMessage);
        Json object = Json::parse(asText(plain), nullptr, false);
        if (object.is_object()) co_return object;
    } catch (const CryptoFailure&) {
    }
    co_return std::nullopt;
}

QCoro::Task<int> VaultRepository::requestSignUpCode(std::string email, std::string humanCheckToken) {
    co_return co_await _api->startEmailCode(std::move(email), std::move(humanCheckToken));
}

QCoro::Task<std::string> VaultRepository::confirmSignUpCode(std::string code, std::string email) {
    co_return co_await _api->verifyEmailCode(std::move(code), std::move(email));
}

QCoro::Task<ServerCapabilities> VaultRepository::serverCapabilities() {
    co_return co_await _api->capabilities();
}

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
    for (int attempt = 0;; ++attempt) {
        ItemsEdit edit = prepare();
        std::shared_ptr<const std::vector<VaultItem>> from = _state.items.shared();
        // A small list, and one that keeps changing under the edit, is edited here.
        if (from->size() < kEditAwayFrom || attempt == 3) {
            std::vector<VaultItem> items = *from;
            edit(items);
            co_return std::optional<std::vector<VaultItem>>(std::move(items));
        }
        QFuture<std::shared_ptr<std::vector<VaultItem>>> editing =
            QtConcurrent::run(editedCopy, from, std::move(edit));
        std::shared_ptr<std::vector<VaultItem>> edited = co_await _safe(awaitFuture(std::move(editing)));
        const bool unchanged = _state.items.shared() == from;
        if (unchanged && _current(ticket))
            co_return std::optional<std::vector<VaultItem>>(std::move(*edited));
        releaseAway(std::move(edited));
        if (!_current(ticket)) co_return std::nullopt;
    }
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
    co_await _safe(_stores->local.saveItemsFrom(std::move(produce)));
}

void VaultRepository::_dropUnreadable(const std::unordered_set<std::string>& ids) {
    const auto held = [&](const StoredItem& s) { return ids.count(s.id) > 0; };
    if (std::none_of(_unreadable->begin(), _unreadable->end(), held)) return;
    auto rest = std::make_shared<std::vector<StoredItem>>(*_unreadable);
    std::erase_if(*rest, held);
    _unreadable = std::move(rest);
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
    try {
        for (std::vector<PushRecord>& batch : pushBatches(std::move(records))) {
            const auto revisions = co_await _api->pushItems(std::move(batch));
            // Locked, signed out or signed in elsewhere while the batch was on the way.
            if (!_current(ticket)) co_return;
            for (const auto& answered : revisions) _unanswered.erase(answered.first);
            auto answered = std::make_shared<Answered>();
            auto editing = _editedItems(_answering(revisions, sent, answered));
            std::optional<std::vector<VaultItem>> items = co_await editing;
            if (!items) co_return;
            // An answer that would take an item back to an older revision would let that older
            // version be replayed over it.
            if (answered->lowered) throw ApiException(kUnreadableReplyMessage);
            if (_merging) _changedDuringMerge.insert(answered->ids.begin(), answered->ids.end());
            _publish({.items = std::move(*items), .offline = false});
        }
        co_await _persist();
    } catch (const OfflineException&) {
        if (_current(ticket)) {
            _publish({.offline = true});
            throw;
        }
    } catch (...) {
        // A failure of an earlier session's push belongs to nobody.
        if (_current(ticket)) throw;
    }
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
    if (!_sessionRefused && !_writingTokens) stored = co_await _safe(_stores->secure.readTokens());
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
    try {
        SyncPage page = co_await _api->sync(_state.revision);
        // A reply for another session, or for a vault locked meanwhile, is dropped.
        if (!_current(ticket)) co_return false;
        const std::int64_t revision = page.revision;
        // Nothing changed: nothing to merge or write.
        if (page.items.empty() && revision == _state.revision) co_return true;

        // A large page merges off the event loop; edits made meanwhile win over it.
        auto job = std::make_shared<MergeJob>(
            MergeJob{_state.items.shared(), std::move(page.items), _vaultKey, _unreadable, _ownPushes()});
        _merging = true;
        _changedDuringMerge.clear();
        QFuture<std::shared_ptr<MergeResult>> merging = QtConcurrent::run(runMerge, job);
        std::shared_ptr<MergeResult> merged = co_await _safe(awaitFuture(std::move(merging)));
        // A merge of keys forgotten meanwhile leaves the flag to the merge of the keys now.
        if (!_current(ticket)) co_return false;
        _merging = false;
        if (merged->failure) std::rethrow_exception(merged->failure);
        if (!_changedDuringMerge.empty()) _remergeChanged(merged->items, merged->unreadable, job->remote);
        _unreadable = std::make_shared<const std::vector<StoredItem>>(std::move(merged->unreadable));
        _publish({.items = std::move(merged->items), .revision = revision});
        // A whole page takes the event loop a while to free.
        releaseAway(std::move(job));
        co_await _persist();
        co_await _safe(_stores->local.saveRevision(revision));
        co_return _current(ticket);
    } catch (const OfflineException&) {
        if (!_current(ticket)) co_return false;
        _merging = false;
        _publish({.offline = true});
        throw;
    } catch (...) {
        // A failure of an earlier session's fetch belongs to nobody.
        if (!_current(ticket)) co_return false;
        _merging = false;
        throw;
    }
}

QCoro::Task<void> VaultRepository::sync() {
    if (_vaultKey.empty() || _state.syncing || !_api) co_return;
    // Without tokens nothing can sync: the keyring may hold them by now (it answered late at
    // start-up), or the session is over and the line says so.
    if (!_api->hasTokens()) {
        auto resuming = _resumeSession();
        if (!co_await resuming) co_return;
    }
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
        if (!_current(ticket)) co_return _endSync(run, {});
        _endSync(
            run,
            {.offline = false, .lastSyncAt = QDateTime::currentDateTime(), .syncMessage = clearMessage()});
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

namespace halvo {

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
    co_return co_await _safe(VaultCrypto::sealBackup(std::move(content), std::move(password)));
}

QCoro::Task<int> VaultRepository::importBackup(std::string fileText, std::string password) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    const Json content = co_await _safe(VaultCrypto::openBackup(std::move(fileText), std::move(password)));
    if (_vaultKey.empty()) throw VaultError(kLocked);

    // Read every entry before touching the state: all of the file or nothing.
    auto read = std::make_shared<std::vector<BackupEntry>>(VaultCrypto::backupEntries(content));
    // Sealed now, away from the event loop, so that every later write keeps their ciphertexts.
    const std::uint64_t keys = _keys;
    QFuture<std::vector<std::shared_ptr<const SealedPayload>>> sealing =
        QtConcurrent::run(sealEntries, read, _vaultKey);
    std::vector<std::shared_ptr<const SealedPayload>> sealed =
        co_await _safe(awaitFuture(std::move(sealing)));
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
