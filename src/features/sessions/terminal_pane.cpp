#include "features/sessions/terminal_pane.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_interactive.h"
#include "design/components/h_menu.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "features/sessions/command_history.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"
#include "platform/platform_services.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

constexpr double kLineHeightFactor = 1.4285714285714286;
constexpr double kDefaultFontSize = 14.0;
constexpr int kPadding = 12;

// What the context menu's entries do.
enum class Choice { copy, paste, all, find, clear, right, down, duplicate };

QStringList fallbackFamilies() {
    return {QStringLiteral("SF Mono"),         QStringLiteral("Menlo"),
            QStringLiteral("Consolas"),        QStringLiteral("Ubuntu Mono"),
            QStringLiteral("Noto Sans Mono"),  QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("Liberation Mono"), QStringLiteral("monospace")};
}

TerminalTextStyle styleOf(const TerminalPrefs& prefs) {
    TerminalTextStyle style;
    style.fontFamily = QString::fromStdString(prefs.fontFamily);
    style.fontFamilyFallback = fallbackFamilies();
    style.fontSize = prefs.fontSize;
    style.height = kLineHeightFactor;
    return style;
}

// A line's characters for searching, each with the cells it covers: a double-width
// character takes two columns and a combining mark none, so a character's place in the
// text is not its column. Lower-casing goes character by character to keep the two aligned.
struct LineCells {
    std::u32string text;
    std::vector<int> columns;  // the column each character starts at
    std::vector<int> ends;     // the column after the character's cells
};

LineCells lineCells(const TerminalLine& line, bool caseSensitive) {
    LineCells out;
    const int n = int(line.cells.size());
    auto add = [&out, caseSensitive](char32_t c, int from, int to) {
        out.text.push_back(caseSensitive ? c : char32_t(QChar::toLower(char32_t(c))));
        out.columns.push_back(from);
        out.ends.push_back(to);
    };
    for (int col = 0; col < n; ++col) {
        const TerminalCell& cell = line.cells[std::size_t(col)];
        if (cell.has(CellAttr::kWideTail)) continue;
        const int end = cell.has(CellAttr::kWide) ? col + 2 : col + 1;
        add(cell.ch() == 0 ? U' ' : cell.ch(), col, end);
        if (cell.has(CellAttr::kCombined))
            if (const std::u32string* marks = line.marksAt(col))
                for (char32_t m : *marks) add(m, col, end);
    }
    // Trailing blanks are not text: a query ending in a blank does not match past the end.
    while (!out.text.empty() && out.text.back() == U' ') {
        out.text.pop_back();
        out.columns.pop_back();
        out.ends.pop_back();
    }
    return out;
}

// A bar painted on one colour role with a one-pixel border on one edge.
class EdgedBar : public QWidget {
  public:
    EdgedBar(Qt::Edge edge, QWidget* parent) : QWidget(parent), _edge(edge) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        p.fillRect(_edge == Qt::TopEdge ? QRect(0, 0, width(), 1) : QRect(0, height() - 1, width(), 1),
                   c.border);
    }

  private:
    Qt::Edge _edge;
};

// One completion: the typed part muted, the rest in the text colour, one line.
class SuggestionChip : public HInteractive {
  public:
    SuggestionChip(QString typed, QString rest, QWidget* parent)
        : HInteractive(parent), _typed(std::move(typed)), _rest(std::move(rest)) {
        setBorderRadius(4);
        setDescendantsUnfocusable(true);
        setFixedHeight(32);
        setMaximumWidth(360);
        // A narrow strip scrolls rather than squeezing the chips.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(TextStyles::monoSmall.font(), this);
        return {std::min(360, widthOf(m, _typed) + widthOf(m, _rest) + 24), 32};
    }

