/*
 * Builds one terminal pane as a column of the find bar, the terminal view over the session's model
 * and the suggestion strip, and routes keys and the context menu to clipboard, selection, find,
 * zoom and clear actions. Keys reach it through event filters on the view and on the strip's chip
 * area; split and duplicate choices are passed up through the onAction callback. Changes to the
 * terminal prefs and to the palette reapply the theme, text style, suggestions and find
 * highlights. An inert pane takes neither keys nor the pointer, and most focus changes check that
 * flag first.
 */
#include "features/sessions/terminal_pane.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "design/components/h_menu.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/suggestion_strip.h"
#include "features/sessions/terminal_prefs.h"
#include "platform/platform_services.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace halvo {

namespace {

// Passed to the view's text style as its line height.
constexpr double kLineHeightFactor = 1.4285714285714286;
// The font size that Ctrl+0 restores.
constexpr double kDefaultFontSize = 14.0;
constexpr int kPanePadding = 12;

// What the context menu's entries do.
enum class Choice { copy, paste, all, find, clear, right, down, duplicate };

// Families tried in this order when the preferred family is missing, ending with the generic
// monospace family.
QStringList fallbackFamilies() {
    return {QStringLiteral("SF Mono"),         QStringLiteral("Menlo"),
            QStringLiteral("Consolas"),        QStringLiteral("Ubuntu Mono"),
            QStringLiteral("Noto Sans Mono"),  QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("Liberation Mono"), QStringLiteral("monospace")};
}

// The view's text style from the prefs: the chosen family and size, the fallbacks and the fixed
// line height.
TerminalTextStyle styleOf(const TerminalPrefs& prefs) {
    TerminalTextStyle style;
    style.fontFamily = QString::fromStdString(prefs.fontFamily);
    style.fontFamilyFallback = fallbackFamilies();
    style.fontSize = prefs.fontSize;
    style.height = kLineHeightFactor;
    return style;
}

}  // namespace

// Keeps the session's id, host and terminal model; the view is focused at once only when the pane
// starts out active.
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
    _build();
    // A prefs change restyles the view, redraws the suggestions and repaints any find hits.
    observe(_container.read(terminalPrefsProvider), this, &TerminalPane::_applyPrefs);
    if (_active) _view->setFocus(Qt::OtherFocusReason);
}

// The view leaves the model it watches on the way out: it goes before `_terminal`, which may
// hold the last reference to that model, rather than with the other children after it.
TerminalPane::~TerminalPane() {
    delete _view;
}

void TerminalPane::_build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The find bar sits above the view and the suggestion strip below it; the view takes the spare
    // height.
    _findBar = new TerminalFindBar(_terminal.get(), this);
    // Closing find gives the keys back to the terminal unless the pane is inert.
    connect(_findBar, &TerminalFindBar::closed, this, [this] {
        if (!_inert) _view->setFocus(Qt::OtherFocusReason);
    });
    column->addWidget(_findBar);

    _view = new TerminalView(_terminal.get(), this);
    _view->setObjectName(QStringLiteral("terminalView"));
    _view->setAccessibleName(QStringLiteral("terminal"));
    _view->setPadding(kPanePadding);
    // The pane's filter sees the view's keys before the view does, which is how the copy, paste,
    // find and zoom chords are taken.
    _view->installEventFilter(this);
    // A tap or a menu request makes this pane the active one through onFocus; an inert pane
    // ignores both.
    connect(_view, &TerminalView::tapped, this, [this] {
        if (!_inert && _onFocus) _onFocus();
    });
    connect(_view, &TerminalView::contextMenuRequested, this, [this](QPoint at) {
        if (!_inert) _menu(at);
    });
    connect(_view->controller(), &TerminalController::selectionChanged, this,
            &TerminalPane::_onSelectionChanged);
    // Set before anything can open the bar, since painting hits goes through the view's
    // controller.
    _findBar->setView(_view);
    column->addWidget(_view, 1);

    _suggestions = new SuggestionStrip(_container, _sessionId, _hostId, _view, this);
    // Keys a chip leaves (Escape) act as in the find field.
    _suggestions->chipArea()->installEventFilter(this);
    column->addWidget(_suggestions);
}

void TerminalPane::_applyPrefs() {
    const TerminalPrefs& prefs = _container.read(terminalPrefsProvider).state();
    const HalvoColors& colors = HalvoTheme::colors(this);
    // The colours come from the chosen scheme together with the app theme, which is why a palette
    // change runs this again.
    _view->setTheme(xtermThemeFrom(terminalPaletteFor(prefs.scheme, colors), colors));
    _view->setTextStyle(styleOf(prefs));
    // render picks up the suggestions switch; update repaints the strip, whose background takes
    // the view's theme when no chips show.
    _suggestions->render();
    _suggestions->update();
    // Highlight colours come from the app theme, so hits in an open bar are painted again.
    _findBar->repaintMatches();
}

void TerminalPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrow pane (four side by side) keeps its room for the query and the count.
    _findBar->setIconShown(width() >= 340);
}

void TerminalPane::changeEvent(QEvent* event) {
    // A new app palette rebuilds the terminal theme and the highlights from the new colours.
    if (event->type() == QEvent::PaletteChange) _applyPrefs();
    QWidget::changeEvent(event);
}

