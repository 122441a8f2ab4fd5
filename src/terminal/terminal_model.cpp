/*
 * TerminalModel joins libvterm's state layer to a TerminalScreen: the constructor registers
 * callbacks, so libvterm's placing of glyphs, scrolling, erasing and pen and property changes land
 * in the screen's buffers, while the model tracks pending wraps and margins that libvterm keeps to
 * itself. Input towards the remote side is either encoded by libvterm's keyboard and mouse
 * functions or built here, and all of it leaves through emit, which a paste redirects into a
 * capture string. Observers live in a vector keyed by id, and notify tolerates removal during a
 * call. Changes the screen collects are spread by spreadDamage to one shared account and to each
 * reader's own account, and takeDamage hands them out.
 */
#include "terminal/terminal_model.h"

#include "terminal/terminal_model_parts.h"
#include "terminal/terminal_width.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace halvo {

// Sizes are clamped before anything is built: TerminalModel(0, 5000) gets a screen of 1 column and
// 4096 rows, and libvterm below is created from the clamped size, so the two agree.
TerminalModel::TerminalModel(int columns, int rows, int maxLines)
    : _screen(std::clamp(columns, kMinColumns, kMaxSide), std::clamp(rows, 1, kMaxSide), maxLines) {
    // With 80 columns this is 78; resizeBuffers keeps it at columns - 2.
    _quickColumns = _screen.columns() - 2;

    _vt = vterm_new(_screen.rows(), _screen.columns());
    vterm_set_utf8(_vt, 1);
    vterm_output_set_callback(_vt, &TerminalModelCallbacks::output, this);
    _state = vterm_obtain_state(_vt);
    // Callbacks are set before the hard reset, so the cursor moves, erases and property changes
    // the reset causes already reach this model.
    vterm_state_set_callbacks(_state, &TerminalModelCallbacks::kState, this);
    vterm_state_reset(_state, 1);
    // The first reader then repaints everything.
    _screen.damageAll();
}

TerminalModel::~TerminalModel() {
    // Freeing the VTerm also frees the state obtained from it, so _state is not freed separately.
    vterm_free(_vt);
}

// --- libvterm state callbacks -----------------------------------------------------

