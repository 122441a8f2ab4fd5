/*
 * Tests TerminalPane in two ways: on a bare TerminalModel with no session behind it, through
 * PaneFixture, and on live local shells opened through the session manager. The bare-model tests
 * cover clipboard keys, copy on select, zoom bounds, the find bar, the context menu and the colour
 * of the empty suggestion room. The find bar tests cover counting, stepping, wrapping, match case,
 * wide and combining characters, and hits that leave the buffer. The live-shell tests cover
 * clearing the scrollback and the history suggestion strip: when it shows, why stale chips
 * complete nothing, tab order and focus hand-off, and the rule that chips never resize the
 * terminal. Preferences live in the shared container, so SetUp resets them before each test.
 */
#include "features/sessions/terminal_pane.h"

#include "design/components/h_button.h"
#include "design/components/h_interactive.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/terminal_view.h"
#include "features/sessions/command_history.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"
#include "features/theme_check.h"
#include "screen_support.h"
#include "terminal/terminal_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <optional>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Reads the terminal preferences controller from the shared container, so panes and tests see the
// same settings.
TerminalPrefsController& prefs() {
    return world().container->read(terminalPrefsProvider);
}

// Applies only the fields set in changes on top of the current preferences. It blocks until the
// update task finishes, so the next line already sees the new values.
void setPrefs(TerminalPrefsChanges changes) {
    runTask(prefs().update([changes](const TerminalPrefs& p) { return p.copyWith(changes); }));
}

// A pane on a model of its own (no session behind it), in a shown window.
struct PaneFixture {
    // Builds an 80 by 24 model whose line limit is maxLines, and hands the pane a session state
    // that has an id and that model but no connection. Whatever the model emits as output is
    // recorded in sent. Actions are recorded only when withActions is true; otherwise the pane
    // gets an empty callback. Focus requests are counted. The short wait lets the shown window lay
    // out before the test sends keys.
    explicit PaneFixture(bool withActions = true, int maxLines = 10000)
        : model(std::make_shared<TerminalModel>(80, 24, maxLines)) {
        SessionState s;
        s.id = "pane-test";
        s.terminal = model;
        // The model's output is what a session would receive. Recording it lets tests prove that
        // pane-only keys send nothing and that pastes send exactly the expected bytes.
        model->onOutput = [this](std::string_view text) { sent.emplace_back(text); };
        std::function<void(TerminalAction)> onAction;
        if (withActions) onAction = [this](TerminalAction a) { actions.push_back(a); };
        pane = new TerminalPane(
            *world().container, s, true, [this] { ++focusRequests; }, onAction, &window);
        window.resize(900, 560);
        pane->setGeometry(window.rect());
        window.show();
        QTest::qWait(20);
    }
    TerminalView* view() const { return pane->view(); }
    TerminalController* controller() const { return view()->controller(); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view(), k, m); }
    // Selects a range on one line through model anchors, with to being exclusive. For example,
    // select(1, 0, 6) on "second line" covers "second".
    void select(int line, int from, int to) {
        controller()->setSelection({model->anchor(line, from), model->anchor(line, to)});
    }
    HTextField* field() const { return pane->findChild<HTextField*>(QStringLiteral("findField")); }
    // Returns an empty string while the status label is hidden, so the empty-query case can be
    // compared against QString().
    QString status() const {
        auto* s = pane->findChild<HText*>(QStringLiteral("findStatus"));
        return s->isVisibleTo(pane) ? s->text() : QString();
    }
    // Opens the find bar with Ctrl+Shift+F, then selects the field's current text before typing.
    // The new query therefore replaces an earlier one, or one taken from a selection, instead of
    // being appended to it.
    void find(const QString& text) {
        key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        field()->lineEdit()->selectAll();
        QTest::keyClicks(field()->lineEdit(), text);
    }
    void findKey(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(field()->lineEdit(), k, m);
    }
    // Returns the colours in the controller's highlight order, which the find test uses to tell
    // the current hit from the others.
    std::vector<QColor> highlightColors() const {
        std::vector<QColor> out;
        for (const auto& h : controller()->highlights()) out.push_back(h->color);
        return out;
    }

    QWidget window;
    std::shared_ptr<TerminalModel> model;
    TerminalPane* pane;
    std::vector<std::string> sent;
    std::vector<TerminalAction> actions;
    int focusRequests = 0;
};

