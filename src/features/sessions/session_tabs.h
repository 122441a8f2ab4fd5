#pragma once
// The tab strip: each tab holds one to four sessions as split panes. Knows nothing of
// connections; the session manager places and removes sessions.
#include "core/state/provider.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo {

enum class PaneAxis { horizontal, vertical };

struct SessionTab {
    static constexpr int kMaxPanes = 4;

    std::string id;
    std::vector<std::string> panes;  // display order
    std::string focused;             // always one of `panes`
    PaneAxis axis = PaneAxis::horizontal;
    bool broadcast = false;

    struct Changes {
        std::optional<std::vector<std::string>> panes;
        std::optional<std::string> focused;
        std::optional<PaneAxis> axis;
        std::optional<bool> broadcast;
    };
    SessionTab copyWith(const Changes& changes) const;
    bool operator==(const SessionTab&) const = default;
};

class SessionTabs : public Notifier {
    Q_OBJECT
  public:
    using Notifier::Notifier;

    const std::vector<SessionTab>& state() const { return _tabs; }

    // A one-pane tab right after the tab holding `after`, or at the end.
    void addTab(const std::string& sessionId, const std::optional<std::string>& after = std::nullopt);
    // Into the tab of `beside`, right after it, focused. No when that tab is full or there
    // is none. The axis counts only when the tab goes from one pane to two.
    bool addPane(const std::string& sessionId, PaneAxis axis, const std::string& beside);
    void remove(const std::string& sessionId);
    std::optional<SessionTab> tabOf(const std::string& sessionId) const;
    void focus(const std::string& sessionId);
    // On only with two or more panes.
    void setBroadcast(const std::string& tabId, bool on);
    void clear();

  private:
    void _replace(SessionTab tab);
    void _publish(std::vector<SessionTab> tabs);
    int _indexOf(const std::string& sessionId) const;

    std::vector<SessionTab> _tabs;
};

extern const Provider<SessionTabs> sessionTabsProvider;

}  // namespace halvo
