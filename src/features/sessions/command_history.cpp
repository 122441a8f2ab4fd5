/*
 * Keeps each host's typed commands in memory, loads them from the sealed "history" document the
 * first time add or suggest is called, and saves them through the vault two seconds after the last
 * change. The load is asynchronous. Adds and clears that arrive during it are queued and replayed
 * on the loaded state, and their callers wait on futures that finish when the load ends or a reset
 * happens. A generation counter lets a reset, triggered when the vault stops being unlocked, throw
 * away a load still in flight. On quit, a pending save is written synchronously.
 */
#include "features/sessions/command_history.h"
#include "models/json.h"

#include "core/async/async.h"
#include "core/vault/vault_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QString>

#include <algorithm>

namespace halvo {

namespace {

QString trimmedText(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// Built outside the coroutines: a lambda made inside one must not capture.
std::function<void(CommandHistory::State&)> addChange(std::string hostKey, std::string command) {
    // Puts the command at the front and drops its older copy, keeping at most kPerHost entries.
    // For example, [ls, cd, ls -la] plus "cd" becomes [cd, ls, ls -la]. An unknown host gets a new
    // list through operator[].
    return [hostKey = std::move(hostKey), command = std::move(command)](CommandHistory::State& state) {
        std::vector<std::string>& list = state[hostKey];
        std::vector<std::string> next{command};
        for (const std::string& old : list)
            if (old != command && int(next.size()) < CommandHistory::kPerHost) next.push_back(old);
        list = std::move(next);
    };
}

// The promise is shared so the returned function can be copied into _loadWaiters and still finish
// the same future.
std::function<void()> finisher(std::shared_ptr<QPromise<void>> promise) {
    return [promise] { promise->finish(); };
}

}  // namespace

// The check uses the raw line, so a leading blank rejects it before trimming. The trimmed text
// only has to appear somewhere within the cursor line.
bool shouldRemember(const std::string& line, const std::string& cursorLine) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return false;
    const QString t = trimmedText(line);
    if (t.isEmpty() || t.size() > 500) return false;
    return cursorLine.find(t.toStdString()) != std::string::npos;
}

CommandHistory::CommandHistory(VaultRepository& vault, QString dataFolder, QObject* parent)
    : Notifier(parent), _vault(vault), _store(std::move(dataFolder)) {
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(kSaveDelay);
    // Every start restarts the single-shot timer, so a burst of changes leads to one save two
    // seconds after the last.
    connect(&_saveTimer, &QTimer::timeout, this, [this] { launch(this, _save()); });
    connect(&_vault, &VaultRepository::keyForgetting, this, &CommandHistory::flush);
    // Leaving the unlocked state wipes memory and cancels any pending load or save. It only does
    // so when something is loaded, held or waiting, which avoids emitting changed for nothing.
    connect(&_vault, &VaultRepository::changed, this, [this] {
        if (_vault.state().status != VaultStatus::unlocked &&
            (_loaded || !_state.empty() || _saveTimer.isActive()))
            _reset();
    });
    // Quitting ends the event loop: write synchronously what is still waiting.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &CommandHistory::_writeNowBlocking);
}

CommandHistory::~CommandHistory() {
    _saveTimer.stop();
}

void CommandHistory::_publish(State state) {
    _state = std::move(state);
    Q_EMIT changed();
}

void CommandHistory::_apply(const std::function<void(State&)>& change) {
    // Changed in place: only the host's own list is rebuilt, not every host's.
    change(_state);
    Q_EMIT changed();
}

void CommandHistory::_startLoad() {
    // Marked loaded before the load finishes, so repeated calls start only one load; _reset clears
    // the flag.
    if (_loaded) return;
    _loaded = true;
    _loading = true;
    launch(this, _load(_generation));
}

QCoro::Task<void> CommandHistory::_load(std::uint64_t generation) {
    State loaded;
    try {
        // _prepared is shared with _saveSealed, so the store is initialised at most once per
        // object.
        if (!_prepared) {
            auto init = _store.init();
            co_await init;
            _prepared = true;
        }
        auto reading = _store.loadDoc(QStringLiteral("history"));
        const std::optional<Json> doc = co_await reading;
        // A missing or malformed document leaves `loaded` empty, and memory alone decides what
        // shows.
        if (doc && doc->is_object() && doc->contains("sealed") && (*doc)["sealed"].is_string()) {
            auto opening = _vault.openLocal((*doc)["sealed"].get<std::string>(), kHistoryPurpose);
            const std::optional<Json> inner = co_await opening;
            if (inner && inner->contains("hosts") && (*inner)["hosts"].is_object()) {
                for (const auto& [key, list] : (*inner)["hosts"].items()) {
                    std::vector<std::string> commands;
                    if (list.is_array())
                        for (const Json& entry : list) commands.push_back(jsonread::textForm(entry));
                    loaded[key] = std::move(commands);
                }
            }
        }
    } catch (...) {
        // Locked, unreadable or oddly shaped: the history shows what is in memory.
    }
    // _reset has already woken the waiters and published an empty state, so nothing here may touch
    // them.
    if (generation != _generation) co_return;  // reset meanwhile
    // Memory first: a load starts from an empty state, so what is here came meanwhile.
    for (auto& [key, list] : _state) loaded[key] = list;
    _loading = false;
    auto queued = std::move(_queued);
    _queued.clear();
    // Queued changes run after the memory merge, so a clear queued during the load empties
    // everything.
    for (const auto& change : queued) change(loaded);
    _publish(std::move(loaded));
    // A save is scheduled only if queued changes altered the loaded document.
    if (!queued.empty()) _saveTimer.start();
    auto waiters = std::move(_loadWaiters);
    _loadWaiters.clear();
    for (const auto& wake : waiters) wake();
}

QCoro::Task<void> CommandHistory::add(std::string hostKey, std::string line) {
    const std::string command = trimmedText(line).toStdString();
    if (command.empty()) co_return;
    auto change = addChange(std::move(hostKey), command);
    // Once the load has finished, _loading is false and the change applies at once.
    _startLoad();
    if (_loading) {
        // Applied in order right after the loaded document, before this returns.
        _queued.push_back(change);
        QFuture<void> loaded = _afterLoad();
        co_await loaded;
    } else {
        _apply(change);
        _saveTimer.start();
    }
}

QFuture<void> CommandHistory::_afterLoad() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> loaded = promise->future();
    _loadWaiters.push_back(finisher(promise));
    return loaded;
}