class TerminalPaneTest : public ::testing::Test {
  protected:
    // Preferences and the fake clipboard are shared across tests, and zoom, copy-on-select and
    // suggestions tests change them. Each test therefore starts at size 14 with suggestions on and
    // copy on select off.
    void SetUp() override {
        fakeClipboard().current.clear();
        fakeClipboard().writes = 0;
        setPrefs({.fontSize = 14.0, .suggestions = true, .copyOnSelect = false});
    }
};

TEST_F(TerminalPaneTest, ClipboardKeysCopyPasteAndSelectAll) {
    PaneFixture f;
    FakeClipboard& clipboard = fakeClipboard();
    f.model->write("first line\r\nsecond line");

    // Nothing selected: copying writes nothing.
    f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // With no selection, no clipboard write happens, not even an empty one.
    EXPECT_EQ(clipboard.writes, 0);

    f.select(1, 0, 6);
    f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard.current, QStringLiteral("second"));
    EXPECT_FALSE(f.controller()->selection()) << "copying clears the selection";
    EXPECT_TRUE(f.sent.empty()) << "the pane's keys do not reach the session";

    f.key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(f.controller()->selection());
    EXPECT_EQ(f.controller()->selection()->start, f.model->anchor(0, 0));
    EXPECT_EQ(f.controller()->selection()->end,
              f.model->anchor(f.model->lineCount() - 1, f.model->columns()));

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString clipboard;
        std::vector<std::string> sent;
    };
    // The third case shows that an empty clipboard sends nothing at all, rather than an empty
    // write.
    const Case cases[] = {
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("ls -l"), {"ls -l"}},
        {Qt::Key_Insert, Qt::ShiftModifier, QStringLiteral("pwd"), {"pwd"}},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QString(), {}},
    };
    for (const Case& c : cases) {
        f.sent.clear();
        clipboard.current = c.clipboard;
        f.key(c.key, c.mods);
        EXPECT_EQ(f.sent, c.sent) << c.clipboard.toStdString();
    }

    // Once the program asked for bracketed paste, a paste arrives as one bracketed piece.
    f.model->write("\x1b[?2004h");
    f.sent.clear();
    clipboard.current = QStringLiteral("rm -rf build\n");  // a line feed goes as Enter
    f.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.sent, std::vector<std::string>{"\x1b[200~rm -rf build\r\x1b[201~"});
    // A paste keeps the keyboard focus on the terminal view, so typing continues there.
    EXPECT_TRUE(f.view()->hasFocus());
}

