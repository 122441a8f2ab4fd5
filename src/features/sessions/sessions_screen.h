#pragma once
// The sessions destination: the empty state, or the tab strip over the body of the
// current tab. Keeps nothing of its own: it renders the session list, the tabs and the
// active session, and every control calls the session manager or the tabs. Every tab's
// body stays built while another is shown, and a pane is moved between layouts, never
// rebuilt, so a terminal keeps its scrollback, selection and find state.
#include "core/state/provider.h"
#include "features/sessions/session_tabs.h"

#include <QWidget>

#include <map>
#include <string>

class QBoxLayout;
class QStackedWidget;

namespace halvo {

class HButton;
class HEmptyState;
class HText;
class SessionTabStrip;
class SessionView;
struct SessionState;

// The notice over a broadcasting tab's panes.
class BroadcastBar : public QWidget {
    Q_OBJECT
  public:
    explicit BroadcastBar(ProviderContainer& container, QWidget* parent = nullptr);
    void render(const SessionTab& tab);
    HText* text() const { return _text; }
    HButton* stopButton() const { return _stop; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ProviderContainer& _container;
    std::string _tabId;
    HText* _text;
    HButton* _stop;
};

// One tab's panes: a single view, or two to four side by side or stacked.
class SessionTabBody : public QWidget {
    Q_OBJECT
  public:
    SessionTabBody(ProviderContainer& container, QWidget* parent = nullptr);
    void render(const SessionTab& tab, bool current, const std::vector<SessionState>& sessions,
                const std::function<SessionView*(const std::string&)>& viewFor);
    BroadcastBar* broadcastBar() const { return _bar; }
    // The pane views in the order shown.
    const std::vector<SessionView*>& views() const { return _views; }
    Qt::Orientation orientation() const;

  private:
    BroadcastBar* _bar;
    QWidget* _panes;
    QBoxLayout* _paneLayout;
    std::vector<SessionView*> _views;
    std::vector<QWidget*> _dividers;
    PaneAxis _axis = PaneAxis::horizontal;
};

class SessionsScreen : public QWidget {
    Q_OBJECT
  public:
    explicit SessionsScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~SessionsScreen() override;

    bool showsEmptyState() const;
    HEmptyState* emptyState() const { return _empty; }
    SessionTabStrip* tabStrip() const { return _strip; }
    SessionTabBody* bodyOf(const std::string& tabId) const;
    SessionView* viewOf(const std::string& sessionId) const;
    // The tab shown now; empty with the empty state.
    const std::string& currentTab() const { return _currentTab; }
    // The active session's view takes the keys.
    void focusActive();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _render();
    SessionView* _viewFor(const std::string& sessionId);

    ProviderContainer& _container;
    QStackedWidget* _pages;
    HEmptyState* _empty;
    SessionTabStrip* _strip;
    QStackedWidget* _bodies;
    std::map<std::string, SessionTabBody*> _tabBodies;
    std::map<std::string, SessionView*> _views;
    std::string _currentTab;
};

}  // namespace halvo
