/*
 * Searches the terminal model's lines for the query from top to bottom and keeps each hit as a
 * Match anchored to its line. It then asks the view's controller for one highlight per hit,
 * scrolls the current hit to the middle of the view and writes the count. Any change of the query
 * or of match case reruns the whole search; stepping only moves the current index and repaints.
 * Keys reach the bar through a filter on the query's line edit, or through handleKey called by the
 * pane that owns it. The view must be set before the bar opens, since painting uses it.
 */
#include "features/sessions/terminal_find_bar.h"

#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_search.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace halvo {

// Starts hidden, and the status is rendered once, so the case button's label and the arrows' empty
// actions are in place before the first open.
TerminalFindBar::TerminalFindBar(TerminalModel* terminal, QWidget* parent)
    : EdgedBar(Qt::BottomEdge, parent), _terminal(terminal) {
    setObjectName(QStringLiteral("findBar"));
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(10, 4, 2, 5);
    bar->setSpacing(2);
    _icon = new HIconView(Icons::search, 18, &HalvoColors::textMuted, this);
    bar->addWidget(_icon);
    bar->addSpacing(4);
    _query = new HTextField({}, this);
    _query->setObjectName(QStringLiteral("findField"));
    _query->setHint(QStringLiteral("Find in scrollback"));
    _query->setMono(true);
    _query->setAccessibleName(QStringLiteral("Find in terminal"));
    _query->lineEdit()->setAccessibleName(QStringLiteral("Find in terminal"));
    _query->lineEdit()->installEventFilter(this);
    _query->setMinimumWidth(72);
    // Each edit reruns the whole search over the scrollback.
    connect(_query, &HTextField::changed, this, [this] { _search(); });
    bar->addWidget(_query, 1);
    _status = new HText({}, TextStyles::caption, &HalvoColors::textSecondary, this);
    _status->setObjectName(QStringLiteral("findStatus"));
    bar->addWidget(_status);
    _caseButton = new HIconButton(Icons::textFields, QStringLiteral("Match case: off"), this);
    _caseButton->setObjectName(QStringLiteral("findCase"));
    // Toggling match case reruns the search, since the lowered copies of the query and of each
    // line depend on it.
    _caseButton->setOnPressed([this] {
        _caseSensitive = !_caseSensitive;
        _search();
    });
    _caseButton->setFixedSize(30, 40);
    bar->addWidget(_caseButton);
    _previous = new HIconButton(Icons::arrowUpward, QStringLiteral("Previous match"), this);
    _previous->setObjectName(QStringLiteral("findPrevious"));
    _previous->setFixedSize(30, 40);
    bar->addWidget(_previous);
    _next = new HIconButton(Icons::arrowDownward, QStringLiteral("Next match"), this);
    _next->setObjectName(QStringLiteral("findNext"));
    _next->setFixedSize(30, 40);
    bar->addWidget(_next);
    auto* close = new HIconButton(Icons::close, QStringLiteral("Close find"), this);
    close->setObjectName(QStringLiteral("findClose"));
    close->setOnPressed([this] { dismiss(); });
    close->setFixedSize(30, 40);
    bar->addWidget(close);
    hide();
    _renderStatus();
}

void TerminalFindBar::setIconShown(bool shown) {
    _icon->setVisible(shown);
}

bool TerminalFindBar::hasKeys() const {
    return _query->lineEdit()->hasFocus();
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses and shortcut overrides are looked at; both go through handleKey, which acts
    // on the press alone, so a key claimed in the override is not run twice.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return EdgedBar::eventFilter(watched, event);
    const bool handled = handleKey(static_cast<QKeyEvent*>(event));
    if (handled && event->type() == QEvent::ShortcutOverride) {
        // Keep the key from any window shortcut: it arrives as a key press next.
        event->accept();
        return true;
    }
    return handled || EdgedBar::eventFilter(watched, event);
}

bool TerminalFindBar::handleKey(QKeyEvent* event) {
    // The override and the press of one key both come here: each is claimed, but only the press
    // acts.
    const bool press = event->type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (press) dismiss();
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (mods == Qt::NoModifier) {
            // Hits run top to bottom and a search starts on the last one, so -1 moves to the hit
            // above; from the first hit it wraps to the bottom one.
            if (press) _step(-1);  // upwards
            return true;
        }
        if (mods == Qt::ShiftModifier) {
            if (press) _step(1);
            return true;
        }
    }
    return false;
}

void TerminalFindBar::open(const std::optional<std::string>& selection) {
    _open = true;
    show();
    // A selection spanning lines could never match, since each line is searched on its own, so the
    // field keeps its previous text.
    if (selection && selection->find('\n') == std::string::npos)
        _query->setText(QString::fromStdString(*selection));
    // The whole query is selected so that typing replaces it, and the search runs again over the
    // scrollback as it is now.
    _query->lineEdit()->selectAll();
    _query->lineEdit()->setFocus(Qt::ShortcutFocusReason);
    _search();
}