int TerminalModel::onPutGlyph(const uint32_t* given, int width, int r, int col) {
    // Recorded even when the glyph is refused below.
    _lastGlyphWidth = width;
    // The unsigned cast also rejects negative rows; returning 1 tells libvterm the glyph was
    // handled, so it is simply not shown.
    if (unsigned(r) >= unsigned(_screen.rows()) || col < 0 || col + width > _screen.columns() || width < 1) {
        // A character wider than the screen is not shown; the text it was in does not run on.
        if (width > _screen.columns()) _wrapCandidate = -1;
        return 1;
    }
    // Stand-ins back to the characters they stand for; marks from the newest back.
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL + 1] = {};
    // chars has one more slot than libvterm allows, so chars[count] and chars[1] are always
    // readable and zero past the end.
    int count = 0, marks = 0;
    for (; count < VTERM_MAX_CHARS_PER_CELL && given[count]; ++count) {
        chars[count] = given[count];
        if (count > 0 && given[count] == kStandIn[0]) ++marks;
    }
    for (int i = 0, mark = 0; i < count; ++i) {
        if (chars[i] == kStandIn[1] || chars[i] == kStandIn[2]) {
            chars[i] = _standIn[chars[i] == kStandIn[1] ? 1 : 2];
        } else if (i > 0 && chars[i] == kStandIn[0]) {
            const int back = marks - mark++;
            chars[i] = back <= std::min(_marksInCount, 8) ? _marksIn[(_marksInCount - back) % 8] : 0xFFFD;
        }
    }
    // Text stops at the right margin as at the screen's edge: the next character wraps to
    // the left margin, or with autowrap off takes the margin's column again.
    if (_leftRightMode && (_marginLeft > 0 || _marginRight < _screen.columns() - 1) &&
        (col + width - 1 == _marginRight || (_autowrap && col + width == _screen.columns()))) {
        // The cursor waits at min(col + width, columns - 1): with the right margin at 39, a narrow
        // glyph at column 39 records column 40, and onMoveCursor drops the flag once the cursor
        // leaves that line and column.
        _marginWrap = true;
        _marginWrapLine = _screen.lineNumber(r);
        _marginWrapColumn = std::min(col + width, _screen.columns() - 1);
    }
    // Any glyph reaching the screen's last column starts a pending margin wrap; onMoveCursor keeps
    // it only while the cursor stays in the last column of that line.
    if (col + width == _screen.columns()) {
        _marginPending = true;
        _marginLine = _screen.lineNumber(r);
        _marginColumn = col;
    }
    // _marginLine, set just above under the same condition, is the line onMoveCursor checks for
    // this too.
    _wideAtEnd = width == 2 && col + width == _screen.columns();
    // In insert mode libvterm opens one column for each character, whatever its width.
    if (width == 2 && _insertMode && r == _insertRow && col == _insertColumn &&
        _otherCount == _insertOthers) {
        // Opens the second column libvterm left out, shifting the row right of the glyph by one;
        // clearing _insertRow makes this happen once for that insertion.
        onScrollRect(r, r + 1, col, _screen.columns(), 0, -1);
        _insertRow = -1;
    }
    TerminalLine& l = _screen.row(r);
    // Only glyphs at column 0 or reaching the last two columns touch wrap tracking, which keeps
    // the usual mid-line glyph on the short path.
    if (col == 0 || col + width >= _screen.columns() - 1) [[unlikely]] {
        const int64_t number = _screen.lineNumber(r);
        // A glyph at column 0 of the line right after the candidate means the text ran on, so the
        // line before is marked wrapped; the second test requires that such a line exists.
        if (col == 0 && _wrapCandidate >= 0 && number == _wrapCandidate + 1 &&
            _screen.scrollbackCount() + r > 0)
            _screen.row(r - 1).wrapped = true;
        // A glyph in the last column leaves the cursor waiting on it for the wrap; one just
        // before leaves it in the last column, where a double-width character wraps too.
        _wrapCandidate = col + width >= _screen.columns() - 1 ? number : -1;
        // With 80 columns: a narrow glyph at 79 waits at 79; a narrow one at 78 moves the cursor
        // to 79, so 79; a wide one at 78 leaves libvterm's cursor on 78.
        _wrapColumn = col + width >= _screen.columns() ? col : _screen.columns() - 1;
    }

    const size_t c = size_t(col);
    // The line grows to hold the glyph but never beyond the screen's width.
    l.extend(c + size_t(width), size_t(_screen.columns()));
    TerminalCell* cells = l.cells.data();
    // Overwriting half of a double-width character blanks its other half.
    if (cells[c].has(CellAttr::kWideTail) && c > 0) cells[c - 1] = TerminalCell::blank(cells[c - 1].bg);
    const size_t after = c + size_t(width);
    // A tail right after the new glyph lost its head to it, so it is blanked too.
    if (after < l.cells.size() && cells[after].has(CellAttr::kWideTail))
        cells[after] = TerminalCell::blank(cells[after].bg);

    uint32_t attrs = _penAttrs;
    if (width == 2) attrs |= CellAttr::kWide;
    if (chars[1] == 0 && cells[c].has(CellAttr::kCombined)) l.setMarks(col, {});  // the old ones go
    // The marks after the base character become the cell's combined marks, up to the first zero.
    if (chars[1] != 0) {
        attrs |= CellAttr::kCombined;
        std::u32string marks;
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && chars[i]; ++i) marks.push_back(char32_t(chars[i]));
        l.setMarks(col, std::move(marks));
    }
    // The base cell carries the pen's colours and attributes plus kWide or kCombined; a wide
    // glyph's second cell holds code 0 with kWideTail.
    cells[c] = TerminalCell{TerminalCell::pack(char32_t(chars[0]), attrs), _penFg, _penBg};
    if (width == 2)
        cells[c + 1] = TerminalCell{TerminalCell::pack(0, _penAttrs | CellAttr::kWideTail), _penFg, _penBg};
    // With the halves of double-width neighbours it may have blanked.
    _screen.markCells(r, col - 1, col + width + 1);
    return 1;
}

// Each pending state below survives only while the cursor stays exactly where the glyph left it;
// any other move cancels it.
int TerminalModel::onMoveCursor(int row, int col, bool) {
    const int64_t line = _screen.lineNumber(row);
    if (_marginPending && (col != _screen.columns() - 1 || line != _marginLine)) _marginPending = false;
    if (_wideAtEnd && (col != _screen.columns() - 2 || line != _marginLine)) _wideAtEnd = false;
    if (_marginWrap && (col != _marginWrapColumn || line != _marginWrapLine)) _marginWrap = false;
    // The cursor waiting in the last column keeps a possible wrap pending.
    if (_wrapCandidate >= 0 && !(col == _wrapColumn && _screen.lineNumber(row) == _wrapCandidate))
        _wrapCandidate = -1;
    _screen.moveCursor(row, col);
    return 1;
}

