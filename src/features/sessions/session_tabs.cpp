/*
 * Keeps the ordered list of tabs, each a list of session ids shown as panes, and replaces the
 * whole list on every change. Each mutator finds the tab holding a session by a linear scan and
 * builds a changed copy through copyWith. It then swaps the copy in through _replace or _publish,
 * which stores it and emits changed once.
 */
#include "features/sessions/session_tabs.h"

#include <QUuid>

#include <algorithm>

namespace halvo {

SessionTab SessionTab::copyWith(const Changes& c) const {
    SessionTab next = *this;
    if (c.panes) next.panes = *c.panes;
    if (c.focused) next.focused = *c.focused;
    if (c.axis) next.axis = *c.axis;
    if (c.broadcast) next.broadcast = *c.broadcast;
    return next;
}

// Returns the index of the first tab whose panes hold the session, or -1.
int SessionTabs::_indexOf(const std::string& sessionId) const {
    for (size_t i = 0; i < _tabs.size(); ++i) {
        const auto& panes = _tabs[i].panes;
        if (std::find(panes.begin(), panes.end(), sessionId) != panes.end()) return int(i);
    }
    return -1;
}

// Every change goes through here, so listeners see one changed signal per operation.
void SessionTabs::_publish(std::vector<SessionTab> tabs) {
    _tabs = std::move(tabs);
    Q_EMIT changed();
}

// Swaps in the tab with the same id. An id matching no tab changes nothing but still signals.
void SessionTabs::_replace(SessionTab tab) {
    std::vector<SessionTab> next = _tabs;
    for (auto& t : next)
        if (t.id == tab.id) t = tab;
    _publish(std::move(next));
}

void SessionTabs::addTab(const std::string& sessionId, const std::optional<std::string>& after) {
    // A fresh id, the session as the only pane, and that session focused.
    SessionTab tab{QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), {sessionId}, sessionId};
    std::vector<SessionTab> next = _tabs;
    // With no after, or an after held by no tab, the new tab goes at the end.
    const int at = after ? _indexOf(*after) : -1;
    if (at < 0)
        next.push_back(std::move(tab));
    else
        next.insert(next.begin() + at + 1, std::move(tab));
    _publish(std::move(next));
}

bool SessionTabs::addPane(const std::string& sessionId, PaneAxis axis, const std::string& beside) {
    const int at = _indexOf(beside);
    if (at < 0) return false;
    const SessionTab& tab = _tabs[size_t(at)];
    // A full tab of four panes is left untouched, and the false return tells the caller.
    if (int(tab.panes.size()) >= SessionTab::kMaxPanes) return false;
    std::vector<std::string> panes = tab.panes;
    // With panes a, b and beside a, adding c gives a, c, b.
    panes.insert(std::find(panes.begin(), panes.end(), beside) + 1, sessionId);
    _replace(tab.copyWith(
        {.panes = panes, .focused = sessionId, .axis = tab.panes.size() == 1 ? axis : tab.axis}));
    return true;
}

void SessionTabs::remove(const std::string& sessionId) {
    const int at = _indexOf(sessionId);
    if (at < 0) return;
    const SessionTab& tab = _tabs[size_t(at)];
    std::vector<std::string> panes = tab.panes;
    // _indexOf found the session in this tab, so this find cannot miss.
    panes.erase(std::find(panes.begin(), panes.end(), sessionId));
    if (panes.empty()) {
        std::vector<SessionTab> next = _tabs;
        next.erase(next.begin() + at);
        _publish(std::move(next));
        return;
    }
    // Closing the focused pane moves the focus to the first pane left. Broadcast turns off once
    // only one pane remains.
    const std::string focused = tab.focused == sessionId ? panes.front() : tab.focused;
    _replace(
        tab.copyWith({.panes = panes, .focused = focused, .broadcast = tab.broadcast && panes.size() >= 2}));
}

std::optional<SessionTab> SessionTabs::tabOf(const std::string& sessionId) const {
    const int at = _indexOf(sessionId);
    if (at < 0) return std::nullopt;
    return _tabs[size_t(at)];
}

void SessionTabs::focus(const std::string& sessionId) {
    const int at = _indexOf(sessionId);
    // Already focused, or in no tab: no copy and no signal.
    if (at < 0 || _tabs[size_t(at)].focused == sessionId) return;
    _replace(_tabs[size_t(at)].copyWith({.focused = sessionId}));
}

void SessionTabs::setBroadcast(const std::string& tabId, bool on) {
    for (const SessionTab& tab : _tabs) {
        if (tab.id != tabId) continue;
        // Asking to turn broadcast on for a single-pane tab stores off.
        _replace(tab.copyWith({.broadcast = on && tab.panes.size() >= 2}));
        return;
    }
}

void SessionTabs::clear() {
    // Drops every tab, still with one changed signal.
    _publish({});
}

const Provider<SessionTabs> sessionTabsProvider{
    [](ProviderContainer&) { return std::make_unique<SessionTabs>(); }};

}  // namespace halvo
