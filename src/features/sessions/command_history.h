#pragma once
// Per-host commands the user typed, most recent first, offered as completions. Kept in
// history.json sealed with the vault key, so it is private to this device and readable
// only while the vault is unlocked.
#include "core/state/provider.h"
#include "core/storage/local_store.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QTimer>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo {

class VaultRepository;

// The purpose label history.json is sealed under. Never change it.
inline constexpr char kHistoryPurpose[] = "halvo.command-history.1";

// A finished line is remembered only when it does not start with a blank, is 1 to 500
// characters once trimmed, and shows on the terminal's cursor line (so input the other
// side did not echo, such as a password, is not).
bool shouldRemember(const std::string& line, const std::string& cursorLine);

class CommandHistory : public Notifier {
    Q_OBJECT
  public:
    static constexpr int kPerHost = 300;
    static constexpr int kSuggestions = 3;
    static constexpr std::chrono::milliseconds kSaveDelay{2000};

    using State = std::map<std::string, std::vector<std::string>>;

    CommandHistory(VaultRepository& vault, QString dataFolder, QObject* parent = nullptr);
    ~CommandHistory() override;

    const State& state() const { return _state; }

    QCoro::Task<void> add(std::string hostKey, std::string line);
    // At most three earlier commands that begin with `typed`, this host's first.
    std::vector<std::string> suggest(const std::string& hostKey, const std::string& typed);
    QCoro::Task<void> clear();

    // Writes a pending change now, while the vault key is still there.
    void flush();

  private:
    void _publish(State state);
    void _apply(const std::function<void(State&)>& change);
    void _startLoad();
    QFuture<void> _afterLoad();
    QCoro::Task<void> _load(std::uint64_t generation);
    QCoro::Task<void> _save();
    QCoro::Task<void> _saveSealed(std::string sealed);
    void _reset();
    void _writeNowBlocking();

    VaultRepository& _vault;
    LocalStore _store;
    bool _prepared = false;
    bool _loaded = false;
    // Adds and clears that come while the document loads, applied after it in order.
    bool _loading = false;
    std::vector<std::function<void(State&)>> _queued;
    std::vector<std::function<void()>> _loadWaiters;
    std::uint64_t _generation = 0;
    QTimer _saveTimer;
    State _state;
};

extern const Provider<CommandHistory> commandHistoryProvider;

}  // namespace halvo