int TerminalModel::onScrollRect(int top, int bottom, int left, int right, int down, int rightward) {
    // The last argument is false while _editingLines is set.
    _screen.scrollRect(top, bottom, left, right, down, rightward, _penBg, !_editingLines);
    return 1;
}

int TerminalModel::onMoveRect(int dTop, int dBottom, int dLeft, int dRight, int sTop, int sLeft) {
    _screen.moveRect(dTop, dBottom, dLeft, dRight, sTop, sLeft);
    return 1;
}

int TerminalModel::onErase(int top, int bottom, int left, int right) {
    // Set when the alternate screen is entered with mode 47 or 1047, so the clearing libvterm does
    // on the way in leaves the screen as it was.
    if (_keepAlt) return 1;
    _screen.erase(top, bottom, left, right, _penBg);
    return 1;
}

int TerminalModel::onSetPenAttr(int attr, const void* value) {
    const VTermValue* v = static_cast<const VTermValue*>(value);
    // Sets or clears one bit of the pen.
    auto flag = [&](uint32_t bit, bool on) { _penAttrs = on ? (_penAttrs | bit) : (_penAttrs & ~bit); };
    switch (attr) {
        case VTERM_ATTR_BOLD:
            flag(CellAttr::kBold, v->boolean);
            break;
        case VTERM_ATTR_UNDERLINE:
            // Values 1 and 3 both give a single underline and 2 a double one; 0 or any other value
            // clears both.
            flag(CellAttr::kUnderline, v->number == 1 || v->number == 3);
            flag(CellAttr::kDoubleUnderline, v->number == 2);
            break;
        case VTERM_ATTR_ITALIC:
            flag(CellAttr::kItalic, v->boolean);
            break;
        case VTERM_ATTR_BLINK:
            flag(CellAttr::kBlink, v->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            flag(CellAttr::kReverse, v->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            flag(CellAttr::kStrike, v->boolean);
            break;
        case VTERM_ATTR_FOREGROUND:
            // The concealed bit of the current foreground is kept, so a colour change does not end
            // concealment; the background keeps nothing.
            _penFg = colorOf(v->color) | (_penFg & TerminalColor::kConceal);
            break;
        case VTERM_ATTR_FONT:
            // Truncated to 8 bits.
            _penFont = uint8_t(v->number);
            break;
        case VTERM_ATTR_BACKGROUND:
            _penBg = colorOf(v->color);
            break;
        default:
            break;
    }
    return 1;
}

int TerminalModel::onSetTermProp(int prop, const void* value) {
    const VTermValue* v = static_cast<const VTermValue*>(value);
    switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            _cursorVisible = v->boolean;
            _screen.damage().cursor = true;
            break;
        case VTERM_PROP_CURSORBLINK:
            _cursorBlink = v->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            // Switching to the screen in use changes nothing; refused, libvterm does not
            // clear it either.
            if (v->boolean == altScreen()) return 0;
            // As xterm: 1049 clears the alternate screen on the way in, 1047 on the way
            // out, 47 never (libvterm clears it on the way in, after this).
            if (v->boolean) {
                // Modes 47 and 1047 set _keepAlt instead, so the alternate screen keeps its old
                // contents on entry.
                if (_altMode != 47 && _altMode != 1047)
                    _screen.clearAlt();
                else
                    _keepAlt = true;
                _screen.showAlt(true);
            } else {
                // The alternate screen is cleared while still shown, before switching back.
                if (_altMode == 1047 && altScreen()) _screen.clearAlt();
                _screen.showAlt(false);
            }
            // Pending wraps refer to lines of the screen just left, so they are dropped, and the
            // other screen must be repainted whole.
            _marginPending = false;
            _wrapCandidate = -1;
            _screen.damage().all = true;
            break;
        case VTERM_PROP_TITLE:
            // A null title becomes the empty string before observers are told.
            _title = v->string ? v->string : "";
            notify(&Observer::title, _title);
            break;
        case VTERM_PROP_REVERSE:
            _reverse = v->boolean;
            _screen.damage().all = true;
            break;
        case VTERM_PROP_MOUSE:
            // Any other value, including off, gives none.
            _mouseMode = v->number == VTERM_PROP_MOUSE_CLICK  ? TerminalMouseMode::click
                         : v->number == VTERM_PROP_MOUSE_DRAG ? TerminalMouseMode::drag
                         : v->number == VTERM_PROP_MOUSE_MOVE ? TerminalMouseMode::move
                                                              : TerminalMouseMode::none;
            break;
        default:
            break;
    }
    return 1;
}

// --- size ---------------------------------------------------------------------------

void TerminalModel::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
    columns = std::clamp(columns, kMinColumns, kMaxSide);
    rows = std::clamp(rows, 1, kMaxSide);
    // Compared after clamping, so asking a 1-column screen for 0 columns changes nothing and tells
    // no observer.
    if (columns == _screen.columns() && rows == _screen.rows()) return;
    // libvterm catches up with text the lane placed before its size changes.
    syncLane();
    // The cached scroll region's rows may no longer hold.
    _regionKnown = false;
    vterm_set_size(_vt, rows, columns);
    // libvterm 0.1.4 keeps a scroll region that no longer fits and then moves memory
    // by a negative size; xterm drops the region on resize anyway. Resetting it homes
    // the cursor, so put the cursor back.
    const std::string reset = "\x1b[r\x1b[" + std::to_string(_screen.cursorRow() + 1) + ";" +
                              std::to_string(_screen.cursorColumn() + 1) + "H";
    // With the cursor at row 4, column 9 (from 0) the sequence is ESC [ r then ESC [ 5 ; 10 H, the
    // numbers being 1-based.
    vterm_input_write(_vt, reset.data(), reset.size());
    ++_changeCount;
    // Damage is spread before observers are told, so one that takes damage in its callback sees
    // the resize.
    spreadDamage();
    notify(&Observer::resized, _screen.columns(), _screen.rows(), pixelWidth, pixelHeight);
    notify(&Observer::changed);
}

