#pragma once
// The terminal pane's find bar: the query over the scrollback, the count, match case,
// stepping through the hits (highlighted in the view and scrolled to) and closing.
#include "features/sessions/edged_bar.h"
#include "terminal/terminal_model.h"

#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace halvo {

class HIconButton;
class HText;
class HTextField;
class TerminalHighlight;
class TerminalView;

class TerminalFindBar : public EdgedBar {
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

    TerminalFindBar(TerminalModel* terminal, QWidget* parent);
    // The view the hits are highlighted in; set once, before the bar opens.
    void setView(TerminalView* view) { _view = view; }

    // What the bar found, top to bottom; the current one counts from the bottom.
    const std::vector<Match>& matches() const { return _matches; }
    int currentMatch() const { return _current; }
    bool isOpen() const { return _open; }
    // Open with the query field focused; a one-line selection becomes the query.
    void open(const std::optional<std::string>& selection);
    void dismiss();
    // Whether the query field has the keyboard focus.
    bool hasKeys() const;
    // Paints the hits again in the theme's colours now, when the bar is open.
    void repaintMatches();
    // A narrow pane keeps its room for the query and the count.
    void setIconShown(bool shown);
    // Escape closes; Return steps upwards and Shift+Return downwards.
    bool handleKey(QKeyEvent* event);

  Q_SIGNALS:
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _search();
    void _step(int delta);
    void _paintMatches();
    void _reveal(const Match& match);
    int _lineHeight() const;
    void _clearHighlights();
    void _renderStatus();

    TerminalModel* _terminal;
    TerminalView* _view = nullptr;
    QWidget* _icon = nullptr;
    HTextField* _query = nullptr;
    HText* _status = nullptr;
    HIconButton* _caseButton = nullptr;
    HIconButton* _previous = nullptr;
    HIconButton* _next = nullptr;

    bool _open = false;
    bool _caseSensitive = false;
    std::vector<Match> _matches;
    std::vector<TerminalHighlight*> _highlights;
    int _current = -1;
};

}  // namespace halvo
