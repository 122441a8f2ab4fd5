/*
 * Shows every open session, grouped into tabs, and rebuilds from three providers whenever any of
 * them changes: the session list, the tab list and the active session. `_render` first drops views
 * and tab bodies whose session or tab is gone. It then picks the current tab, renders the strip
 * and every tab body, and falls back to the empty state when nothing is open. Each
 * `SessionTabBody` lays out its `SessionView`s in one row or column with one-pixel dividers and a
 * broadcast bar. Views live in `_views` by session id and are reused across renders. An
 * application-wide event filter turns a press inside an inactive framed pane into focusing that
 * session.
 */
#include "features/sessions/sessions_screen.h"

#include "core/state/observe.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/shell_destination.h"
#include "design/text_styles.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/session_tab_strip.h"
#include "features/sessions/session_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

#include <set>

namespace halvo {

namespace {

// The one-pixel line between two panes; it ignores the mouse, so a press on it goes to the widget
// beneath.
class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), HalvoTheme::colors(this).border);
    }
};

// Linear search by id; returns nullptr when a tab lists a pane with no session. The pointer points
// into `sessions` and is only valid while that vector is unchanged.
const SessionState* sessionIn(const std::vector<SessionState>& sessions, const std::string& id) {
    for (const SessionState& s : sessions)
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace

// --- broadcast bar ---------------------------------------------------------------------

BroadcastBar::BroadcastBar(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("broadcastBar"));
    // A fixed height keeps the panes below from shifting when the bar's text changes.
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(10);
    row->addWidget(new HIconView(Icons::podcasts, 16, &HalvoColors::onWarningSoft, this));
    _text = new HText({}, TextStyles::bodySmall, &HalvoColors::onWarningSoft, this);
    _text->setObjectName(QStringLiteral("broadcastText"));
    row->addWidget(_text, 1);
    _stop = new HButton(QStringLiteral("Stop"), HButtonVariant::ghost, this);
    _stop->setObjectName(QStringLiteral("stopBroadcast"));
    _stop->setButtonSize(HButtonSize::sm);
    // Stop acts on `_tabId`, the tab passed to the last `render`, not on whichever tab is current
    // when pressed.
    _stop->setOnPressed([this] { _container.read(sessionTabsProvider).setBroadcast(_tabId, false); });
    row->addWidget(_stop);
}

// The count is every id in `tab.panes`, even one whose session is missing; for three panes the
// text reads "Typing goes to all 3 panes in this tab."
void BroadcastBar::render(const SessionTab& tab) {
    _tabId = tab.id;
    _text->setText(QStringLiteral("Typing goes to all ") + QString::number(tab.panes.size()) +
                   QStringLiteral(" panes in this tab."));
}

void BroadcastBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).warningSoft);
}

// --- tab body --------------------------------------------------------------------------

SessionTabBody::SessionTabBody(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new BroadcastBar(container, this);
    // Hidden until a render sees the tab in broadcast mode.
    _bar->hide();
    column->addWidget(_bar);
    _panes = new QWidget(this);
    // Starts left to right; `render` switches the direction to match the tab's axis.
    _paneLayout = new QBoxLayout(QBoxLayout::LeftToRight, _panes);
    _paneLayout->setContentsMargins(0, 0, 0, 0);
    _paneLayout->setSpacing(0);
    column->addWidget(_panes, 1);
}

Qt::Orientation SessionTabBody::orientation() const {
    return _axis == PaneAxis::vertical ? Qt::Vertical : Qt::Horizontal;
}