// --- observers ----------------------------------------------------------------------

TerminalModel::ObserverId TerminalModel::addObserver(Observer observer) {
    // Ids start at 1 and only grow; notify uses id 0 to mark a removed entry, so no live observer
    // has it.
    const ObserverId id = _nextObserver++;
    _observers.emplace_back(id, std::move(observer));
    return id;
}

void TerminalModel::removeObserver(ObserverId id) {
    auto it =
        std::find_if(_observers.begin(), _observers.end(), [id](const auto& o) { return o.first == id; });
    // The reader's damage account goes even when no observer with that id is found.
    std::erase_if(_readers, [id](const auto& r) { return r.first == id; });
    if (it == _observers.end()) return;
    // While observers are being told, the entry is only emptied so that the loop's
    // indexes stay valid; it is swept once the outermost loop ends.
    if (_notifying > 0) {
        it->first = 0;
        it->second = Observer{};
    } else {
        _observers.erase(it);
    }
}

template <typename Event, typename... Args>
void TerminalModel::notify(Event Observer::*event, const Args&... args) {
    if (_observers.empty()) return;
    // The counter nests: an observer's callback may cause another notify.
    ++_notifying;
    // Observers added meanwhile are told from the next event on.
    const size_t count = _observers.size();
    for (size_t i = 0; i < count; ++i) {
        // A copy: the observer may remove itself (and so destroy the function) while it runs.
        if (_observers[i].first == 0 || !(_observers[i].second.*event)) continue;
        const Event call = _observers[i].second.*event;
        call(args...);
    }
    // Only the outermost notify sweeps the entries emptied by removeObserver.
    if (--_notifying == 0) std::erase_if(_observers, [](const auto& o) { return o.first == 0; });
}

void TerminalModel::resizeBuffers(int rows, int columns, int* deltaRow) {
    // The primary cursor kept for mode 1049 follows the primary lines only while it is kept.
    _screen.resize(rows, columns, deltaRow, _primaryCursor.kept ? &_primaryCursor.row : nullptr);
    _quickColumns = columns - 2;
    // A wrap candidate from before the resize could match the wrong line.
    _wrapCandidate = -1;
}

// --- input towards the remote side -------------------------------------------------

void TerminalModel::emit(std::string_view bytes) {
    // While a paste is assembled bytes collect in the capture string; with neither a capture nor
    // onOutput they are dropped.
    if (_capture)
        _capture->append(bytes);
    else if (onOutput)
        onOutput(bytes);
}