  protected:
    void focusInEvent(QFocusEvent* event) override {
        HInteractive::focusInEvent(event);
        // Reached with the keyboard: scroll the strip to it.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(this, 8, 0);
                break;
            }
        }
    }
    void paintFace(QPainter& p, const QRect& face, const HStates& states) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(c.border);
        p.setBrush(states.layer(c.surfaceSunken, c.text));
        p.drawRoundedRect(QRectF(face).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const QFont font = TextStyles::monoSmall.font();
        p.setFont(font);
        const QFontMetricsF m(font, this);
        const QRect text = face.adjusted(12, 0, -12, 0);
        const int typedWidth = std::min(text.width(), widthOf(m, _typed));
        p.setPen(c.textMuted);
        p.drawText(QRect(text.left(), text.top(), typedWidth, text.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, fitted(m, _typed, typedWidth));
        p.setPen(c.text);
        const QRect restRect(text.left() + typedWidth, text.top(), text.width() - typedWidth, text.height());
        p.drawText(restRect, Qt::AlignVCenter | Qt::AlignLeft, fitted(m, _rest, restRect.width()));
    }

  private:
    // Whole pixels, rounded up: a part measured exactly is never cut for a fraction.
    static int widthOf(const QFontMetricsF& m, const QString& text) {
        return int(std::ceil(m.horizontalAdvance(text)));
    }
    static QString fitted(const QFontMetricsF& m, const QString& text, int width) {
        return widthOf(m, text) <= width ? text : m.elidedText(text, Qt::ElideRight, width);
    }

    QString _typed, _rest;
};

}  // namespace

TerminalPane::TerminalPane(ProviderContainer& container, const SessionState& session, bool active,
                           std::function<void()> onFocus, std::function<void(TerminalAction)> onAction,
                           QWidget* parent)
    : QWidget(parent),
      _container(container),
      _sessionId(session.id),
      _hostId(session.hostId),
      _terminal(session.terminal),
      _active(active),
      _onFocus(std::move(onFocus)),
      _onAction(std::move(onAction)) {
    setObjectName(QStringLiteral("terminalPane"));
    setAutoFillBackground(false);
    _line = _container.read(sessionManagerProvider).lineOf(_sessionId);
    _build();
    observe(_container.read(terminalPrefsProvider), this, &TerminalPane::_applyPrefs);
    // A frame after the line changed: the echo of a key is drawn before the chips are
    // rebuilt, and a burst of keys rebuilds them once.
    auto* later = new QTimer(this);
    later->setSingleShot(true);
    later->setInterval(TerminalView::kFrameMs);
    connect(later, &QTimer::timeout, this, &TerminalPane::_renderSuggestions);
    if (_line) connect(_line.get(), &CurrentLine::changed, later, qOverload<>(&QTimer::start));
    connect(&_container.read(commandHistoryProvider), &CommandHistory::changed, this,
            &TerminalPane::_renderSuggestions);
    if (_active) _view->setFocus(Qt::OtherFocusReason);
}

TerminalPane::~TerminalPane() {
    // The view (and its controller) go with the pane; nothing else holds the highlights.
    _highlights.clear();
}

