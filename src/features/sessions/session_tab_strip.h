#pragma once
// The strip of session tabs over the sessions screen: one entry per tab with the phase
// mark of its focused session, its title, the broadcast mark and a close button, each
// with its menu; the add button at the end opens a local shell.
#include "core/state/provider.h"
#include "design/components/h_interactive.h"
#include "features/sessions/session_state.h"
#include "features/sessions/session_tabs.h"

#include <QWidget>

#include <map>

class QHBoxLayout;
class QTimer;
class QScrollArea;

namespace halvo {

class HIconButton;

class SessionTabButton : public HInteractive {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 240;

    SessionTabButton(ProviderContainer& container, QWidget* parent = nullptr);
    void render(const SessionTab& tab, const SessionState& focused, bool current, int tabCount);

    const SessionTab& tab() const { return _tab; }
    // The title shown: the session's tab title, and " +N" for the other panes.
    const QString& title() const { return _title; }
    bool isCurrent() const { return _current; }
    HIconButton* closeButton() const { return _close; }
    // Opens the tab menu at a global position.
    void openMenu(QPoint position);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    static void act(ProviderContainer& container, const SessionTab& tab, int choice);

    ProviderContainer& _container;
    SessionTab _tab;
    SessionState _session;
    QString _title;
    bool _current = false;
    int _tabCount = 1;
    HIconButton* _close;
    QTimer* _longPress;
    QPoint _pressedAt;
    bool _longPressed = false;
};

class SessionTabStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 48;

    explicit SessionTabStrip(ProviderContainer& container, QWidget* parent = nullptr);
    // `sessions` by id; a tab whose focused session is missing takes no room.
    void render(const std::vector<SessionTab>& tabs, const std::vector<SessionState>& sessions,
                const std::string& currentTab);
    SessionTabButton* buttonOf(const std::string& tabId) const;
    HIconButton* addButton() const { return _add; }
    // Shown while some tabs are out of view: lists every tab, and choosing one shows it.
    HIconButton* allTabsButton() const { return _allTabs; }
    // Opens the list of every tab under its button.
    void openAllTabs();

  Q_SIGNALS:
    // A tab was chosen (clicked, or Enter on it): its terminal takes the keys.
    void tabChosen();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A close button shows only while the whole of it is in view: a click at the strip's
    // edge, on the sliver of a tab scrolled nearly out, chooses that tab instead.
    void showWholeCloseButtons();
    // The buttons of the tabs shown, in tab order.
    std::vector<SessionTabButton*> orderedButtons() const;

    ProviderContainer& _container;
    QScrollArea* _scroll;
    QWidget* _row;
    QHBoxLayout* _rowLayout;
    HIconButton* _add;
    HIconButton* _allTabs;
    std::map<std::string, SessionTabButton*> _buttons;
};

}  // namespace halvo