void TerminalModel::paste(std::string_view text) {
    // Line ends are sent as Enter would send them.
    std::string body;
    body.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb\nc" becomes "a\rb\rc"; a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        body.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    std::string out;
    // Whatever libvterm emits when the paste starts lands in out, so out is non-empty only when
    // bracketed paste is on.
    _capture = &out;
    vterm_keyboard_start_paste(_vt);
    const bool bracketed = !out.empty();
    if (bracketed) {
        // The pasted text must not be able to end the bracket early (or open another).
        for (bool found = true; found;) {
            found = false;
            for (std::string_view marker : {"\x1b[201~", "\x1b[200~"}) {
                for (size_t at; (at = body.find(marker)) != std::string::npos;) {
                    body.erase(at, marker.size());
                    found = true;
                }
            }
        }
    }
    // The body goes between libvterm's opening and closing markers, and the whole paste leaves in
    // one emit.
    out += body;
    vterm_keyboard_end_paste(_vt);
    _capture = nullptr;
    if (!out.empty()) emit(out);
}

void TerminalModel::typeText(std::string_view text) {
    if (!text.empty()) emit(text);
}

void TerminalModel::typeChar(char32_t c, int modifiers) {
    if (modifiers & TerminalModifier::kCtrl) {
        // The control characters xterm sends for Ctrl with a letter or symbol.
        int code = -1;
        // Uppercase letters fold to lowercase: Ctrl+C gives 0x63 & 0x1F = 3.
        const char32_t lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (lower >= 'a' && lower <= 'z')
            code = int(lower & 0x1F);
        else if (c == '@' || c == ' ' || c == '2')
            code = 0;
        else if (c == '[' || c == '3')
            code = 0x1B;
        else if (c == '\\' || c == '4')
            code = 0x1C;
        else if (c == ']' || c == '5')
            code = 0x1D;
        else if (c == '^' || c == '6' || c == '~')
            code = 0x1E;
        else if (c == '_' || c == '/' || c == '7')
            code = 0x1F;
        else if (c == '8' || c == '?')
            code = 0x7F;
        if (code >= 0) {
            std::string out;
            // Alt puts ESC before the control character.
            if (modifiers & TerminalModifier::kAlt) out.push_back('\x1b');
            out.push_back(char(code));
            emit(out);
            return;
        }
    }
    // Masking keeps the Shift, Alt and Ctrl bits, whose values match libvterm's modifier bits.
    vterm_keyboard_unichar(_vt, uint32_t(c), VTermModifier(modifiers & 7));
}

void TerminalModel::typeKey(TerminalKey key, int modifiers, int functionNumber) {
    VTermKey k = VTERM_KEY_NONE;
    switch (key) {
        case TerminalKey::enter:
            k = VTERM_KEY_ENTER;
            break;
        case TerminalKey::tab:
            k = VTERM_KEY_TAB;
            break;
        case TerminalKey::backspace:
            k = VTERM_KEY_BACKSPACE;
            break;
        case TerminalKey::escape:
            k = VTERM_KEY_ESCAPE;
            break;
        case TerminalKey::up:
            k = VTERM_KEY_UP;
            break;
        case TerminalKey::down:
            k = VTERM_KEY_DOWN;
            break;
        case TerminalKey::left:
            k = VTERM_KEY_LEFT;
            break;
        case TerminalKey::right:
            k = VTERM_KEY_RIGHT;
            break;
        case TerminalKey::insert:
            k = VTERM_KEY_INS;
            break;
        case TerminalKey::del:
            k = VTERM_KEY_DEL;
            break;
        case TerminalKey::home:
            k = VTERM_KEY_HOME;
            break;
        case TerminalKey::end:
            k = VTERM_KEY_END;
            break;
        case TerminalKey::pageUp:
            k = VTERM_KEY_PAGEUP;
            break;
        case TerminalKey::pageDown:
            k = VTERM_KEY_PAGEDOWN;
            break;
        case TerminalKey::function:
            // Function numbers outside 1 to 12 send nothing.
            if (functionNumber < 1 || functionNumber > 12) return;
            k = VTermKey(VTERM_KEY_FUNCTION(functionNumber));
            break;
    }
    vterm_keyboard_key(_vt, k, VTermModifier(modifiers & 7));
}

void TerminalModel::setFocused(bool focused) {
    if (focused)
        vterm_state_focus_in(_state);
    else
        vterm_state_focus_out(_state);
}