// Only panes whose session still exists are shown; `viewFor` creates a view the first time an id
// is seen. The widgets are relaid only when the list of views or the axis changes, and every shown
// view is re-rendered each call.
void SessionTabBody::render(const SessionTab& tab, bool current, const std::vector<SessionState>& sessions,
                            const std::function<SessionView*(const std::string&)>& viewFor) {
    std::vector<std::pair<SessionView*, const SessionState*>> shown;
    for (const std::string& id : tab.panes)
        if (const SessionState* s = sessionIn(sessions, id)) shown.push_back({viewFor(id), s});
    std::vector<SessionView*> views;
    for (const auto& [view, state] : shown) views.push_back(view);

    if (views != _views || tab.axis != _axis) {
        // Take the panes out and put them back in the new order or direction: the same
        // widgets, so nothing inside them starts over.
        while (_paneLayout->count() > 0) delete _paneLayout->takeAt(0);
        // Dividers are rebuilt from scratch: n views get n-1 dividers, one before each view after
        // the first.
        for (QWidget* divider : _dividers) delete divider;
        _dividers.clear();
        _axis = tab.axis;
        _paneLayout->setDirection(_axis == PaneAxis::vertical ? QBoxLayout::TopToBottom
                                                              : QBoxLayout::LeftToRight);
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (i > 0) {
                auto* divider = new Divider(_panes);
                // The divider is thin across the split: one pixel tall when panes stack top to
                // bottom, one pixel wide when they sit side by side.
                if (_axis == PaneAxis::vertical)
                    divider->setFixedHeight(1);
                else
                    divider->setFixedWidth(1);
                _dividers.push_back(divider);
                _paneLayout->addWidget(divider);
                divider->show();
            }
            // A new view has no parent, and a pane may have moved from another tab's body; both
            // cases are reparented here.
            if (views[i]->parentWidget() != _panes) views[i]->setParent(_panes);
            // Stretch 1 gives every pane an equal share of the space.
            _paneLayout->addWidget(views[i], 1);
            views[i]->show();
        }
        _views = views;
    }
    // One pane is active whenever its tab is current. In a split, only the tab's focused pane is;
    // with panes A and B focused on B, only B gets `active`.
    const bool framed = views.size() >= 2;
    for (const auto& [view, state] : shown)
        view->render(*state, current && (!framed || tab.focused == state->id), framed);

    // The bar is only refreshed while visible, so a hidden bar keeps its last tab id.
    _bar->setVisible(tab.broadcast);
    if (tab.broadcast) _bar->render(tab);
}

// --- the screen ------------------------------------------------------------------------

SessionsScreen::SessionsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("sessionsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _pages = new QStackedWidget(this);
    layout->addWidget(_pages);

    // The lambdas capture the container by pointer, since they outlive this constructor's stack
    // frame.
    ProviderContainer* c = &_container;
    _empty = new HEmptyState(
        Icons::terminal, QStringLiteral("No open sessions"),
        QStringLiteral(
            "Connect to a host to open a terminal or browse its files. Sessions keep running while you "
            "look at other screens."),
        {QStringLiteral("Go to hosts"),
         [c] { c->read(shellDestinationProvider).set(ShellDestination::hosts); }},
        {QStringLiteral("Open a local shell"), [c] { c->read(sessionManagerProvider).openLocal(); }});
    _empty->setObjectName(QStringLiteral("sessionsEmpty"));
    _pages->addWidget(_empty);

    auto* main = new QWidget(_pages);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _strip = new SessionTabStrip(_container, main);
    column->addWidget(_strip);
    _bodies = new QStackedWidget(main);
    _bodies->setObjectName(QStringLiteral("tabBodies"));
    column->addWidget(_bodies, 1);
    _pages->addWidget(main);

    // Any of the three sources triggers a full `_render`, so the order of changes between them
    // does not matter.
    observe(_container.read(sessionManagerProvider), this, &SessionsScreen::_render);
    QObject::connect(&_container.read(sessionTabsProvider), &SessionTabs::changed, this,
                     &SessionsScreen::_render);
    QObject::connect(&_container.read(activeSessionProvider), &ActiveSession::changed, this,
                     &SessionsScreen::_render);
    // Choosing a tab moves the keys into the active session's view.
    connect(_strip, &SessionTabStrip::tabChosen, this, &SessionsScreen::focusActive);
    // Installed on the whole application so presses on any child are seen; the destructor removes
    // it.
    qApp->installEventFilter(this);
}

// Does nothing when there is no active session or it has no view yet.
void SessionsScreen::focusActive() {
    const std::optional<std::string>& active = _container.read(activeSessionProvider).state();
    if (!active) return;
    if (SessionView* view = viewOf(*active)) view->takeFocus();
}

SessionsScreen::~SessionsScreen() {
    qApp->removeEventFilter(this);
}