TEST_F(TerminalPaneTest, CopyOnSelectFollowsThePreference) {
    PaneFixture f;
    FakeClipboard& clipboard = fakeClipboard();
    f.model->write("alpha beta gamma");
    // A selection made through the controller copies nothing while the preference is off.
    f.select(0, 6, 10);
    EXPECT_EQ(clipboard.writes, 0) << "off by default";

    setPrefs({.copyOnSelect = true});
    // A real drag with the mouse over "gamma".
    const QSizeF cell = f.view()->cellSize();
    // In "alpha beta gamma", "gamma" spans columns 11 to 15. The drag therefore runs from the left
    // edge of column 11 to column 16, each offset by 12 pixels, along the middle of row 0.
    const QPoint from(int(12 + 11 * cell.width()), int(12 + cell.height() / 2));
    const QPoint to(int(12 + 16 * cell.width()), from.y());
    QTest::mousePress(f.view()->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(f.view()->viewport(), to);
    QTest::mouseRelease(f.view()->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(clipboard.current, QStringLiteral("gamma"));
    EXPECT_EQ(f.focusRequests, 1) << "a primary tap focuses the session";
}

TEST_F(TerminalPaneTest, ZoomStaysInBoundsAndTheViewFollows) {
    PaneFixture f;
    const int lineAt14 = f.view()->lineHeight();
    f.key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([] { return prefs().state().fontSize == 15.0; }));
    EXPECT_GT(f.view()->lineHeight(), lineAt14) << "the view takes the new size at once";

    struct Case {
        double from;
        Qt::Key key;
        double expected;
    };
    // Ctrl+= at 28 stays at 28 and Ctrl+- at 9 stays at 9, which are the bounds. Ctrl+- from 20
    // gives 19, and Ctrl+0 returns to 14 from either end.
    const Case cases[] = {
        {28.0, Qt::Key_Equal, 28.0}, {9.0, Qt::Key_Minus, 9.0}, {20.0, Qt::Key_Minus, 19.0},
        {27.0, Qt::Key_0, 14.0},     {9.0, Qt::Key_0, 14.0},
    };
    for (const Case& c : cases) {
        setPrefs({.fontSize = c.from});
        f.key(c.key, Qt::ControlModifier);
        QTest::qWait(20);
        EXPECT_TRUE(waitUntil([&] { return prefs().state().fontSize == c.expected; }, 30s))
            << c.from << " -> " << prefs().state().fontSize;
    }
    // Zoom keys are handled by the pane and none of them reach the model's output.
    EXPECT_TRUE(f.sent.empty());
}

TEST_F(TerminalPaneTest, FindCountsStepsWrapsAndMatchesCase) {
    PaneFixture f;
    // 60 lines so that the first ones are in the scrollback, out of view.
    f.model->write("Error at the top\r\n");
    for (int i = 0; i < 58; ++i) f.model->write("filler " + std::to_string(i) + "\r\n");
    f.model->write("an error, ERROR and error\r\nlast");

    f.find(QStringLiteral("ERROR"));
    ASSERT_TRUE(f.pane->findOpen());
    EXPECT_TRUE(f.field()->lineEdit()->hasFocus());
    ASSERT_EQ(f.pane->matches().size(), 4u) << "match case is off";
    EXPECT_EQ(f.status(), QStringLiteral("1 of 4"));
    EXPECT_EQ(f.pane->matches().back().line, 59);
    EXPECT_EQ(f.highlightColors().size(), 4u);
    const HalvoColors& colors = HalvoTheme::colors(f.pane);
    // The last highlight is in accentSoft and the first in warningSoft, so the current hit stands
    // out from the rest.
    EXPECT_EQ(f.highlightColors().back(), colors.accentSoft);
    EXPECT_EQ(f.highlightColors().front(), colors.warningSoft);

    // Enter goes up, Shift+Enter down; both wrap.
    struct Step {
        Qt::KeyboardModifiers mods;
        QString status;
    };
    // Starting at 1: Enter goes to 2, Shift+Enter goes back to 1, Shift+Enter wraps to 4, and
    // Enter wraps from 4 back to 1.
    const Step steps[] = {{Qt::NoModifier, QStringLiteral("2 of 4")},
                          {Qt::ShiftModifier, QStringLiteral("1 of 4")},
                          {Qt::ShiftModifier, QStringLiteral("4 of 4")},
                          {Qt::NoModifier, QStringLiteral("1 of 4")}};
    for (const Step& s : steps) {
        f.findKey(Qt::Key_Return, s.mods);
        EXPECT_EQ(f.status(), s.status);
    }
    // The top-most hit, far up in the scrollback, is brought into view.
    f.findKey(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.status(), QStringLiteral("4 of 4"));
    EXPECT_EQ(f.view()->scrollOffset(), 0);
    f.findKey(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.view()->scrollOffset(), f.view()->maxScrollOffset()) << "the bottom hit is in view again";

    auto* matchCase = f.pane->findChild<HIconButton*>(QStringLiteral("findCase"));
    EXPECT_EQ(matchCase->label(), QStringLiteral("Match case: off"));
    matchCase->activate();
    EXPECT_EQ(matchCase->label(), QStringLiteral("Match case: on"));
    EXPECT_TRUE(matchCase->isSelected());
    // With case on, only "ERROR" in "an error, ERROR and error" remains, and it starts at column
    // 10 after the ten characters "an error, ".
    ASSERT_EQ(f.pane->matches().size(), 1u);
    EXPECT_EQ(f.pane->matches()[0].line, 59);
    EXPECT_EQ(f.pane->matches()[0].start, 10);
    EXPECT_EQ(f.status(), QStringLiteral("1 of 1"));

    // Esc closes the bar and takes the highlights away; the query stays.
    f.findKey(Qt::Key_Escape);
    EXPECT_FALSE(f.pane->findOpen());
    EXPECT_TRUE(f.controller()->highlights().empty());
    EXPECT_TRUE(f.view()->hasFocus());
    EXPECT_EQ(f.field()->text(), QStringLiteral("ERROR"));
    EXPECT_TRUE(f.sent.empty()) << "keys in the find bar do not reach the session";
}

TEST_F(TerminalPaneTest, FindEdgeCases) {
    struct Case {
        const char* output;
        QString query;
        std::vector<std::pair<int, int>> hits;  // (start, end) on line 0
        QString status;
    };
    // Hits never overlap, so "aaaa" with "aa" gives 0-2 and 2-4 and not 1-3. An empty query shows
    // no status at all, while a query without hits says "No matches".
    const Case cases[] = {
        {"aaaa", QStringLiteral("aa"), {{0, 2}, {2, 4}}, QStringLiteral("1 of 2")},
        {"cat cat cat", QStringLiteral("cat"), {{0, 3}, {4, 7}, {8, 11}}, QStringLiteral("1 of 3")},
        {"nothing here", QStringLiteral("zebra"), {}, QStringLiteral("No matches")},
        {"something", QString(), {}, QString()},
    };
    for (const Case& c : cases) {
        // A fresh pane for each case keeps earlier output and earlier queries from carrying over.
        PaneFixture f;
        f.model->write(c.output);
        f.find(c.query);
        std::vector<std::pair<int, int>> hits;
        for (const auto& m : f.pane->matches()) hits.push_back({m.start, m.end});
        EXPECT_EQ(hits, c.hits) << c.output;
        EXPECT_EQ(f.controller()->highlights().size(), c.hits.size());
        EXPECT_EQ(f.status(), c.status) << c.output;
        const bool steps = !c.hits.empty();
        // The previous and next buttons are active only when there is at least one hit to step to.
        EXPECT_EQ(f.pane->findChild<HIconButton*>(QStringLiteral("findPrevious"))->isActive(), steps);
        EXPECT_EQ(f.pane->findChild<HIconButton*>(QStringLiteral("findNext"))->isActive(), steps);
    }
}

TEST_F(TerminalPaneTest, FindHitsSitOnTheColumnsOfWideAndCombinedCharacters) {
    // Each double-width character takes two columns and a combining mark none, so the
    // column of a hit is not its place in the line's text.
    struct Case {
        const char* output;
        QString query;
        std::vector<std::pair<int, int>> hits;  // (start column, end column) on line 0
    };
    const Case cases[] = {
        {"\xe6\xbc\xa2\xe5\xad\x97 abc", QStringLiteral("abc"), {{5, 8}}},
        {"\xe6\xbc\xa2\xe5\xad\x97 abc", QStringLiteral("\u5b57"), {{2, 4}}},
        {"\xe6\xbc\xa2x\xe6\xbc\xa2x", QStringLiteral("x"), {{2, 3}, {5, 6}}},
        {"e\xcc\x81t\xc3\xa9 ETE", QStringLiteral("te"), {{5, 7}}},
        {"e\xcc\x81t\xc3\xa9 ETE", QStringLiteral("e\u0301"), {{0, 1}}},
        {"\xf0\x9f\x99\x82 smile \xf0\x9f\x99\x82", QStringLiteral("smile"), {{3, 8}}},
    };
    for (const Case& c : cases) {
        PaneFixture f;
        f.model->write(c.output);
        f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        // Pasted: the test keyboard types ASCII only.
        QGuiApplication::clipboard()->setText(c.query);
        // Ctrl+V in the line edit pastes the query set on the clipboard just above.
        QTest::keyClick(f.field()->lineEdit(), Qt::Key_V, Qt::ControlModifier);
        std::vector<std::pair<int, int>> hits, painted;
        for (const auto& m : f.pane->matches()) hits.push_back({m.start, m.end});
        for (const auto& h : f.controller()->highlights())
            painted.push_back({h->range.start.column, h->range.end.column});
        // The highlights are sorted, so only their columns are compared, while matches are
        // expected in column order already.
        std::sort(painted.begin(), painted.end());
        EXPECT_EQ(hits, c.hits) << c.output;
        EXPECT_EQ(painted, c.hits) << c.output;
        // The highlighted cells hold the text that was looked for.
        for (const auto& m : f.pane->matches())
            EXPECT_EQ(QString::fromStdString(f.model->textBetween(m.from, m.to)).toLower(), c.query.toLower())
                << c.output;
    }
}

TEST_F(TerminalPaneTest, ASelectionOnOneLineBecomesTheQuery) {
    PaneFixture f;
    f.model->write("make deploy\r\nmake test\r\nmake deploy");
    f.select(0, 5, 11);
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.field()->text(), QStringLiteral("deploy"));
    EXPECT_EQ(f.field()->lineEdit()->selectedText(), QStringLiteral("deploy"));
    EXPECT_EQ(f.pane->matches().size(), 2u);
    f.findKey(Qt::Key_Escape);

    f.controller()->setSelection({f.model->anchor(0, 0), f.model->anchor(1, 4)});
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.field()->text(), QStringLiteral("deploy")) << "a selection over two lines is not taken";
}

