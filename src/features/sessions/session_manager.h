#pragma once
// The holder of every live session: the published list of SessionState, the private
// runtime of each (connection, channel, SFTP client, pending questions, output, recorder,
// line tracking), placement in tabs, the answers to a connection's questions, input
// routing, closing and reconnecting. Connecting is its SessionConnector's.
#include "core/ssh/ssh_service.h"
#include "core/state/provider.h"
#include "features/sessions/line_tracker.h"
#include "features/sessions/session_state.h"
#include "features/sessions/session_tabs.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

class SessionConnector;
class SftpClient;
class TerminalModel;
class VaultRepository;
struct ChannelEnd;
struct SessionLink;
struct SessionRuntime;

// The session that has the keyboard and whose tab the sessions screen shows.
class ActiveSession : public Notifier {
    Q_OBJECT
  public:
    using Notifier::Notifier;
    const std::optional<std::string>& state() const { return _id; }
    void set(std::optional<std::string> id);

  private:
    std::optional<std::string> _id;
};

struct SessionManagerOptions {
    SshDeadlines deadlines;
};

class SessionManager : public Notifier {
    Q_OBJECT
  public:
    explicit SessionManager(ProviderContainer& container, SessionManagerOptions options = {},
                            QObject* parent = nullptr);
    ~SessionManager() override;

    // Every session, in the order they were opened.
    const std::vector<SessionState>& state() const { return _sessions; }
    int count() const { return int(_sessions.size()); }

    struct Placement {
        std::optional<std::string> after;  // new tab right after this session's tab
        std::optional<PaneAxis> axis;      // with `beside`: a split pane
        std::optional<std::string> beside;
    };

    std::string openTerminal(const VaultItem& hostItem);
    std::string openFiles(const VaultItem& hostItem);
    std::string openLocal(Placement placement = {});
    // The same thing again: a new tab right after, or with an axis a split beside it.
    // None when the session is unknown or its host is gone.
    std::optional<std::string> duplicate(const std::string& id, std::optional<PaneAxis> axis = std::nullopt);

    void resolveHostKey(const std::string& id, bool accept);
    void answerPrompt(const std::string& id, std::optional<std::vector<std::string>> answers);

    // Typed into a session: line tracking and history, then to this session's channel or,
    // in a broadcasting tab, to every pane's.
    void input(const std::string& id, std::string_view text);
    QCoro::Task<void> reconnect(std::string id);
    QCoro::Task<void> close(std::string id);
    QCoro::Task<void> closeTab(std::string id);
    QCoro::Task<void> closeOthers(std::string id);
    void closeAll();

    std::optional<SessionState> byId(const std::string& id) const;
    SftpClient* sftpFor(const std::string& id) const;
    std::shared_ptr<CurrentLine> lineOf(const std::string& id) const;
    // Whether a session has a runtime (is open).
    bool isOpen(const std::string& id) const { return _runtimes.count(id) > 0; }

  private:
    using Runtime = SessionRuntime;

    std::string _openHost(const VaultItem& hostItem, SessionKind kind, Placement placement);
    void _add(SessionState state, const Placement& placement);
    void _update(const std::string& id, const SessionStateChanges& change);
    std::shared_ptr<Runtime> _runtimeOf(const std::string& id) const;
    bool _current(const std::string& id, const std::shared_ptr<Runtime>& runtime) const;

    // Connects the session's current runtime; a failure becomes its error.
    QCoro::Task<void> _connect(std::string id);
    SessionLink _linkFor(const std::string& id, const std::shared_ptr<Runtime>& runtime);
    void _markConnected(const std::string& id, const std::shared_ptr<Runtime>& runtime);
    void _fail(const std::string& id, const std::shared_ptr<Runtime>& runtime, QString message,
               std::optional<QString> detail);
    QCoro::Task<bool> _askAboutHostKey(std::string id, HostKeyPrompt prompt);
    QCoro::Task<std::optional<std::vector<std::string>>> _askForInput(std::string id, AuthPrompt prompt);
    QCoro::Task<void> _ended(std::string id, std::shared_ptr<Runtime> runtime, ChannelEnd end);
    QCoro::Task<void> _teardown(std::string id, bool keepRuntime);
    std::shared_ptr<TerminalModel> _newTerminal();
    std::string _cursorLineText(const std::string& id) const;
    void _watchVault();

    ProviderContainer& _container;
    VaultRepository& _vault;
    SessionTabs& _tabs;
    ActiveSession& _active;
    std::unique_ptr<SessionConnector> _connector;
    std::vector<SessionState> _sessions;
    // A session is open while it has an entry.
    std::map<std::string, std::shared_ptr<Runtime>> _runtimes;
    bool _signedIn = false;
};

// Options for the manager sessionManagerProvider makes (tests shorten deadlines).
SessionManagerOptions& sessionManagerOptions();

extern const Provider<SessionManager> sessionManagerProvider;
extern const Provider<ActiveSession> activeSessionProvider;

}  // namespace halvo