bool SessionsScreen::showsEmptyState() const {
    return _pages->currentWidget() == _empty;
}

SessionTabBody* SessionsScreen::bodyOf(const std::string& tabId) const {
    const auto it = _tabBodies.find(tabId);
    return it == _tabBodies.end() ? nullptr : it->second;
}

SessionView* SessionsScreen::viewOf(const std::string& sessionId) const {
    const auto it = _views.find(sessionId);
    return it == _views.end() ? nullptr : it->second;
}

// A new view is created without a parent; the tab body that shows it reparents it into its pane
// area.
SessionView* SessionsScreen::_viewFor(const std::string& sessionId) {
    if (SessionView* view = viewOf(sessionId)) return view;
    auto* view = new SessionView(_container, sessionId);
    _views[sessionId] = view;
    return view;
}

void SessionsScreen::_render() {
    const std::vector<SessionState>& sessions = _container.read(sessionManagerProvider).state();
    const std::vector<SessionTab>& tabs = _container.read(sessionTabsProvider).state();
    const std::optional<std::string>& active = _container.read(activeSessionProvider).state();

    // Drop the views of sessions that are gone, then the bodies of tabs that are gone.
    std::set<std::string> livePanes, liveTabs;
    // A pane counts as live only if its id is both in a tab and in the session list.
    for (const SessionTab& tab : tabs) {
        liveTabs.insert(tab.id);
        for (const std::string& id : tab.panes)
            if (sessionIn(sessions, id)) livePanes.insert(id);
    }
    for (auto it = _views.begin(); it != _views.end();) {
        if (livePanes.count(it->first)) {
            ++it;
            continue;
        }
        // Freed later: a press inside it may be what closed the session.
        it->second->hide();
        it->second->deleteLater();
        it = _views.erase(it);
    }
    for (auto it = _tabBodies.begin(); it != _tabBodies.end();) {
        if (liveTabs.count(it->first)) {
            ++it;
            continue;
        }
        // Removed from the stack first so the stack never shows a body that is about to be freed.
        _bodies->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = _tabBodies.erase(it);
    }

    // The cleanup above has already run, so nothing stale remains behind the empty state.
    if (sessions.empty() || tabs.empty()) {
        _currentTab.clear();
        _pages->setCurrentWidget(_empty);
        return;
    }
    // The tab holding the active session wins, first match first; without one, or if no tab holds
    // it, the last tab is current.
    const SessionTab* current = &tabs.back();
    if (active)
        for (const SessionTab& tab : tabs)
            if (std::find(tab.panes.begin(), tab.panes.end(), *active) != tab.panes.end()) {
                current = &tab;
                break;
            }
    _currentTab = current->id;

    _strip->render(tabs, sessions, _currentTab);
    for (const SessionTab& tab : tabs) {
        SessionTabBody* body = bodyOf(tab.id);
        if (!body) {
            // Each new tab gets its own body, named "tab-" followed by the tab id.
            body = new SessionTabBody(_container, _bodies);
            body->setObjectName(QStringLiteral("tab-") + QString::fromStdString(tab.id));
            _tabBodies[tab.id] = body;
            _bodies->addWidget(body);
        }
        body->render(tab, tab.id == _currentTab, sessions,
                     [this](const std::string& id) { return _viewFor(id); });
    }
    // Never null here: the loop above made a body for every tab, the current one included.
    _bodies->setCurrentWidget(bodyOf(_currentTab));
    // Index 1 is the page holding the strip and bodies, added after the empty state.
    _pages->setCurrentIndex(1);
}

// Walks up from the pressed widget to the nearest `SessionView` and stops there, so only the
// innermost view is considered. `isAncestorOf` limits this to views inside this screen. The base
// call keeps the press going on to its target.
bool SessionsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // A press anywhere in a framed pane focuses its session before the pane sees it.
        for (auto* w = static_cast<QWidget*>(watched); w && w != this; w = w->parentWidget()) {
            auto* view = qobject_cast<SessionView*>(w);
            if (!view) continue;
            if (view->isFramed() && !view->isActive() && isAncestorOf(view)) view->focusSession();
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace halvo

namespace halvo {

// Paints the theme background behind both pages.
void SessionsScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

}  // namespace halvo
