#pragma once
// The terminal emulator model, the face of the engine the rest of the program uses. It
// is made of parts: the scanner (terminal_scanner.h) splits output into runs of text
// and whole sequences; the model carries those out, through libvterm's parser and state
// layer with its own mends (terminal_feed.cpp, terminal_sequences.cpp) and the lane for
// plain text (terminal_lane.cpp); the screen state (terminal_screen.h) holds the buffers,
// the cursor and what changed, which the model alters only through its operations.
#include "terminal/terminal_cell.h"
#include "terminal/terminal_scanner.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_sgr.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermState;

namespace halvo {

enum class TerminalKey {
    enter,
    tab,
    backspace,
    escape,
    up,
    down,
    left,
    right,
    insert,
    del,
    home,
    end,
    pageUp,
    pageDown,
    function,  // F1 to F12 with `functionNumber`
};

namespace TerminalModifier {
inline constexpr int kNone = 0;
inline constexpr int kShift = 1;
inline constexpr int kAlt = 2;
inline constexpr int kCtrl = 4;
}  // namespace TerminalModifier

enum class TerminalMouseMode { none, click, drag, move };

class TerminalModel {
  public:
    static constexpr int kDefaultColumns = 80;
    static constexpr int kDefaultRows = 24;
    static constexpr int kDefaultMaxLines = 10000;
    static constexpr int kMinColumns = 1;
    static constexpr int kMaxSide = 4096;
    // The scanner's bounds (terminal_scanner.h).
    static constexpr int kMaxCsiSeparators = TerminalScanner::kMaxCsiSeparators;
    static constexpr int kMaxCsiDigits = TerminalScanner::kMaxCsiDigits;
    static constexpr int kMaxCsiFields = TerminalScanner::kMaxCsiFields;
    static constexpr size_t kMaxSequenceLength = TerminalScanner::kMaxSequenceLength;
    static constexpr size_t kMaxHeldString = TerminalScanner::kMaxHeldString;

    explicit TerminalModel(int columns = kDefaultColumns, int rows = kDefaultRows,
                           int maxLines = kDefaultMaxLines);
    ~TerminalModel();
    TerminalModel(const TerminalModel&) = delete;
    TerminalModel& operator=(const TerminalModel&) = delete;

    // Interprets output of the remote side (UTF-8, split anywhere).
    void write(std::string_view bytes);
    // Whether plain text, CR and LF are placed here or by libvterm (on by default; off
    // only to compare the two: libvterm then gets everything in the same pieces).
    void setDirectText(bool on) {
        syncLane();
        _directText = on;
    }
    // Whether lines that leave the screen for the scrollback are packed (on by default;
    // off only to compare the two).
    void setCompactHistory(bool on) { _screen.setCompactHistory(on); }
    void resize(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);

    // Input towards the remote side; everything arrives at `onOutput`.
    void paste(std::string_view text);
    void typeText(std::string_view text);
    void typeChar(char32_t c, int modifiers);
    void typeKey(TerminalKey key, int modifiers, int functionNumber = 0);
    void setFocused(bool focused);
    // Mouse reports, when the remote side asked for them (`mouseMode`); buttons 1 to 3,
    // 4 and 5 for the wheel.
    void mouseMove(int row, int column, int modifiers);
    void mouseButton(int button, bool pressed, int modifiers);

    // Where input goes: keys, pastes, query replies. One sink, the session's channel.
    std::function<void(std::string_view)> onOutput;

    // Any number of observers follow the model (views, the find bar, command tracking);
    // each sets only the events it wants. An observer may remove itself, or another,
    // while it is being told.
    struct Observer {
        std::function<void()> changed;  // after each write or resize that changed something
        std::function<void(const std::string&)> title;
        std::function<void()> bell;
        std::function<void(int, int, int, int)> resized;  // columns, rows, pixel width, height
    };
    using ObserverId = uint64_t;
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);
    // Grows with every change: lets a reader tell whether it has seen the latest state.
    uint64_t changeCount() const { return _changeCount; }

    // Size and cursor.
    int columns() const { return _screen.columns(); }
    int rows() const { return _screen.rows(); }
    int maxLines() const { return _screen.maxLines(); }
    int cursorRow() const { return _screen.cursorRow(); }
    int cursorColumn() const { return _screen.cursorColumn(); }
    bool cursorVisible() const { return _cursorVisible; }
    bool cursorBlinks() const { return _cursorBlink; }
    bool altScreen() const { return _screen.altScreen(); }
    bool reverseVideo() const { return _reverse; }
    TerminalMouseMode mouseMode() const { return _x10Mouse ? TerminalMouseMode::click : _mouseMode; }
    const std::string& title() const { return _title; }