TEST_F(TerminalPaneTest, AHitThatLeavesTheScrollbackIsSteppedOverSafely) {
    // A 30-line limit, so the 60 lines written after the search push both needle lines out of the
    // buffer.
    PaneFixture f(true, 30);
    f.model->write("needle one\r\n");
    for (int i = 0; i < 10; ++i) f.model->write("x\r\n");
    f.model->write("needle two\r\n");
    f.find(QStringLiteral("needle"));
    ASSERT_EQ(f.pane->matches().size(), 2u);
    // Enough output to push both hits out of the buffer.
    for (int i = 0; i < 60; ++i) f.model->write("more " + std::to_string(i) + "\r\n");
    // Stepping onto hits whose lines are gone must not scroll. Two Enters go from 1 to 2 and wrap
    // back to 1 of 2.
    const int offset = f.view()->scrollOffset();
    f.findKey(Qt::Key_Return);
    f.findKey(Qt::Key_Return);
    EXPECT_EQ(f.status(), QStringLiteral("1 of 2"));
    EXPECT_EQ(f.view()->scrollOffset(), offset) << "nothing to reveal";
    f.findKey(Qt::Key_Escape);
}

TEST_F(TerminalPaneTest, TheContextMenuOffersWhatTheStateAllows) {
    // Runs once with an action callback and once without. The split and duplicate rows are
    // expected only when a callback is present.
    for (bool withActions : {true, false}) {
        PaneFixture f(withActions);
        f.model->write("some text");
        Q_EMIT f.view()->contextMenuRequested(f.view()->mapToGlobal(QPoint(50, 50)));
        HMenu* menu = openMenuIn(&f.window);
        ASSERT_TRUE(menu);
        EXPECT_EQ(f.focusRequests, 1);
        // Copy is disabled while nothing is selected. The "-" rows stand for separators in
        // rowsOf's listing.
        std::vector<MenuRow> expected = {
            {QStringLiteral("Copy"), false},      {QStringLiteral("Paste"), true},
            {QStringLiteral("Select all"), true}, {QStringLiteral("-"), true},
            {QStringLiteral("Find"), true},       {QStringLiteral("Clear scrollback"), true}};
        if (withActions)
            for (const char* label : {"-", "Split right", "Split down", "Duplicate in a new tab"})
                expected.push_back({QString::fromLatin1(label), true});
        EXPECT_EQ(rowsOf(menu), expected);
        if (!withActions) {
            // choose(-1) closes the menu without picking a row, so the next iteration starts with
            // no menu open.
            menu->choose(-1);
            continue;
        }
        menu->choose(indexOfRow(menu, QStringLiteral("Split down")));
        // The chosen action may arrive after choose returns, hence the short wait.
        EXPECT_TRUE(waitUntil([&] { return !f.actions.empty(); }, 2s));
        EXPECT_EQ(f.actions, std::vector<TerminalAction>{TerminalAction::splitDown});

        // With a selection, "Copy" is there and copies.
        f.select(0, 0, 4);
        Q_EMIT f.view()->contextMenuRequested(f.view()->mapToGlobal(QPoint(50, 50)));
        menu = openMenuIn(&f.window);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(rowsOf(menu)[0].enabled);
        menu->choose(0);
        EXPECT_TRUE(waitUntil([&] { return fakeClipboard().current == QStringLiteral("some"); }, 2s));
    }
}