void TerminalPane::_build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _findBar = new EdgedBar(Qt::BottomEdge, this);
    _findBar->setObjectName(QStringLiteral("findBar"));
    auto* bar = new QHBoxLayout(_findBar);
    bar->setContentsMargins(10, 4, 2, 5);
    bar->setSpacing(2);
    _findIcon = new HIconView(Icons::search, 18, &HalvoColors::textMuted, _findBar);
    bar->addWidget(_findIcon);
    bar->addSpacing(4);
    _query = new HTextField({}, _findBar);
    _query->setObjectName(QStringLiteral("findField"));
    _query->setHint(QStringLiteral("Find in scrollback"));
    _query->setMono(true);
    _query->setAccessibleName(QStringLiteral("Find in terminal"));
    _query->lineEdit()->setAccessibleName(QStringLiteral("Find in terminal"));
    _query->lineEdit()->installEventFilter(this);
    _query->setMinimumWidth(72);
    connect(_query, &HTextField::changed, this, [this] { _search(); });
    bar->addWidget(_query, 1);
    _status = new HText({}, TextStyles::caption, &HalvoColors::textSecondary, _findBar);
    _status->setObjectName(QStringLiteral("findStatus"));
    bar->addWidget(_status);
    _caseButton = new HIconButton(Icons::textFields, QStringLiteral("Match case: off"), _findBar);
    _caseButton->setObjectName(QStringLiteral("findCase"));
    _caseButton->setOnPressed([this] {
        _caseSensitive = !_caseSensitive;
        _search();
    });
    _caseButton->setFixedSize(30, 40);
    bar->addWidget(_caseButton);
    _previous = new HIconButton(Icons::arrowUpward, QStringLiteral("Previous match"), _findBar);
    _previous->setObjectName(QStringLiteral("findPrevious"));
    _previous->setFixedSize(30, 40);
    bar->addWidget(_previous);
    _next = new HIconButton(Icons::arrowDownward, QStringLiteral("Next match"), _findBar);
    _next->setObjectName(QStringLiteral("findNext"));
    _next->setFixedSize(30, 40);
    bar->addWidget(_next);
    auto* close = new HIconButton(Icons::close, QStringLiteral("Close find"), _findBar);
    close->setObjectName(QStringLiteral("findClose"));
    close->setOnPressed([this] { _closeFind(); });
    close->setFixedSize(30, 40);
    bar->addWidget(close);
    _findBar->hide();
    column->addWidget(_findBar);

    _view = new TerminalView(_terminal.get(), this);
    _view->setObjectName(QStringLiteral("terminalView"));
    _view->setAccessibleName(QStringLiteral("terminal"));
    _view->setPadding(kPadding);
    _view->installEventFilter(this);
    connect(_view, &TerminalView::tapped, this, [this] {
        if (!_inert && _onFocus) _onFocus();
    });
    connect(_view, &TerminalView::contextMenuRequested, this, [this](QPoint at) {
        if (!_inert) _menu(at);
    });
    connect(_view->controller(), &TerminalController::selectionChanged, this,
            &TerminalPane::_onSelectionChanged);
    column->addWidget(_view, 1);

    // The strip's room stays while suggestions are on, chips or not: the terminal keeps
    // its rows while the user types, and the program inside sees no size change.
    _suggestionRoom = new EdgedBar(Qt::TopEdge, this);
    _suggestionRoom->setObjectName(QStringLiteral("suggestionRoom"));
    _suggestionRoom->setFixedHeight(44);
    auto* room = new QHBoxLayout(_suggestionRoom);
    room->setContentsMargins(0, 1, 0, 0);
    _suggestions = new QWidget(_suggestionRoom);
    _suggestions->setObjectName(QStringLiteral("suggestions"));
    _suggestions->setAccessibleName(QStringLiteral("Suggestions from history"));
    room->addWidget(_suggestions);
    auto* strip = new QHBoxLayout(_suggestions);
    strip->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_suggestions);
    scroll->setObjectName(QStringLiteral("suggestionScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No bar: it would not fit under the chips. The wheel scrolls sideways instead, and a
    // chip reached with the keyboard scrolls itself into view.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->viewport()->installEventFilter(this);
    _chipScroll = scroll;
    _chips = new QWidget(scroll);
    _chips->setAutoFillBackground(false);
    _chipRow = new QHBoxLayout(_chips);
    _chipRow->setContentsMargins(8, 5, 8, 5);
    _chipRow->setSpacing(8);
    _chipRow->addStretch(1);
    scroll->setWidget(_chips);
    strip->addWidget(scroll);
    _suggestions->hide();
    column->addWidget(_suggestionRoom);

    _renderFindStatus();
}

void TerminalPane::_applyPrefs() {
    const TerminalPrefs& prefs = _container.read(terminalPrefsProvider).state();
    const HalvoColors& colors = HalvoTheme::colors(this);
    _view->setTheme(xtermThemeFrom(terminalPaletteFor(prefs.scheme, colors), colors));
    _view->setTextStyle(styleOf(prefs));
    _renderSuggestions();
    if (_findOpen) _paintMatches();
}

void TerminalPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrow pane (four side by side) keeps its room for the query and the count.
    _findIcon->setVisible(width() >= 340);
}

void TerminalPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) _applyPrefs();
    QWidget::changeEvent(event);
}