void TerminalPane::setActive(bool active) {
    // Repeating the current state leaves the focus where it is.
    if (active == _active) return;
    _active = active;
    if (_active && !_inert) _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::takeFocus() {
    if (_inert) return;
    // A find bar whose query field has the keys keeps them, so choosing the pane does not pull the
    // keys away from the field.
    if (_findBar->isOpen() && _findBar->hasKeys()) return;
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
    // Inert means read-only, no clicks and no focus, and an open find bar is closed; clearing the
    // flag restores input but does not reopen find.
    _view->setReadOnly(inert);
    _view->setAttribute(Qt::WA_TransparentForMouseEvents, inert);
    _view->setFocusPolicy(inert ? Qt::NoFocus : Qt::StrongFocus);
    if (inert) _findBar->dismiss();
    _suggestions->setInert(inert);
}

bool TerminalPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys on the view go to the pane's chords; keys on the chip area go to the find bar, so
    // Escape there closes find and Return steps through the hits.
    const bool handled = watched == _view ? _handleKey(key) : _findBar->handleKey(key);
    if (handled && event->type() == QEvent::ShortcutOverride) {
        // Keep the key from any window shortcut: it arrives as a key press next.
        event->accept();
        return true;
    }
    return handled || QWidget::eventFilter(watched, event);
}

bool TerminalPane::_handleKey(QKeyEvent* event) {
    // An inert pane claims no chords, so its keys go on as usual.
    if (_inert) return false;
    // The keypad modifier is dropped so that keypad keys count as their main ones. A chord is
    // claimed on both the shortcut override and the press but runs on the press only, so it runs
    // once.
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
    // Keys that are not chords go on to the view.
    if (!action) return false;
    if (press) action();
    return true;
}

std::optional<std::string> TerminalPane::_selectedText() const {
    std::string text = _view->controller()->selectedText(*_terminal);
    // An empty selection reads as none, which disables Copy in the menu and leaves the find query
    // alone.
    if (text.empty()) return std::nullopt;
    return text;
}

void TerminalPane::_copy() {
    const auto text = _selectedText();
    if (!text) return;
    _container.read(clipboardProvider).setText(QString::fromStdString(*text));
    // The selection is cleared once it has been copied.
    _view->controller()->clearSelection();
}

void TerminalPane::_paste() {
    const QString text = _container.read(clipboardProvider).text();
    if (text.isEmpty()) return;
    // Pasted through the model; the view then takes the keys, as after choosing Paste from the
    // menu.
    _terminal->paste(text.toStdString());
    _view->setFocus(Qt::OtherFocusReason);
}

void TerminalPane::_selectAll() {
    const int last = std::max(0, _terminal->lineCount() - 1);
    _view->controller()->setSelection(
        {_terminal->anchor(0, 0), _terminal->anchor(last, _terminal->columns())});
}

void TerminalPane::_onSelectionChanged() {
    // Only with copy on select on; a cleared selection reads as none and leaves the clipboard as
    // it was.
    if (!_container.read(terminalPrefsProvider).state().copyOnSelect) return;
    const auto text = _selectedText();
    if (text) _container.read(clipboardProvider).setText(QString::fromStdString(*text));
}

void TerminalPane::_openFind() {
    _findBar->open(_selectedText());
}

void TerminalPane::_clear() {
    // Erases the scrollback (ESC[3J) and the screen (ESC[2J) and homes the cursor in the local
    // model, then sends a form feed (Ctrl+L) to the session so the program on the far side can
    // draw its screen again.
    _terminal->write("\x1b[3J\x1b[2J\x1b[H");
    _container.read(sessionManagerProvider).input(_sessionId, "\f");
}

void TerminalPane::_zoom(double delta) {
    // The prefs change runs as a task tied to this pane; the new size reaches the view through the
    // prefs observer.
    auto task = _container.read(terminalPrefsProvider).zoom(delta);
    launch(this, std::move(task));
}

void TerminalPane::_resetZoom() {
    auto task = _container.read(terminalPrefsProvider).update([](const TerminalPrefs& p) {
        return p.copyWith({.fontSize = kDefaultFontSize});
    });
    launch(this, std::move(task));
}

void TerminalPane::_menu(QPoint position) {
    using enum Choice;
    // The pane becomes the active one first, so the menu acts on the pane the user pointed at.
    if (_onFocus) _onFocus();
    struct Entry {
        std::optional<Choice> value;
        HMenuEntry entry;
    };
    // Each entry carries its choice beside it; dividers carry none.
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
    // Split and duplicate entries show only when there is a callback to take them.
    if (_onAction) {
        entries.push_back({std::nullopt, {.divider = true}});
        entries.push_back({right, {.label = QStringLiteral("Split right"), .icon = Icons::verticalSplit}});
        entries.push_back({down, {.label = QStringLiteral("Split down"), .icon = Icons::horizontalSplit}});
        entries.push_back(
            {duplicate, {.label = QStringLiteral("Duplicate in a new tab"), .icon = Icons::openInNew}});
    }
    // The menu reports an index into shown, which indexes values as well, since the two lists are
    // built in the same order.
    std::vector<HMenuEntry> shown;
    std::vector<std::optional<Choice>> values;
    for (const Entry& e : entries) {
        shown.push_back(e.entry);
        values.push_back(e.value);
    }
    // The pane may be destroyed while the menu is open; the QPointer, the range check and the
    // divider check all turn such a choice into nothing.
    QPointer<TerminalPane> self(this);
    openHMenu(this, position, std::move(shown), [self, values](int index) {
        if (!self || index < 0 || index >= int(values.size()) || !values[std::size_t(index)]) return;
        // After the menu has closed and handed the focus back, so that a new pane or the
        // find field keeps the focus it takes.
        QTimer::singleShot(0, self,
                           [self, choice = *values[std::size_t(index)]] { self->_choose(int(choice)); });
    });
}

// Runs a menu choice, passed as an int and cast back to Choice.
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

}  // namespace halvo
