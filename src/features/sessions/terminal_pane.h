#pragma once
// One connected terminal session on screen: the themed view, the pane's clipboard, zoom
// and find keys, its context menu, copy on select, the find bar over the scrollback and
// the strip of completions from command history. Typed keys go from the view to the
// model and on to the session manager; they never pass through the pane.
#include "core/state/provider.h"
#include "features/sessions/session_state.h"
#include "terminal/terminal_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace halvo {

class CurrentLine;
class HIconButton;
class HText;
class HTextField;
class TerminalHighlight;
class TerminalView;
struct TerminalPrefs;

enum class TerminalAction { splitRight, splitDown, duplicate };

class TerminalPane : public QWidget {
    Q_OBJECT
  public:
    // A hit: its line index when found, and where it is, attached to its line so that
    // output arriving later does not move it.
    struct Match {
        int line;
        int start;
        int end;
        TerminalPosition from;
        TerminalPosition to;
    };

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
    const std::vector<Match>& matches() const { return _matches; }
    int currentMatch() const { return _current; }
    bool findOpen() const { return _findOpen; }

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
    bool _handleFindKey(QKeyEvent* event);
    std::optional<std::string> _selectedText() const;
    void _copy();
    void _paste();
    void _selectAll();
    void _openFind();
    void _closeFind();
    void _search();
    void _step(int delta);
    void _paintMatches();
    void _reveal(const Match& match);
    int _lineHeight() const;
    void _clearHighlights();
    void _clear();
    void _zoom(double delta);
    void _resetZoom();
    void _menu(QPoint position);
    void _choose(int choice);
    void _onSelectionChanged();
    void _renderFindStatus();
    void _renderSuggestions();
    void _complete(const std::string& typed, const std::string& command);

    ProviderContainer& _container;
    std::string _sessionId;
    std::optional<std::string> _hostId;
    std::shared_ptr<TerminalModel> _terminal;
    bool _active;
    bool _inert = false;
    std::function<void()> _onFocus;
    std::function<void(TerminalAction)> _onAction;
    std::shared_ptr<CurrentLine> _line;

    TerminalView* _view = nullptr;
    QWidget* _findBar = nullptr;
    QWidget* _findIcon = nullptr;
    HTextField* _query = nullptr;
    HText* _status = nullptr;
    HIconButton* _caseButton = nullptr;
    HIconButton* _previous = nullptr;
    HIconButton* _next = nullptr;
    QWidget* _suggestionRoom = nullptr;
    QWidget* _suggestions = nullptr;
    QScrollArea* _chipScroll = nullptr;
    QWidget* _chips = nullptr;
    QHBoxLayout* _chipRow = nullptr;
    // What the chips show now: the typed line and the commands.
    std::string _chipsTyped;
    std::vector<std::string> _chipsShown;

    bool _findOpen = false;
    bool _caseSensitive = false;
    std::vector<Match> _matches;
    std::vector<TerminalHighlight*> _highlights;
    int _current = -1;
};

}  // namespace halvo