void TerminalPane::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    if (_active && !_inert) _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::takeFocus() {
    if (_inert) return;
    if (_findOpen && _query->lineEdit()->hasFocus()) return;
    _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again (back on the sessions screen, or its tab chosen): the active terminal
    // has the keys, as it had when it was left.
    if (_active && !_inert && !isAncestorOf(QApplication::focusWidget()))
        _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::setInert(bool inert) {
    _inert = inert;
    _view->setReadOnly(inert);
    _view->setAttribute(Qt::WA_TransparentForMouseEvents, inert);
    _view->setFocusPolicy(inert ? Qt::NoFocus : Qt::StrongFocus);
    if (inert) _closeFind();
    _renderSuggestions();
}

bool TerminalPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _chipScroll->viewport() && event->type() == QEvent::Wheel) {
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        QScrollBar* bar = _chipScroll->horizontalScrollBar();
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool handled = watched == _view ? _handleKey(key) : _handleFindKey(key);
    if (handled && event->type() == QEvent::ShortcutOverride) {
        // Keep the key from any window shortcut: it arrives as a key press next.
        event->accept();
        return true;
    }
    return handled || QWidget::eventFilter(watched, event);
}

bool TerminalPane::_handleKey(QKeyEvent* event) {
    if (_inert) return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool press = event->type() == QEvent::KeyPress;
    std::function<void()> action;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (event->key()) {
            case Qt::Key_C:
                action = [this] { _copy(); };
                break;
            case Qt::Key_V:
                action = [this] { _paste(); };
                break;
            case Qt::Key_A:
                action = [this] { _selectAll(); };
                break;
            case Qt::Key_F:
                action = [this] { _openFind(); };
                break;
            default:
                break;
        }
    } else if (mods == Qt::ShiftModifier && event->key() == Qt::Key_Insert) {
        action = [this] { _paste(); };
    } else if (mods == Qt::ControlModifier) {
        switch (event->key()) {
            case Qt::Key_Equal:
                action = [this] { _zoom(1); };
                break;
            case Qt::Key_Minus:
                action = [this] { _zoom(-1); };
                break;
            case Qt::Key_0:
                action = [this] { _resetZoom(); };
                break;
            default:
                break;
        }
    }
    if (!action) return false;
    if (press) action();
    return true;
}