TEST_F(TerminalPaneTest, ClearScrollbackEmptiesTheHistoryAndTheShellRedraws) {
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    // bash redraws its prompt on Ctrl+L; the test's default shell does not edit lines.
    manager().input(id, "exec bash --norc --noprofile\r");
    // The prompt is written as two quoted halves, so the echoed command never contains "tidy>" and
    // only the real prompt satisfies the wait below. Eighty rows overflow the screen, which fills
    // the scrollback.
    manager().input(id, "PS1='ti''dy> '; for i in $(seq 1 80); do echo row$i; done\r");
    ASSERT_TRUE(waitForText(id, "row80"));
    ASSERT_TRUE(waitForText(id, "tidy>"));
    const auto state = *manager().byId(id);
    QWidget window;
    auto* pane = new TerminalPane(*world().container, state, true, {}, {}, &window);
    window.resize(800, 500);
    pane->setGeometry(window.rect());
    window.show();
    ASSERT_GT(state.terminal->scrollbackCount(), 0);

    Q_EMIT pane->view()->contextMenuRequested(pane->mapToGlobal(QPoint(40, 40)));
    HMenu* menu = openMenuIn(&window);
    ASSERT_TRUE(menu);
    menu->choose(indexOfRow(menu, QStringLiteral("Clear scrollback")));
    // Once no "row" is left on screen, the scrollback must be empty too. The prompt must then come
    // back from bash's redraw.
    ASSERT_TRUE(waitUntil([&] { return screenText(*state.terminal).find("row") == std::string::npos; }, 2s));
    EXPECT_EQ(state.terminal->scrollbackCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return screenText(*state.terminal).find("tidy>") != std::string::npos; }));
    closeEverything();
}