std::vector<std::string> CommandHistory::suggest(const std::string& hostKey, const std::string& typed) {
    _startLoad();
    std::vector<std::string> out;
    // At least two non-blank characters are needed. The prefix test uses `typed` as given, and an
    // entry equal to `typed` is never offered because it must be longer.
    if (trimmedText(typed).size() < 2) return out;
    auto take = [&](const std::vector<std::string>& list) {
        for (const std::string& c : list) {
            if (c.size() > typed.size() && c.compare(0, typed.size(), typed) == 0 &&
                std::find(out.begin(), out.end(), c) == out.end()) {
                out.push_back(c);
                if (int(out.size()) == kSuggestions) return true;
            }
        }
        return false;
    };
    // This host's list is scanned first, then the other hosts in key order, skipping commands
    // already offered and stopping at kSuggestions.
    if (const auto it = _state.find(hostKey); it != _state.end() && take(it->second)) return out;
    for (const auto& [key, list] : _state)
        if (key != hostKey && take(list)) return out;
    return out;
}

QCoro::Task<void> CommandHistory::clear() {
    // Stopped first so a timed save cannot write the state from before the clear.
    _saveTimer.stop();
    if (_loading) {
        // A clear made while the document loads stays a clear once it has loaded.
        _queued.push_back([](State& state) { state.clear(); });
        QFuture<void> loaded = _afterLoad();
        co_await loaded;
        // _load restarts the timer when changes were queued; the clear saves right below instead.
        _saveTimer.stop();
    } else {
        _publish({});
    }
    auto saving = _save();
    co_await saving;
}

void CommandHistory::flush() {
    if (!_saveTimer.isActive()) return;
    _saveTimer.stop();
    // Sealing happens before the first suspension, so it is done while the key is here.
    launch(this, _save());
}

QCoro::Task<void> CommandHistory::_save() {
    // While locked nothing is written; the change stays in memory only.
    if (_vault.state().status != VaultStatus::unlocked) co_return;
    std::string sealed;
    try {
        auto sealing = _vault.sealLocal(Json{{"hosts", _state}}, kHistoryPurpose);
        sealed = co_await sealing;
    } catch (...) {
        co_return;
    }
    auto writing = _saveSealed(std::move(sealed));
    co_await writing;
}

QCoro::Task<void> CommandHistory::_saveSealed(std::string sealed) {
    try {
        if (!_prepared) {
            auto init = _store.init();
            co_await init;
            _prepared = true;
        }
        auto writing = _store.saveDoc(QStringLiteral("history"), Json{{"sealed", sealed}});
        co_await writing;
    } catch (...) {
    }
}

void CommandHistory::_writeNowBlocking() {
    // Only a pending change needs writing; otherwise the file already matches memory.
    if (!_saveTimer.isActive()) return;
    _saveTimer.stop();
    if (_vault.state().status != VaultStatus::unlocked) return;
    try {
        auto sealing = _vault.sealLocal(Json{{"hosts", _state}}, kHistoryPurpose);
        // sealLocal finishes without suspending; the task holds its result already.
        std::string sealed;
        // Awaiting the already finished task in this coroutine fills `sealed` before take returns.
        // An empty result means sealing did not finish.
        auto take = [](QCoro::Task<std::string> task, std::string& out) -> QCoro::Task<void> {
            out = co_await task;
        };
        auto taking = take(std::move(sealing), sealed);
        if (sealed.empty()) return;
        // Uses the same {"sealed": ...} wrapper that _saveSealed stores, written to history.json
        // in the store's folder or the default one.
        const QString folder =
            _store.dataFolder().isEmpty() ? LocalStore::defaultDataFolder() : _store.dataFolder();
        QDir().mkpath(folder);
        // QSaveFile writes to a temporary file and replaces the target only on commit, so an
        // interrupted write keeps the old file.
        QSaveFile file(QDir(folder).filePath(QStringLiteral("history.json")));
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QByteArray::fromStdString(Json{{"sealed", sealed}}.dump()));
        file.commit();
    } catch (...) {
    }
}

void CommandHistory::_reset() {
    _saveTimer.stop();
    // A new generation makes any _load still running discard its result.
    ++_generation;
    _loaded = false;
    _loading = false;
    _queued.clear();
    auto waiters = std::move(_loadWaiters);
    _loadWaiters.clear();
    // Waking the waiters lets add and clear calls awaiting the load return instead of hanging;
    // their queued changes are dropped.
    for (const auto& wake : waiters) wake();
    _publish({});
}

// The history shares the vault from the container and uses the vault's data folder.
const Provider<CommandHistory> commandHistoryProvider{[](ProviderContainer& container) {
    return std::make_unique<CommandHistory>(container.read(vaultProvider), vaultProviderOptions().dataFolder);
}};

}  // namespace halvo
