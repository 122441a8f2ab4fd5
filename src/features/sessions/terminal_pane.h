#pragma once
// One connected terminal session on screen: the themed view, the pane's clipboard, zoom
// and find keys, its context menu and copy on select, with the find bar over the
// scrollback above the view and the strip of completions from command history below it.
// Typed keys go from the view to the model and on to the session manager; they never
// pass through the pane.
#include "core/state/provider.h"
#include "features/sessions/session_state.h"
#include "features/sessions/terminal_find_bar.h"
#include "terminal/terminal_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace halvo {

class SuggestionStrip;
class TerminalView;

enum class TerminalAction { splitRight, splitDown, duplicate };

class TerminalPane : public QWidget {
    Q_OBJECT
  public:
    using Match = TerminalFindBar::Match;

    // Without `onAction` the context menu offers no split or duplicate entries.
    TerminalPane(ProviderContainer& container, const SessionState& session, bool active,
                 std::function<void()> onFocus = {}, std::function<void(TerminalAction)> onAction = {},
                 QWidget* parent = nullptr);
    ~TerminalPane() override;

    const std::string& sessionId() const { return _sessionId; }
    TerminalModel* terminal() const { return _terminal.get(); }
    TerminalView* view() const { return _view; }
    bool isActive() const { return _active; }
    // Going from inactive to active asks for the keyboard focus.
    void setActive(bool active);
    // The dead terminal behind the lost-connection card: no keys, no pointer.
    void setInert(bool inert);
    // Gives the keys to the terminal, unless the pane is inert or its find bar has them.
    void takeFocus();

    // What the find bar found, top to bottom; the current one counts from the bottom.
    const std::vector<Match>& matches() const { return _findBar->matches(); }
    int currentMatch() const { return _findBar->currentMatch(); }
    bool findOpen() const { return _findBar->isOpen(); }

    static QString chord(const QString& key) { return QStringLiteral("Ctrl+Shift+") + key; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _build();
    void _applyPrefs();
    bool _handleKey(QKeyEvent* event);
    std::optional<std::string> _selectedText() const;
    void _copy();
    void _paste();
    void _selectAll();
    void _openFind();
    void _clear();
    void _zoom(double delta);
    void _resetZoom();
    void _menu(QPoint position);
    void _choose(int choice);
    void _onSelectionChanged();

    ProviderContainer& _container;
    std::string _sessionId;
    std::optional<std::string> _hostId;
    std::shared_ptr<TerminalModel> _terminal;
    bool _active;
    bool _inert = false;
    std::function<void()> _onFocus;
    std::function<void(TerminalAction)> _onAction;

    TerminalFindBar* _findBar = nullptr;
    TerminalView* _view = nullptr;
    SuggestionStrip* _suggestions = nullptr;
};

}  // namespace halvo