void TerminalFindBar::dismiss() {
    // A bar already closed neither clears anything nor emits closed again.
    if (!_open) return;
    _clearHighlights();
    hide();
    _open = false;
    _matches.clear();
    _current = -1;
    _renderStatus();
    Q_EMIT closed();
}

void TerminalFindBar::repaintMatches() {
    if (_open) _paintMatches();
}

void TerminalFindBar::_search() {
    _clearHighlights();
    _matches.clear();
    const QString raw = _query->text();
    // An empty query leaves no matches and no current hit.
    if (!raw.isEmpty()) {
        std::u32string query = raw.toStdU32String();
        if (!_caseSensitive)
            for (char32_t& c : query) c = char32_t(QChar::toLower(char32_t(c)));
        const int count = _terminal->lineCount();
        TerminalSearchLine line;
        for (int index = 0; index < count; ++index) {
            readSearchLine(*_terminal, index, line);
            // Character by character, so that each keeps its cells.
            if (!_caseSensitive)
                for (char32_t& c : line.text) c = char32_t(QChar::toLower(char32_t(c)));
            // Each search resumes after the end of the last hit, so hits never overlap: the query
            // aa in aaaa is found at 0 and at 2, not at 1.
            for (std::size_t at = line.text.find(query); at != std::u32string::npos;
                 at = line.text.find(query, at + query.size())) {
                // columns and ends map a character index to its cells: the hit spans from the
                // first character's column to the last character's end.
                const int start = line.columns[at];
                const int end = line.ends[at + query.size() - 1];
                _matches.push_back(
                    {index, start, end, _terminal->anchor(index, start), _terminal->anchor(index, end)});
            }
        }
    }
    // The current hit starts as the bottom-most one.
    _current = _matches.empty() ? -1 : int(_matches.size()) - 1;
    _paintMatches();
}

void TerminalFindBar::_step(int delta) {
    if (_matches.empty()) return;
    const int n = int(_matches.size());
    // C++ keeps the sign of a negative remainder, so n is added before the second modulo: with 3
    // hits, stepping -1 from 0 gives ((-1 % 3) + 3) % 3 = 2.
    _current = ((_current + delta) % n + n) % n;
    _paintMatches();
}

void TerminalFindBar::_paintMatches() {
    // Every highlight is disposed of and made again, so a new current hit or new theme colours
    // show on each call.
    _clearHighlights();
    const HalvoColors& colors = HalvoTheme::colors(this);
    for (int i = 0; i < int(_matches.size()); ++i) {
        const Match& m = _matches[std::size_t(i)];
        _highlights.push_back(_view->controller()->highlight(
            m.from, m.to, i == _current ? colors.accentSoft : colors.warningSoft));
    }
    if (_current >= 0) _reveal(_matches[std::size_t(_current)]);
    _renderStatus();
}

void TerminalFindBar::_reveal(const Match& match) {
    // A hit whose line has left the scrollback since the search has nowhere to go.
    const std::optional<int> line = _terminal->indexOf(match.from);
    if (!line) return;
    const int offset = *line * _lineHeight() - _view->viewportHeight() / 2;
    _view->jumpTo(std::clamp(offset, 0, _view->maxScrollOffset()));
}

int TerminalFindBar::_lineHeight() const {
    // At least 1, so the offset still grows with the line index when the view reports no height.
    return std::max(1, _view->lineHeight());
}

void TerminalFindBar::_clearHighlights() {
    for (TerminalHighlight* h : _highlights) h->dispose();
    _highlights.clear();
}

void TerminalFindBar::_renderStatus() {
    const int n = int(_matches.size());
    if (_query->text().isEmpty())
        _status->setText({});
    else if (n == 0)
        _status->setText(QStringLiteral("No matches"));
    else
        _status->setText(QString::number(n - _current) + QStringLiteral(" of ") + QString::number(n));
    _status->setVisible(!_query->text().isEmpty());
    _status->setMinimumWidth(_status->naturalWidth());  // the count is never cut, the field gives way
    _caseButton->setLabel(_caseSensitive ? QStringLiteral("Match case: on")
                                         : QStringLiteral("Match case: off"));
    _caseButton->setSelected(_caseSensitive);
    const bool any = n > 0;
    // With no hits both arrows get an empty action, so pressing them runs nothing.
    _previous->setOnPressed(any ? std::function<void()>([this] { _step(-1); }) : std::function<void()>());
    _next->setOnPressed(any ? std::function<void()>([this] { _step(1); }) : std::function<void()>());
}

}  // namespace halvo