bool TerminalPane::_handleFindKey(QKeyEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (press) _closeFind();
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (mods == Qt::NoModifier) {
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

std::optional<std::string> TerminalPane::_selectedText() const {
    std::string text = _view->controller()->selectedText(*_terminal);
    if (text.empty()) return std::nullopt;
    return text;
}

void TerminalPane::_copy() {
    const auto text = _selectedText();
    if (!text) return;
    _container.read(clipboardProvider).setText(QString::fromStdString(*text));
    _view->controller()->clearSelection();
}

void TerminalPane::_paste() {
    const QString text = _container.read(clipboardProvider).text();
    if (text.isEmpty()) return;
    _terminal->paste(text.toStdString());
    _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::_selectAll() {
    const int last = std::max(0, _terminal->lineCount() - 1);
    _view->controller()->setSelection(
        {_terminal->anchor(0, 0), _terminal->anchor(last, _terminal->columns())});
}

void TerminalPane::_onSelectionChanged() {
    if (!_container.read(terminalPrefsProvider).state().copyOnSelect) return;
    const auto text = _selectedText();
    if (text) _container.read(clipboardProvider).setText(QString::fromStdString(*text));
}

void TerminalPane::_openFind() {
    _findOpen = true;
    _findBar->show();
    if (const auto text = _selectedText(); text && text->find('\n') == std::string::npos)
        _query->setText(QString::fromStdString(*text));
    _query->lineEdit()->selectAll();
    _query->lineEdit()->setFocus(Qt::ShortcutFocusReason);
    _search();
}

void TerminalPane::_closeFind() {
    if (!_findOpen) return;
    _clearHighlights();
    _findBar->hide();
    _findOpen = false;
    _matches.clear();
    _current = -1;
    _renderFindStatus();
    if (!_inert) _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::_search() {
    _clearHighlights();
    _matches.clear();
    const QString raw = _query->text();
    if (!raw.isEmpty()) {
        std::u32string query = raw.toStdU32String();
        if (!_caseSensitive)
            for (char32_t& c : query) c = char32_t(QChar::toLower(char32_t(c)));
        const int count = _terminal->lineCount();
        for (int index = 0; index < count; ++index) {
            const LineCells line = lineCells(_terminal->line(index), _caseSensitive);
            for (std::size_t at = line.text.find(query); at != std::u32string::npos;
                 at = line.text.find(query, at + query.size())) {
                const int start = line.columns[at];
                const int end = line.ends[at + query.size() - 1];
                _matches.push_back(
                    {index, start, end, _terminal->anchor(index, start), _terminal->anchor(index, end)});
            }
        }
    }
    _current = _matches.empty() ? -1 : int(_matches.size()) - 1;
    _paintMatches();
}

void TerminalPane::_step(int delta) {
    if (_matches.empty()) return;
    const int n = int(_matches.size());
    _current = ((_current + delta) % n + n) % n;
    _paintMatches();
}

void TerminalPane::_paintMatches() {
    _clearHighlights();
    const HalvoColors& colors = HalvoTheme::colors(this);
    for (int i = 0; i < int(_matches.size()); ++i) {
        const Match& m = _matches[std::size_t(i)];
        _highlights.push_back(_view->controller()->highlight(
            m.from, m.to, i == _current ? colors.accentSoft : colors.warningSoft));
    }
    if (_current >= 0) _reveal(_matches[std::size_t(_current)]);
    _renderFindStatus();
}

void TerminalPane::_reveal(const Match& match) {
    // A hit whose line has left the scrollback since the search has nowhere to go.
    const std::optional<int> line = _terminal->indexOf(match.from);
    if (!line) return;
    const int offset = *line * _lineHeight() - _view->viewportHeight() / 2;
    _view->jumpTo(std::clamp(offset, 0, _view->maxScrollOffset()));
}

int TerminalPane::_lineHeight() const {
    return std::max(1, _view->lineHeight());
}

void TerminalPane::_clearHighlights() {
    for (TerminalHighlight* h : _highlights) h->dispose();
    _highlights.clear();
}

void TerminalPane::_clear() {
    _terminal->write("\x1b[3J\x1b[2J\x1b[H");
    _container.read(sessionManagerProvider).input(_sessionId, "\f");
}

void TerminalPane::_zoom(double delta) {
    auto task = _container.read(terminalPrefsProvider).zoom(delta);
    launch(this, std::move(task));
}

void TerminalPane::_resetZoom() {
    auto task = _container.read(terminalPrefsProvider).update([](const TerminalPrefs& p) {
        return p.copyWith({.fontSize = kDefaultFontSize});
    });
    launch(this, std::move(task));
}

void TerminalPane::_renderFindStatus() {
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
    _previous->setOnPressed(any ? std::function<void()>([this] { _step(-1); }) : std::function<void()>());
    _next->setOnPressed(any ? std::function<void()>([this] { _step(1); }) : std::function<void()>());
}

void TerminalPane::_menu(QPoint position) {
    using enum Choice;
    if (_onFocus) _onFocus();
    struct Entry {
        std::optional<Choice> value;
        HMenuEntry entry;
    };
    std::vector<Entry> entries = {
        {copy,
         {.label = QStringLiteral("Copy"),
          .icon = Icons::contentCopy,
          .hint = chord("C"),
          .enabled = _selectedText().has_value()}},
        {paste, {.label = QStringLiteral("Paste"), .icon = Icons::contentPaste, .hint = chord("V")}},
        {all, {.label = QStringLiteral("Select all"), .icon = Icons::selectAll, .hint = chord("A")}},
        {std::nullopt, {.divider = true}},
        {find, {.label = QStringLiteral("Find"), .icon = Icons::search, .hint = chord("F")}},
        {clear, {.label = QStringLiteral("Clear scrollback"), .icon = Icons::clearAll}},
    };
    if (_onAction) {
        entries.push_back({std::nullopt, {.divider = true}});
        entries.push_back({right, {.label = QStringLiteral("Split right"), .icon = Icons::verticalSplit}});
        entries.push_back({down, {.label = QStringLiteral("Split down"), .icon = Icons::horizontalSplit}});
        entries.push_back(
            {duplicate, {.label = QStringLiteral("Duplicate in a new tab"), .icon = Icons::openInNew}});
    }
    std::vector<HMenuEntry> shown;
    std::vector<std::optional<Choice>> values;
    for (const Entry& e : entries) {
        shown.push_back(e.entry);
        values.push_back(e.value);
    }
    QPointer<TerminalPane> self(this);
    openHMenu(this, position, std::move(shown), [self, values](int index) {
        if (!self || index < 0 || index >= int(values.size()) || !values[std::size_t(index)]) return;
        // After the menu has closed and handed the focus back, so that a new pane or the
        // find field keeps the focus it takes.
        QTimer::singleShot(0, self,
                           [self, choice = *values[std::size_t(index)]] { self->_choose(int(choice)); });
    });
}

void TerminalPane::_choose(int choice) {
    using enum Choice;
    {
        TerminalPane* self = this;
        switch (Choice(choice)) {
            case copy:
                self->_copy();
                break;
            case paste:
                self->_paste();
                break;
            case all:
                self->_selectAll();
                break;
            case find:
                self->_openFind();
                break;
            case clear:
                self->_clear();
                break;
            case right:
                if (self->_onAction) self->_onAction(TerminalAction::splitRight);
                break;
            case down:
                if (self->_onAction) self->_onAction(TerminalAction::splitDown);
                break;
            case duplicate:
                if (self->_onAction) self->_onAction(TerminalAction::duplicate);
                break;
        }
    }
}

void TerminalPane::_renderSuggestions() {
    std::string typed;
    std::vector<std::string> found;
    if (!_inert && _line && _container.read(terminalPrefsProvider).state().suggestions) {
        if (const std::optional<std::string>& line = _line->value();
            line && QString::fromStdString(*line).trimmed().size() >= 2) {
            found = _container.read(commandHistoryProvider).suggest(_hostId.value_or("local"), *line);
            if (!found.empty()) typed = *line;
        }
    }
    _suggestionRoom->setVisible(!_inert && _container.read(terminalPrefsProvider).state().suggestions);
    // The same chips again: keep them, and the keyboard focus on one of them.
    if (typed == _chipsTyped && found == _chipsShown) return;
    _chipsTyped = typed;
    _chipsShown = found;

    int focused = -1;
    std::vector<HInteractive*> old;
    while (_chipRow->count() > 1) {  // the stretch at the end stays
        QLayoutItem* item = _chipRow->takeAt(0);
        if (auto* chip = qobject_cast<HInteractive*>(item->widget())) {
            if (chip->hasFocus()) focused = int(old.size());
            old.push_back(chip);
        }
        delete item;
    }
    // In the focus order the chips follow the terminal they complete.
    QWidget* previous = _view;
    int index = 0;
    const QString typedText = QString::fromStdString(typed);
    for (const std::string& command : found) {
        const QString full = QString::fromStdString(command);
        auto* chip = new SuggestionChip(typedText, full.mid(typedText.size()), _chips);
        chip->setObjectName(QStringLiteral("suggestion-%1").arg(index++));
        chip->setAccessibleName(QStringLiteral("Complete: ") + full);
        chip->setOnTap([this, typed, command] { _complete(typed, command); });
        _chipRow->insertWidget(_chipRow->count() - 1, chip);
        chip->show();
        QWidget::setTabOrder(previous, chip);
        previous = chip;
    }
    // A chip that had the focus hands it to the chip in its place, or back to the terminal.
    if (focused >= 0) {
        if (found.empty()) {
            if (!_inert) _view->setFocus(Qt::OtherFocusReason);
        } else {
            _chipRow->itemAt(std::min(focused, int(found.size()) - 1))
                ->widget()
                ->setFocus(Qt::TabFocusReason);
        }
    }
    // Later: the chip being chosen may be running this.
    for (HInteractive* chip : old) {
        chip->hide();
        chip->setObjectName({});
        chip->deleteLater();
    }
    _suggestions->setVisible(!found.empty());
}

void TerminalPane::_complete(const std::string& typed, const std::string& command) {
    // A chip is rebuilt a frame after the line changes: one older than the line completes nothing.
    if (command.size() <= typed.size() || !_line || _line->value() != typed) return;
    _view->setFocus(Qt::OtherFocusReason);
    _container.read(sessionManagerProvider).input(_sessionId, std::string_view(command).substr(typed.size()));
}

}  // namespace halvo