    // The buffer: scrollback then screen; index 0 is the oldest line kept.
    int lineCount() const { return _screen.lineCount(); }
    int scrollbackCount() const { return _screen.scrollbackCount(); }
    // A line of the scrollback is an expanded copy, valid until a line a multiple of 64
    // lines away is read (so any 64 neighbouring lines are valid together).
    const TerminalLine& line(int index) const { return _screen.line(index); }
    const TerminalLine& screenLine(int row) const { return line(scrollbackCount() + row); }
    // A line as it is kept, which in the scrollback may be packed (terminal_history.h).
    const TerminalLine& storedLine(int index) const { return _screen.storedLine(index); }
    // The text of a line as far as the screen is wide (a line keeps what a narrower
    // screen cut off, for when it widens again).
    std::string lineText(int index) const { return _screen.lineText(index); }

    // Positions that survive scrolling. `indexOf` is none once the line was dropped.
    TerminalPosition anchor(int index, int column) const {
        return {_screen.firstLineNumber() + index, column};
    }
    std::optional<int> indexOf(TerminalPosition p) const { return _screen.indexOf(p); }
    int64_t firstLineNumber() const { return _screen.firstLineNumber(); }
    // The text from `from` to `to` (end column exclusive), lines joined with "\n"
    // except where a line wrapped; trailing blanks of each line dropped.
    std::string textBetween(TerminalPosition from, TerminalPosition to) const {
        return _screen.textBetween(from, to);
    }

    // Changes since the last call, for a view to repaint only those. `takeDamage()` is
    // for a single reader; each observer may instead keep its own account with
    // `takeDamage(id)` (the first call gives the whole screen).
    using ColumnSpan = TerminalColumnSpan;
    using Damage = TerminalDamage;
    Damage takeDamage();
    Damage takeDamage(ObserverId reader);

  private:
    template <typename Event, typename... Args>
    void notify(Event Observer::*event, const Args&... args);
    std::vector<std::pair<ObserverId, Observer>> _observers;
    ObserverId _nextObserver = 1;
    int _notifying = 0;
    uint64_t _changeCount = 0;

    friend struct TerminalModelCallbacks;
    friend struct TerminalScanner;  // hands text and sequences to the parts below

    // What the scanner (terminal_scanner.cpp) hands over goes to libvterm from here
    // (terminal_feed.cpp): runs of text mended on the way, whole sequences only.
    using Scan = TerminalScanner::Scan;
    using ScanRun = TerminalScanner::Run;
    void guardText(const char*& fed, const char* from, const char* to);
    bool sgrAndLane(ScanRun& r, const char* esc);
    void abandonCsi(const char*& fed, const char* until);
    void feed(const char* from, const char* to);
    // CAN: libvterm drops whatever sequence it still holds open.
    void cancelSequence();
    void flushTo(const char*& fed, const char* to) {
        feed(fed, to);
        fed = to;
    }
    // Feeds up to a sequence we are about to withhold, then CAN, so that libvterm drops
    // whatever it still holds open: it must never join what follows to an older sequence.
    void dropFrom(const char*& fed, const char* start, const char* until = nullptr);
    // Hands libvterm `with` in place of the sequence that ends before `p` (the controls
    // inside it still run first).
    void replaceSequence(const char*& fed, const char* p, std::string_view with);
    void feedControls(const char* from, const char* to);
    void flushToSequence(const char*& fed);
    void feedText(std::string_view bytes);
    void noteShift(char c);
    // Characters whose width libvterm's table gets wrong go to it as a stand-in of the
    // right width; `len` bytes at `q` are one whole character `c`.
    void checkCharacter(const char*& fed, const char* from, const char* q, int len, char32_t c);
    void lineDrawing(const char*& fed, const char* from, const char* q);
    // After a double-width character in the last two columns, puts libvterm's cursor on
    // the last column, waiting to wrap as it waits after a narrow one there.
    void settleWide();
    void cursorToLastColumn();
    // A combining mark for the glyph waiting at the margin, which libvterm would lose
    // when it comes in a later piece; true when it was added here.
    bool markAtMargin(char32_t mark);
    // Ends an unfinished UTF-8 character before `at`, the end of a run of text from `from`.
    void endUtf8(const char*& fed, const char* from, const char* at);
    void readDcs(const char* p, const char* to);
    // At the end of an OSC or DCS string; `terminator` to `after` is BEL or ST.
    void endString(const char*& fed, const char* terminator, const char* after);
    // Feeds a string that had controls inside up to `to`, without them.
    void flushString(const char*& fed, const char* to);