TEST_F(TerminalPaneTest, SuggestionsComeFromHistoryAndCompleteTheLine) {
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    // Typed before the prompt, the line would be echoed first and run after the prompt.
    ASSERT_TRUE(waitUntil([&] {
        return screenText(*manager().byId(id)->terminal).find_first_not_of(" \n") != std::string::npos;
    }));
    // Remembered as typed: the line shows on the cursor line when Enter comes.
    manager().input(id, "echo remembered-42");
    ASSERT_TRUE(waitForText(id, "echo remembered-42"));
    manager().input(id, "\r");
    ASSERT_TRUE(waitForText(id, "\nremembered-42"));
    CommandHistory& history = world().container->read(commandHistoryProvider);
    // The history picks up the command after it runs, so the test polls suggest under "local"
    // until the entry appears.
    ASSERT_TRUE(waitUntil([&] { return !history.suggest("local", "echo rem").empty(); }));

    QWidget window;
    auto* pane = new TerminalPane(*world().container, *manager().byId(id), true, {}, {}, &window);
    window.resize(800, 500);
    pane->setGeometry(window.rect());
    window.show();
    auto* strip = pane->findChild<QWidget*>(QStringLiteral("suggestions"));
    EXPECT_FALSE(strip->isVisible());

    manager().input(id, "e");
    // Three frames give the view time to redraw and refresh the strip, so "still hidden" is a real
    // result and not just a slow update.
    QTest::qWait(TerminalView::kFrameMs * 3);
    EXPECT_FALSE(strip->isVisible()) << "one character is not enough";
    manager().input(id, "c");
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }, 2s));
    EXPECT_EQ(strip->accessibleName(), QStringLiteral("Suggestions from history"));
    auto* chip = pane->findChild<HInteractive*>(QStringLiteral("suggestion-0"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Complete: echo remembered-42"));
    grab(&window, QStringLiteral("pane-suggestions"));

    // A chip older than the line (a key came since it was made) completes nothing.
    manager().input(id, "h");
    chip->activate();
    EXPECT_EQ(manager().lineOf(id)->value(), std::optional<std::string>("ech"));
    // The QPointer becomes null when the old chip is deleted, which shows the strip was rebuilt
    // for the new line "ech".
    QPointer<HInteractive> stale(chip);
    ASSERT_TRUE(waitUntil([&] { return !stale; }, 2s)) << "the chips are rebuilt";
    chip = pane->findChild<HInteractive*>(QStringLiteral("suggestion-0"));
    ASSERT_TRUE(chip);
    chip->activate();
    // The rest of the command is typed, Enter is not.
    EXPECT_EQ(manager().lineOf(id)->value(), std::optional<std::string>("echo remembered-42"));
    // An arrow key makes the line unknown: the strip goes.
    manager().input(id, "\x1b[D");
    EXPECT_TRUE(waitUntil([&] { return !strip->isVisible(); }, 2s));
    closeEverything();
}

TEST_F(TerminalPaneTest, ChipsComingAndGoingLeaveTheTerminalItsSizeAndScrollInANarrowPane) {
    CommandHistory& history = world().container->read(commandHistoryProvider);
    runTask(history.add("local", "echo a-rather-long-remembered-command-one"));
    runTask(history.add("local", "echo a-rather-long-remembered-command-two"));
    runTask(history.add("local", "echo a-rather-long-remembered-command-three"));
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    ASSERT_TRUE(waitUntil([&] {
        return screenText(*manager().byId(id)->terminal).find_first_not_of(" \n") != std::string::npos;
    }));

    // A pane as narrow as one of three side by side in a small window.
    QWidget window;
    auto* pane = new TerminalPane(*world().container, *manager().byId(id), true, {}, {}, &window);
    window.resize(420, 500);
    pane->setGeometry(window.rect());
    window.show();
    TerminalModel& model = *manager().byId(id)->terminal;
    // The pane starts at the session's old size, so the test waits for the narrow window to shrink
    // the model below 60 columns.
    ASSERT_TRUE(waitUntil([&] { return model.columns() < 60; }));
    QTest::qWait(TerminalView::kFrameMs * 3);
    const int rows = model.rows(), columns = model.columns();
    int resizes = 0;
    // Counts every resize the model reports from here on. Chips appearing and going away must
    // cause none.
    const auto watching = model.addObserver({.resized = [&](int, int, int, int) { ++resizes; }});
    auto* strip = pane->findChild<QWidget*>(QStringLiteral("suggestions"));

    manager().input(id, "ec");
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }, 2s));
    auto* scroll = pane->findChild<QScrollArea*>(QStringLiteral("suggestionScroll"));
    ASSERT_TRUE(scroll);
    QTest::qWait(TerminalView::kFrameMs * 3);
    EXPECT_EQ(model.rows(), rows);
    EXPECT_EQ(model.columns(), columns);
    // Every chip keeps its whole width; the strip scrolls sideways to the ones past the edge.
    for (int i = 0; i < 3; ++i) {
        auto* chip = pane->findChild<HInteractive*>(QStringLiteral("suggestion-%1").arg(i));
        ASSERT_TRUE(chip) << i;
        // Each chip keeps its size hint width instead of being squeezed to fit the narrow strip.
        EXPECT_EQ(chip->width(), chip->sizeHint().width()) << i;
        EXPECT_GT(chip->width(), 200) << i;
    }
    QScrollBar* bar = scroll->horizontalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible()) << "no bar under the chips";
    // A vertical wheel delta of -240 over the chips must scroll them sideways, since there is no
    // visible bar to drag.
    QWheelEvent wheel(QPointF(20, 10), scroll->viewport()->mapToGlobal(QPointF(20, 10)), {}, {0, -240},
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0) << "the wheel scrolls the chips";
    grab(&window, QStringLiteral("pane-suggestions-narrow"));

    // An unknown line takes the chips away; the strip's room stays.
    manager().input(id, "\x1b[D");
    ASSERT_TRUE(waitUntil([&] { return !strip->isVisible(); }, 2s));
    QTest::qWait(TerminalView::kFrameMs * 3);
    // The suggestionRoom stays visible to keep the strip's height reserved, which is why the row
    // count does not change.
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("suggestionRoom"))->isVisible());
    EXPECT_EQ(model.rows(), rows);
    EXPECT_EQ(resizes, 0) << "the program never saw a size change while typing";
    model.removeObserver(watching);

    // Without suggestions the terminal has the room.
    setPrefs({.suggestions = false});
    // With suggestions off the reserved room goes, so the terminal gains rows.
    EXPECT_TRUE(waitUntil([&] { return model.rows() > rows; }));
    closeEverything();
}