void TerminalModel::mouseMove(int row, int column, int modifiers) {
    // The clamped position is kept for X10 reports, which libvterm does not build.
    _mouseRow = std::clamp(row, 0, _screen.rows() - 1);
    _mouseColumn = std::clamp(column, 0, _screen.columns() - 1);
    vterm_mouse_move(_vt, _mouseRow, _mouseColumn, VTermModifier(modifiers & 7));
}

void TerminalModel::mouseButton(int button, bool pressed, int modifiers) {
    if (!_x10Mouse) {
        vterm_mouse_button(_vt, button, pressed, VTermModifier(modifiers & 7));
        return;
    }
    // X10 reports are presses of buttons 1 to 5 only: 1 to 3 give codes 0 to 2, the wheel 4 and 5
    // give 64 and 65.
    if (!pressed || button < 1 || button > 5) return;
    const int code = button <= 3 ? button - 1 : 64 + button - 4;
    if (_mouseSgr) {
        // Button 1 at column 9, row 4 (from 0) gives ESC [ < 0 ; 10 ; 5 M.
        emit("\x1b[<" + std::to_string(code) + ";" + std::to_string(_mouseColumn + 1) + ";" +
             std::to_string(_mouseRow + 1) + "M");
    } else if (_mouseColumn + 33 < 256 && _mouseRow + 33 < 256) {  // past that, no place can be told
        // The same press in the byte form is ESC [ M, then 32 + code, 33 + column and 33 + row,
        // each as one byte.
        const char report[] = {
            '\x1b', '[', 'M', char(32 + code), char(33 + _mouseColumn), char(33 + _mouseRow)};
        emit(std::string_view(report, sizeof report));
    }
}

// --- reading -------------------------------------------------------------------------

namespace {

void mergeDamage(TerminalModel::Damage& into, const TerminalModel::Damage& d) {
    // A different row count means a resize happened between the accounts, so the old rows are
    // dropped and everything is repainted.
    if (into.rows.size() != d.rows.size()) {
        into.rows.assign(d.rows.size(), 0);
        into.columns.assign(d.rows.size(), {});
        into.all = true;
    }
    into.all |= d.all;
    // Scroll and drop counts add up across writes; column spans widen to cover both.
    into.scrolled += d.scrolled;
    into.dropped += d.dropped;
    into.cursor |= d.cursor;
    for (size_t r = 0; r < d.rows.size(); ++r) {
        if (!d.rows[r]) continue;
        into.rows[r] = 1;
        TerminalModel::ColumnSpan& span = into.columns[r];
        span.from = std::min(span.from, d.columns[r].from);
        span.to = std::max(span.to, d.columns[r].to);
    }
}

// An account with no change, sized to the screen's rows.
TerminalModel::Damage freshDamage(int rows) {
    TerminalModel::Damage d;
    d.rows.assign(size_t(rows), 0);
    d.columns.assign(size_t(rows), {});
    return d;
}

// Back to no change, keeping the storage.
void clearDamage(TerminalModel::Damage& d, int rows) {
    d.all = false;
    d.scrolled = 0;
    d.dropped = 0;
    d.cursor = false;
    d.rows.assign(size_t(rows), 0);
    d.columns.assign(size_t(rows), {});
}

}  // namespace

// The changes of the last write go to every reader's own account.
void TerminalModel::spreadDamage() {
    // The shared account for takeDamage() and every reader's account get the same changes, and the
    // screen's own record starts afresh.
    mergeDamage(_untaken, _screen.damage());
    for (auto& [id, damage] : _readers) mergeDamage(damage, _screen.damage());
    clearDamage(_screen.damage(), _screen.rows());
}

TerminalModel::Damage TerminalModel::takeDamage() {
    spreadDamage();
    // Hands over the shared account and leaves an empty one.
    return std::exchange(_untaken, freshDamage(_screen.rows()));
}

TerminalModel::Damage TerminalModel::takeDamage(ObserverId reader) {
    spreadDamage();
    auto it =
        std::find_if(_readers.begin(), _readers.end(), [&](const auto& r) { return r.first == reader; });
    // A reader unknown so far is registered with an empty account and told to repaint the whole
    // screen.
    if (it == _readers.end()) {
        // A new reader starts from the whole screen.
        _readers.emplace_back(reader, freshDamage(_screen.rows()));
        Damage all = freshDamage(_screen.rows());
        all.all = true;
        return all;
    }
    // Hands over this reader's account and leaves it empty; other readers keep theirs.
    return std::exchange(it->second, freshDamage(_screen.rows()));
}

}  // namespace halvo