    // The actions of whole sequences (terminal_sequences.cpp).
    void csiAction(char final, const char*& fed, const char* p);
    // The action of a CSI whose arguments libvterm cannot take as they came.
    void boundedCsiAction(char final, const char*& fed, const char* p);
    void escAction(unsigned char final, const char*& fed, const char* p);
    void escInterAction(unsigned char final, const char*& fed, const char* p);
    void setModes(char final, const char*& fed, const char* p);
    void selectGraphicRendition(const char*& fed, const char* p);
    const char* quickSgr(const char*& fed, const char* esc, const char* end);
    void softReset(const char*& fed, const char* p);
    void titleStack(const char*& fed, const char* p);
    // The families of CSI sequences csiAction hands on, each given its final byte.
    void csiPen(char final, const char*& fed, const char* p);
    void csiSaveCursor(char final, const char*& fed, const char* p);
    void csiLines(char final, const char*& fed, const char* p);
    void csiErase(char final, const char*& fed, const char* p);
    void csiReport(char final, const char*& fed, const char* p);
    void verticalMove(char final, const char*& fed, const char* p);
    void repeatCharacter(char final, const char*& fed, const char* p);
    TerminalPen pen() const { return {_penAttrs, _penFg, _penBg, _penFont}; }
    void setPen(const TerminalPen& pen);
    // libvterm's pen is brought up to ours where libvterm reads it (saving the cursor,
    // reporting the pen); ours is only what it lacks meanwhile.
    void syncVtermPen();
    void savingCursor();
    struct CursorLook {
        bool visible, blink;
    };
    CursorLook cursorLook() const { return {_cursorVisible, _cursorBlink}; }
    void restoredCursor(CursorLook before);
    void escFinal(char final);
    void restoredCursor();
    void afterAutowrapOn();

    // The lane (terminal_lane.cpp).
    void scanText(const char*& fed, const char* begin, const char* from, const char* to, const char* end);
    bool enterLane(const char*& fed, const char* probe);
    const char* laneText(const char*& fed, const char* from, const char* to);
    void syncLane();
    bool laneOn() const { return _lane.on; }
    bool scrollRegionIsScreen();
    std::pair<int, int> scrollRegion();

    // Left and right margins: libvterm 0.1.4 wraps text at the screen's edge to column 0,
    // takes CR to column 0 and scrolls the margins' rectangle on LF from outside it. Where
    // xterm differs, text and those controls are placed here a character at a time.
    // True when the margins are on and narrower than the screen (asked of libvterm).
    bool narrowMargins();
    // Before a printable character at `q`: everything before it is fed, and a wrap the
    // last one left waiting at the margin is carried out.
    void marginCharacter(const char*& fed, const char* from, const char* q);
    // CR, LF, VT or FF at `q`, as xterm carries it out between the margins.
    void marginControl(const char*& fed, const char* from, const char* q);
    // Moves libvterm's cursor back to the left margin, ending any wrap it keeps waiting.
    void toLeftMargin();

    // Places a narrow character with the pen, quickly where it is appended to its line.
    int putNarrow(char32_t ch, int row, int col);
    void resizeBuffers(int rows, int columns, int* deltaRow);
    void emit(std::string_view bytes);

    // libvterm state callbacks.
    int onPutGlyph(const uint32_t* chars, int width, int row, int col);
    int onScrollRect(int top, int bottom, int left, int right, int down, int rightward);
    int onMoveRect(int dTop, int dBottom, int dLeft, int dRight, int sTop, int sLeft);
    int onErase(int top, int bottom, int left, int right);
    int onMoveCursor(int row, int col, bool visible);
    int onSetPenAttr(int attr, const void* value);
    int onSetTermProp(int prop, const void* value);

    VTerm* _vt = nullptr;
    VTermState* _state = nullptr;
    TerminalScreen _screen;

    uint32_t _penAttrs = 0;
    uint32_t _penFg = TerminalColor::kDefault;
    uint32_t _penBg = TerminalColor::kDefault;
    uint8_t _penFont = 0;
    bool _vtPenStale = false;  // libvterm's pen is behind ours
    // What libvterm does not save with the cursor: faint and concealed.
    uint32_t _savedFaint = 0;
    uint32_t _savedConceal = 0;
    std::vector<std::string> _titles;  // the title stack
    // The cursor as it was saved on the way into the alternate screen (1049): libvterm
    // has one place for it, which saving the cursor on that screen takes over, and it
    // does not follow the primary screen's lines when the size changes meanwhile.
    struct PrimaryCursor {
        bool kept = false;
        int row = 0, column = 0;
        TerminalPen pen;
        bool origin = false;
    };
    PrimaryCursor _primaryCursor;
    void restorePrimaryCursor();