TEST_F(TerminalPaneTest, SuggestionChipsAreReachedAndChosenWithTheKeyboard) {
    CommandHistory& history = world().container->read(commandHistoryProvider);
    runTask(history.add("local", "printf chip-one"));
    runTask(history.add("local", "printf chip-two"));
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));

    // The pane, and a control after it in the window.
    QWidget window;
    auto* pane = new TerminalPane(*world().container, *manager().byId(id), true, {}, {}, &window);
    pane->setGeometry(0, 0, 800, 460);
    auto* after = new HButton(QStringLiteral("After"), HButtonVariant::secondary, &window);
    after->setObjectName(QStringLiteral("After"));
    after->setOnPressed([] {});
    after->setGeometry(0, 460, 120, 40);
    window.resize(800, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto chip = [&](int i) {
        return pane->findChild<HInteractive*>(QStringLiteral("suggestion-%1").arg(i));
    };
    const auto focusName = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string();
    };

    // Both entries match "printf ch". The newest is listed first, so chip 0 reads chip-two.
    manager().input(id, "printf ch");
    ASSERT_TRUE(waitUntil([&] { return chip(1) != nullptr; }));
    EXPECT_EQ(chip(0)->accessibleName(), QStringLiteral("Complete: printf chip-two"));
    ASSERT_TRUE(waitForText(id, "printf ch"));

    // The chips follow the terminal: back from the next control, through them, to the terminal.
    after->setFocus(Qt::TabFocusReason);
    // Backtab from After visits chip 1, chip 0 and then the terminal view, so the chips sit
    // between the terminal and the next control in tab order.
    for (const std::string expected : {"suggestion-1", "suggestion-0", "terminalView"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focusName(), expected);
    }
    chip(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip(0), Qt::Key_Tab);
    EXPECT_EQ(focusName(), "suggestion-1");
    QTest::keyClick(chip(1), Qt::Key_Tab);
    EXPECT_EQ(focusName(), "After");
    chip(0)->setFocus(Qt::TabFocusReason);
    grab(&window, QStringLiteral("pane-suggestion-focused"));

    // New chips while one has the focus: the one in its place takes it.
    runTask(history.add("local", "printf chip-three"));
    ASSERT_TRUE(waitUntil([&] { return chip(2) != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), chip(0));
    EXPECT_EQ(chip(0)->accessibleName(), QStringLiteral("Complete: printf chip-three"));

    // Enter on a chip completes the line and the terminal has the keys again.
    QTest::keyClick(chip(0), Qt::Key_Return);
    EXPECT_EQ(manager().lineOf(id)->value(), std::optional<std::string>("printf chip-three"));
    EXPECT_EQ(QApplication::focusWidget(), pane->view());

    // The strip going away with the focus in it hands the focus to the terminal, not on.
    manager().input(id, "\r");
    // Running the command ends the completed line, so typing "printf ch" again brings fresh chips
    // for the next focus check.
    ASSERT_TRUE(waitForText(id, "\nchip-three"));
    manager().input(id, "printf ch");
    ASSERT_TRUE(waitUntil([&] { return chip(1) != nullptr && chip(1)->isVisible(); }));
    chip(1)->setFocus(Qt::TabFocusReason);
    manager().input(id, "\x1b[D");
    // The strip follows the line a frame later, after the echo is drawn.
    EXPECT_TRUE(
        waitUntil([&] { return !pane->findChild<QWidget*>(QStringLiteral("suggestions"))->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), pane->view());
    closeEverything();
}

// Without chips the room under the terminal is the terminal's own background, whatever the
// scheme and the program's theme: no band of the program's surface under another scheme.
TEST_F(TerminalPaneTest, TheEmptySuggestionRoomWearsTheTerminalsBackground) {
    // Each pass sets one app theme and both terminal schemes. theme is engaged only on the light
    // pass and is released when that pass ends.
    for (const bool light : {false, true}) {
        std::optional<ThemeScope> theme;
        if (light) theme.emplace();
        for (const TerminalScheme scheme : {TerminalScheme::solarizedDark, TerminalScheme::solarizedLight}) {
            setPrefs({.scheme = scheme});
            PaneFixture f;
            auto* room = f.pane->findChild<QWidget*>(QStringLiteral("suggestionRoom"));
            ASSERT_TRUE(room && room->isVisible());
            ASSERT_FALSE(f.pane->findChild<QWidget*>(QStringLiteral("suggestions"))->isVisible());
            const QColor background = f.view()->theme().background;
            // The terminal background must differ from the app surface, or matching pixels would
            // prove nothing.
            ASSERT_NE(background.rgb(), HalvoTheme::colors(room).surface.rgb());
            const QImage shot = room->grab().toImage();
            // Samples the top middle, the centre and a bottom-left point of the room's own image.
            for (const QPoint at : {QPoint(shot.width() / 2, 0), QPoint(shot.width() / 2, shot.height() / 2),
                                    QPoint(2, shot.height() - 1)})
                EXPECT_EQ(shot.pixelColor(at).name().toStdString(), background.name().toStdString())
                    << (light ? "light" : "dark") << " theme, scheme " << int(scheme) << ", at " << at.x()
                    << "," << at.y();
            grab(&f.window, QStringLiteral("pane-empty-suggestions-%1-%2")
                                .arg(light ? QStringLiteral("light") : QStringLiteral("dark"))
                                .arg(int(scheme)));
        }
    }
    // The scheme is restored here because SetUp does not reset it.
    setPrefs({.scheme = TerminalScheme::halvo});
}

}  // namespace