    // Modes the scanner follows to mend what libvterm 0.1.4 gets wrong.
    bool _autowrap = true;
    bool _leftRightMode = false;
    int _altMode = 0;       // the mode number that switches screens now
    bool _keepAlt = false;  // libvterm's clearing of the alternate screen is not followed
    bool _gDec[4] = {};     // which of G0 to G3 hold the line-drawing set
    int _gl = 0;            // the set in use
    bool _anyDec = false;
    // Stand-ins for characters libvterm gives the wrong width, and what they stand for.
    static constexpr char32_t kStandIn[3] = {0xE01EF, 0x10FFFD, 0x3FFFD};
    char32_t _standIn[3] = {};
    char32_t _marksIn[8] = {};  // the last combining marks sent as stand-ins
    int _marksInCount = 0;
    // A glyph reached the last column and the cursor has stayed there: with autowrap
    // switched on now, the next character wraps.
    bool _marginPending = false;
    int64_t _marginLine = 0;
    int _marginColumn = 0;
    // That glyph is double-width: libvterm's cursor stays on its first column, xterm's
    // goes on to the last one (see settleWide).
    bool _wideAtEnd = false;
    uint64_t _scrollCount = 0;
    bool _editingLines = false;  // lines deleted below the top row go nowhere, not into the scrollback

    bool _cursorVisible = true;
    bool _cursorBlink = true;
    bool _reverse = false;
    TerminalMouseMode _mouseMode = TerminalMouseMode::none;
    // X10 mouse reports (mode 9), which libvterm lacks: presses only, without modifiers.
    bool _x10Mouse = false;
    bool _mouseSgr = false;  // reports in the SGR form (mode 1006)
    int _mouseRow = 0, _mouseColumn = 0;
    std::string _title;
    // The line (absolute number) whose last column, or the one before it, was just
    // written: a glyph at the start of the next line means the text wrapped.
    int64_t _wrapCandidate = -1;
    int _wrapColumn = 0;       // where the cursor waits meanwhile
    int _lastGlyphWidth = 0;   // width of the last character libvterm placed; 0 after a reset
    uint64_t _glyphCount = 0;  // characters libvterm placed
    uint64_t _otherCount = 0;  // other changes of the screen libvterm made

    // What decides whether plain text can be written without libvterm.
    bool _directText = true;
    bool _g0Ascii = true;              // G0 is ASCII
    bool _glIsG0 = true;               // and it is the set in use
    bool _charsetsChanged = false;     // another set was named since the last full reset
    bool _marginsOrLineSizes = false;  // left and right margins, or double-width lines, were used

    // The lane: text, CR and LF placed here while libvterm's cursor stays where it was.
    struct Lane {
        bool on = false;
        int row = 0;         // libvterm's cursor row meanwhile
        bool wrote = false;  // a character was placed in the lane
        char last = 0;       // the last of them, and where it went
        int lastRow = 0;
        int lastColumn = 0;
    };
    Lane _lane;
    bool _quiet = false;  // libvterm is catching up: its placing and moving are not followed
    bool _regionKnown = false;
    int _regionTop = 0;  // the scroll region's rows, when known
    int _regionBottom = 0;
    int _marginLeft = 0, _marginRight = 0;  // columns [left, right] as last asked
    int _quickColumns = 0;                  // columns left of this take a narrow character quickly
    bool _marginWrap = false;               // the next character wraps to the left margin
    int64_t _marginWrapLine = 0;            // as long as the cursor stays here after the glyph
    int _marginWrapColumn = 0;
    bool _originMode = false;   // DECOM, which libvterm does not save with the cursor
    bool _savedOrigin = false;  // as the cursor was saved
    bool _insertMode = false;   // IRM
    // Where libvterm last opened one column for a character in insert mode, and the
    // count of other changes then: a double-width character there needs two.
    int _insertRow = -1, _insertColumn = -1;
    uint64_t _insertOthers = 0;

    Damage _untaken;  // for takeDamage()
    std::vector<std::pair<ObserverId, Damage>> _readers;
    void spreadDamage();

    // Scanner state: libvterm is only ever handed whole escape sequences, and the
    // few sequences it ignores (faint, erase scrollback) are acted on here.
    TerminalScanner _scanner;

    std::string* _capture = nullptr;  // collects output while a paste is assembled
};

}  // namespace halvo
