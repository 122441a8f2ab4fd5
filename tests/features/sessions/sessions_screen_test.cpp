/*
 * Drives SessionsScreen and SessionView in real windows against the shared world's peers: tests
 * open local shells or saved SSH hosts through manager(), then work the tab strip, tab menus,
 * mouse and keys, and check phases, shown views, focus and tab state. The fixture builds a fresh
 * screen in a 1000×640 window for each test and closes every session afterwards. The
 * SessionViewStates tests skip the screen and peers, rendering hand-built SessionState values
 * straight into a SessionView or AuthPromptPanel.
 */
#include "features/sessions/sessions_screen.h"

#include "core/vault/vault_repository.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/shell_destination.h"
#include "design/terminal_view.h"
#include "features/sessions/host_key_panel.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/session_tab_strip.h"
#include "features/sessions/session_view.h"
#include "features/sessions/terminal_pane.h"
#include "features/sessions/terminal_prefs.h"
#include "screen_support.h"
#include "terminal/terminal_controller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <csignal>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Tabs and the active session live in the shared container, so every test and the screen see the
// same values.
SessionTabs& tabs() {
    return world().container->read(sessionTabsProvider);
}
ActiveSession& active() {
    return world().container->read(activeSessionProvider);
}

// The screen is a Qt child of the window member, so it is deleted along with the window; the
// clipboard is faked before the screen exists.
class SessionsScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeClipboard();
        screen = new SessionsScreen(*world().container, &window);
        window.resize(1000, 640);
        screen->setGeometry(window.rect());
        window.show();
    }
    // Waiting for a count of zero means the next test's screen starts in its empty state, which
    // EmptyStateLeadsToHostsOrALocalShell asserts first.
    void TearDown() override {
        closeEverything();
        waitUntil([] { return manager().count() == 0; }, 5s);
    }

    // Gives null while the session has no tab yet; the wheel test polls until this is non-null for
    // every session.
    SessionTabButton* tabButton(const std::string& sessionId) const {
        const auto tab = tabs().tabOf(sessionId);
        return tab ? screen->tabStrip()->buttonOf(tab->id) : nullptr;
    }
    // Opens the tab's menu at a point 10 pixels inside the button, then returns whatever menu the
    // window now shows.
    HMenu* openTabMenu(const std::string& sessionId) {
        SessionTabButton* button = tabButton(sessionId);
        button->openMenu(button->mapToGlobal(QPoint(10, 10)));
        return openMenuIn(&window);
    }
    // Uses EXPECT rather than ASSERT, so the id comes back even when the shell never connects, and
    // the caller's later checks report the failure.
    std::string openConnectedLocal() {
        const std::string id = manager().openLocal();
        EXPECT_TRUE(waitConnected(id));
        return id;
    }
    // Picks a tab-menu entry and waits until the panes of the tab have `panes`.
    void choose(const std::string& sessionId, const QString& label) {
        HMenu* menu = openTabMenu(sessionId);
        ASSERT_TRUE(menu);
        // A negative index means no row carries that label, and the assertion names the missing
        // label.
        const int index = indexOfRow(menu, label);
        ASSERT_GE(index, 0) << label.toStdString();
        menu->choose(index);
        // Lets queued events run so the chosen action has taken effect before the caller checks.
        QTest::qWait(0);
    }
    // Polls for up to 20 s until the tab has exactly n panes and every pane's session exists and
    // is connected.
    void waitPanes(const std::string& sessionId, std::size_t n) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto tab = tabs().tabOf(sessionId);
                if (!tab || tab->panes.size() != n) return false;
                for (const auto& id : tab->panes)
                    if (!manager().byId(id) || manager().byId(id)->phase != SessionPhase::connected)
                        return false;
                return true;
            },
            20s));
    }

    QWidget window;
    SessionsScreen* screen = nullptr;
};

TEST_F(SessionsScreenTest, EmptyStateLeadsToHostsOrALocalShell) {
    ASSERT_TRUE(screen->showsEmptyState());
    HEmptyState* empty = screen->emptyState();
    EXPECT_EQ(empty->titleText()->text(), QStringLiteral("No open sessions"));
    EXPECT_EQ(empty->messageText()->text(),
              QStringLiteral(
                  "Connect to a host to open a terminal or browse its files. Sessions keep running while "
                  "you look at other screens."));
    EXPECT_EQ(empty->actionButton()->label(), QStringLiteral("Go to hosts"));
    grab(&window, QStringLiteral("screen-empty"));

    // Setting sessions first means the hosts value checked below can only have come from the
    // action button.
    auto& destination = world().container->read(shellDestinationProvider);
    destination.set(ShellDestination::sessions);
    empty->actionButton()->activate();
    EXPECT_EQ(destination.value(), ShellDestination::hosts);

    EXPECT_EQ(empty->secondaryButton()->label(), QStringLiteral("Open a local shell"));
    empty->secondaryButton()->activate();
    // The local shell is added to the manager at once, so the count is 1 before it connects.
    ASSERT_EQ(manager().count(), 1);
    const std::string id = manager().state()[0].id;
    EXPECT_FALSE(screen->showsEmptyState());
    ASSERT_TRUE(waitConnected(id));
    SessionView* view = screen->viewOf(id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->shown(), QStringLiteral("terminal"));
    EXPECT_FALSE(view->isFramed());
    EXPECT_TRUE(waitUntil([&] { return view->pane()->view()->hasFocus(); }, 2s));

    // Typing in the view reaches the shell.
    QTest::keyClicks(view->pane()->view(), QStringLiteral("echo typed-$((6*7))"));
    QTest::keyClick(view->pane()->view(), Qt::Key_Return);
    EXPECT_TRUE(waitForText(id, "typed-42"));
    grab(&window, QStringLiteral("screen-local-shell"));

    // Closing the last tab brings the empty state back.
    tabButton(id)->closeButton()->activate();
    EXPECT_TRUE(waitUntil([&] { return screen->showsEmptyState(); }, 10s));
}

TEST_F(SessionsScreenTest, SplitsKeepTheTerminalAndTheMenuFollowsThePanes) {
    const std::string first = openConnectedLocal();
    manager().input(first, "echo kept-$((40+2))\r");
    ASSERT_TRUE(waitForText(first, "kept-42"));
    TerminalPane* pane = screen->viewOf(first)->pane();
    // A selection over columns 0 to 3 of the first line, so the test can check it survives the
    // pane being moved into the split.
    pane->view()->controller()->setSelection(
        {pane->terminal()->anchor(0, 0), pane->terminal()->anchor(0, 3)});

    HMenu* menu = openTabMenu(first);
    ASSERT_TRUE(menu);
    // With one pane and one tab, all three split and copy entries are enabled and "Close other
    // tabs" is not; "-" rows are separators.
    EXPECT_EQ(rowsOf(menu), (std::vector<MenuRow>{{QStringLiteral("Duplicate"), true},
                                                  {QStringLiteral("Split right"), true},
                                                  {QStringLiteral("Split down"), true},
                                                  {QStringLiteral("-"), true},
                                                  {QStringLiteral("Close"), true},
                                                  {QStringLiteral("Close other tabs"), false}}));
    menu->choose(indexOfRow(menu, QStringLiteral("Split right")));
    waitPanes(first, 2);

    const std::string tabId = tabs().tabOf(first)->id;
    SessionTabBody* body = screen->bodyOf(tabId);
    EXPECT_EQ(body->orientation(), Qt::Horizontal);
    // Pointer equality shows the pane widget was moved into the split, not rebuilt.
    EXPECT_EQ(screen->viewOf(first)->pane(), pane) << "the same pane, moved";
    EXPECT_TRUE(pane->view()->controller()->selection()) << "its selection survives the move";
    // The suffix counts the other panes: two panes give "+1", and four give "+3" below.
    EXPECT_EQ(tabButton(first)->title(), QStringLiteral("Local shell +1"));
    // Panes in a split are framed, unlike the lone pane in the first test.
    for (SessionView* view : body->views()) EXPECT_TRUE(view->isFramed());

    // A split down from the focused pane of a two-pane tab keeps the row.
    choose(first, QStringLiteral("Split down"));
    waitPanes(first, 3);
    choose(first, QStringLiteral("Split right"));
    waitPanes(first, 4);
    EXPECT_EQ(body->views().size(), 4u);
    EXPECT_EQ(tabButton(first)->title(), QStringLiteral("Local shell +3"));
    menu = openTabMenu(first);
    // At four panes both split entries turn off, "Type in all panes" appears, and Close becomes
    // "Close tab and its panes".
    EXPECT_EQ(rowsOf(menu), (std::vector<MenuRow>{{QStringLiteral("Duplicate"), true},
                                                  {QStringLiteral("Split right"), false},
                                                  {QStringLiteral("Split down"), false},
                                                  {QStringLiteral("-"), true},
                                                  {QStringLiteral("Type in all panes"), true},
                                                  {QStringLiteral("-"), true},
                                                  {QStringLiteral("Close tab and its panes"), true},
                                                  {QStringLiteral("Close other tabs"), false}}));
    // Index -1 dismisses the menu without choosing anything.
    menu->choose(-1);
    EXPECT_EQ(screen->viewOf(first)->pane(), pane);
    EXPECT_NE(pane->view()->controller()->selection(), std::nullopt);

    // Only the focused pane of the current tab is active, and it has the outline.
    const auto tab = *tabs().tabOf(first);
    int activeViews = 0;
    for (SessionView* view : body->views()) activeViews += view->isActive();
    EXPECT_EQ(activeViews, 1);
    EXPECT_TRUE(screen->viewOf(tab.focused)->isActive());

    // A click in another pane focuses it before the terminal sees the click.
    SessionView* other = screen->viewOf(first);
    ASSERT_FALSE(other->isActive());
    QTest::mouseClick(other->pane()->view()->viewport(), Qt::LeftButton, {}, QPoint(30, 30));
    // The focus change is checked straight after the click, so it has to happen synchronously with
    // the press.
    EXPECT_EQ(tabs().tabOf(first)->focused, first);
    EXPECT_EQ(active().state(), std::optional<std::string>(first));
    EXPECT_TRUE(other->isActive());
    grab(&window, QStringLiteral("screen-four-panes"));

    // "Duplicate" opens a new tab right after, which becomes current.
    choose(first, QStringLiteral("Duplicate"));
    EXPECT_TRUE(waitUntil([&] { return tabs().state().size() == 2; }));
    EXPECT_NE(screen->currentTab(), tabId);
    // The first tab's body stays built while the new tab is shown.
    EXPECT_EQ(screen->bodyOf(tabId), body);
    EXPECT_EQ(screen->viewOf(first)->pane(), pane);

    menu = openTabMenu(first);
    // With two tabs, the last row, "Close other tabs", is enabled; choosing it closes the
    // duplicate and makes the first tab current again.
    EXPECT_TRUE(rowsOf(menu).back().enabled) << "two tabs: close others";
    menu->choose(indexOfRow(menu, QStringLiteral("Close other tabs")));
    EXPECT_TRUE(waitUntil([&] { return tabs().state().size() == 1; }));
    EXPECT_EQ(screen->currentTab(), tabId);
}

TEST_F(SessionsScreenTest, BroadcastMarksTheTabAndTheBarStopsIt) {
    const std::string first = openConnectedLocal();
    // A vertical duplicate puts the new pane below, so the body's orientation is Qt::Vertical.
    const auto second = manager().duplicate(first, PaneAxis::vertical);
    ASSERT_TRUE(second);
    waitPanes(first, 2);
    const std::string tabId = tabs().tabOf(first)->id;
    SessionTabBody* body = screen->bodyOf(tabId);
    EXPECT_EQ(body->orientation(), Qt::Vertical);
    EXPECT_FALSE(body->broadcastBar()->isVisible());

    choose(first, QStringLiteral("Type in all panes"));
    ASSERT_TRUE(tabs().tabOf(first)->broadcast);
    EXPECT_TRUE(body->broadcastBar()->isVisible());
    EXPECT_EQ(body->broadcastBar()->text()->text(),
              QStringLiteral("Typing goes to all 2 panes in this tab."));
    EXPECT_TRUE(
        tabButton(first)->accessibleName().endsWith(QStringLiteral(", connected, typing in all panes")))
        << tabButton(first)->accessibleName().toStdString();
    HMenu* menu = openTabMenu(first);
    // Row 4 of a two-pane tab's menu keeps the label "Type in all panes" while typing to all panes
    // is on.
    EXPECT_EQ(rowsOf(menu)[4].label, QStringLiteral("Type in all panes"));
    menu->choose(-1);

    // Typed once in the focused pane, the command runs in both.
    TerminalView* typing = screen->viewOf(tabs().tabOf(first)->focused)->pane()->view();
    QTest::keyClicks(typing, QStringLiteral("echo both-$((20+22))"));
    QTest::keyClick(typing, Qt::Key_Return);
    // Both sessions must print the result even though the keys went only to the focused pane's
    // view.
    EXPECT_TRUE(waitForText(first, "both-42"));
    EXPECT_TRUE(waitForText(*second, "both-42"));
    grab(&window, QStringLiteral("screen-broadcast"));

    // The flag and the bar are checked with no wait, so stopping takes effect at once.
    body->broadcastBar()->stopButton()->activate();
    EXPECT_FALSE(tabs().tabOf(first)->broadcast);
    EXPECT_FALSE(body->broadcastBar()->isVisible());
    EXPECT_FALSE(tabButton(first)->accessibleName().contains(QStringLiteral("typing in all panes")));
}

TEST_F(SessionsScreenTest, TheCurrentTabFollowsTheActiveSession) {
    const std::string a = openConnectedLocal();
    const std::string b = openConnectedLocal();
    // The tab opened last is current.
    EXPECT_EQ(screen->currentTab(), tabs().tabOf(b)->id);
    EXPECT_TRUE(tabButton(b)->isCurrent());
    tabButton(a)->activate();
    EXPECT_EQ(active().state(), std::optional<std::string>(a));
    EXPECT_EQ(screen->currentTab(), tabs().tabOf(a)->id);
    EXPECT_TRUE(tabButton(a)->accessibleChecked());
    // No active session, or one in no tab: the last tab.
    active().set(std::nullopt);
    EXPECT_EQ(screen->currentTab(), tabs().tabOf(b)->id);
    active().set(std::string("nobody"));
    EXPECT_EQ(screen->currentTab(), tabs().tabOf(b)->id);

    // Holding the pointer down opens the menu, and letting go is no tap.
    SessionTabButton* held = tabButton(a);
    // A press held without release must open the menu; the release afterwards must not activate
    // tab a, so the active id stays "nobody".
    QTest::mousePress(held, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(waitUntil([&] { return openMenuIn(&window) != nullptr; }, 2s));
    QTest::mouseRelease(held, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(active().state(), std::optional<std::string>("nobody"));
    openMenuIn(&window)->choose(-1);
}

TEST_F(SessionsScreenTest, TheActiveTerminalHasTheKeysWhenItsScreenOrTabComesBack) {
    // Keyboard focus only lands in an active window, so the focus checks below need the window
    // active first.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::string a = openConnectedLocal();
    const std::string b = openConnectedLocal();
    TerminalPane* paneB = screen->viewOf(b)->pane();
    ASSERT_TRUE(waitUntil([&] { return paneB->view()->hasFocus(); }, 2s));

    // Away on another screen and back, as the shell's stack does with its destinations.
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(0, 0, 40, 20);
    screen->hide();
    elsewhere->show();
    elsewhere->setFocus();
    ASSERT_TRUE(waitUntil([&] { return elsewhere->hasFocus(); }, 2s));
    screen->show();
    EXPECT_TRUE(waitUntil([&] { return paneB->view()->hasFocus(); }, 2s)) << "after coming back";

    // Clicking a tab, the other one or the current one, gives its terminal the keys.
    QWidget* add = screen->tabStrip()->addButton();
    // Focus is put on the add button before each click so it starts away from any terminal; the
    // order a, a, b covers switching tabs, clicking the current tab, and switching back.
    for (const std::string& id : {a, a, b}) {
        add->setFocus(Qt::TabFocusReason);
        SessionTabButton* button = tabButton(id);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, button->height() / 2));
        TerminalPane* pane = screen->viewOf(id)->pane();
        EXPECT_TRUE(waitUntil([&] { return pane->view()->hasFocus(); }, 2s)) << id;
    }
    // A key typed now reaches the session.
    QTest::keyClicks(QApplication::focusWidget(), "echo keys-$((40+2))\r");
    EXPECT_TRUE(waitForText(b, "keys-42"));
}

// A connection lost while its tab was not shown: choosing the tab gives "Reconnect" the
// keys, so Return reconnects instead of reaching whatever had them before (the tab strip,
// the card's "Close tab").
TEST_F(SessionsScreenTest, ATabLostOutOfSightTakesTheKeysOnItsReconnectWhenChosen) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The remote tab is opened first and the local one last, so the remote tab is hidden when its
    // connection dies.
    const std::string remote = manager().openTerminal(saveHost(sshHost()));
    ASSERT_TRUE(waitConnected(remote));
    const std::string local = openConnectedLocal();
    ASSERT_EQ(screen->currentTab(), tabs().tabOf(local)->id);

    // SIGKILL ends the sshd's session processes, which cuts the remote connection.
    world().sshd->signalSessions(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return manager().byId(remote)->phase == SessionPhase::closed; }, 20s));
    SessionView* view = screen->viewOf(remote);
    ASSERT_EQ(view->shown(), QStringLiteral("lost"));
    // The old model is kept so the reconnect can be shown to bring a different terminal.
    const auto deadModel = manager().byId(remote)->terminal;

    SessionTabButton* button = tabButton(remote);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, button->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return screen->currentTab() == tabs().tabOf(remote)->id; }, 2s));
    auto* reconnect = view->findChild<HButton*>(QStringLiteral("reconnect"));
    ASSERT_TRUE(reconnect);
    EXPECT_TRUE(waitUntil([&] { return reconnect->hasFocus(); }, 2s))
        << "the keys are on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    // The key goes to whatever has focus; if that were the card's "Close tab", the session would
    // be gone and the next assertion would fail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitConnected(remote));
    ASSERT_TRUE(manager().byId(remote)) << "Return closed the tab";
    EXPECT_NE(manager().byId(remote)->terminal.get(), deadModel.get()) << "a reconnect brings a new terminal";
    // The new terminal has the keys.
    TerminalPane* pane = view->pane();
    ASSERT_TRUE(pane);
    EXPECT_TRUE(waitUntil([&] { return pane->view()->hasFocus(); }, 5s));
    QTest::keyClicks(QApplication::focusWidget(), "echo back-$((40+2))\r");
    EXPECT_TRUE(waitForText(remote, "back-42"));
}

// When what a pane shows is replaced under the keys (a question that ran out of time, an
// answer that goes back to connecting), the keys stay in the pane: on "Try again", on
// "Reconnect", or on the pane itself, never on the next control of the window.
TEST(SessionViewStates, ThePaneKeepsTheKeysWhenItsViewIsReplaced) {
    struct Case {
        SessionPhase next;
        std::optional<QString> error;
        QString focused;  // object name
    };
    // Each case replaces the prompt: failed with an error should focus "tryAgain", connecting the
    // pane itself, named "session-asked", and closed "reconnect".
    const Case cases[] = {
        {SessionPhase::failed, QStringLiteral("The server stopped waiting for an answer."), "tryAgain"},
        {SessionPhase::connecting, {}, "session-asked"},
        {SessionPhase::closed, {}, "reconnect"},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(900, 500);
        auto* row = new QHBoxLayout(&window);
        auto* view = new SessionView(*world().container, "asked", &window);
        row->addWidget(view, 1);
        // What Qt would hand the keys to next: the window's next control.
        auto* elsewhere = new HButton(QStringLiteral("Hosts"), HButtonVariant::secondary, &window);
        elsewhere->setObjectName(QStringLiteral("elsewhere"));
        row->addWidget(elsewhere);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        SessionState s;
        s.id = "asked";
        s.title = QStringLiteral("box");
        s.kind = SessionKind::files;
        s.protocol = HostProtocol::ssh;
        s.phase = SessionPhase::awaitingInput;
        s.authPrompt = AuthPrompt{"", "", {{false, "Verification code:"}}};
        view->render(s, true, false);
        auto* panel = view->findChild<AuthPromptPanel*>();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntil([&] { return panel->fields()[0]->isFocused(); }, 2s));
        // Partly typed input leaves the focus inside the prompt field when the view is replaced.
        QTest::keyClicks(panel->fields()[0]->lineEdit(), "12");

        s.phase = c.next;
        s.authPrompt.reset();
        s.error = c.error;
        view->render(s, true, false);
        // Lets deferred focus changes run before the focus widget is read.
        QTest::qWait(0);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << c.focused.toStdString();
        EXPECT_EQ(focused->objectName(), c.focused);
        EXPECT_TRUE(focused == view || view->isAncestorOf(focused));
        EXPECT_FALSE(elsewhere->hasFocus());
    }
}

TEST(SessionViewStates, OnlyTheActiveLostPaneTakesTheFocusAndALostFilesSessionStandsAlone) {
    QWidget window;
    window.resize(900, 500);
    auto* row = new QHBoxLayout(&window);
    std::vector<SessionView*> views;
    for (int i = 0; i < 3; ++i) {
        // Three closed terminal panes side by side; only the middle one is rendered as active, so
        // only its "reconnect" may take the focus.
        views.push_back(new SessionView(*world().container, "lost-" + std::to_string(i), &window));
        row->addWidget(views.back());
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (int i = 0; i < 3; ++i) {
        SessionState s;
        s.id = "lost-" + std::to_string(i);
        s.title = QStringLiteral("box");
        s.kind = SessionKind::terminal;
        s.terminal = std::make_shared<TerminalModel>(80, 24);
        s.phase = SessionPhase::closed;
        // The middle pane is the active one.
        views[std::size_t(i)]->render(s, i == 1, true);
    }
    // Gives the views' focus requests time to settle before the focus widget is read.
    QTest::qWait(50);
    auto* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->objectName(), QStringLiteral("reconnect"));
    EXPECT_TRUE(views[1]->isAncestorOf(focused));

    // Files: the card alone in the middle of the pane, with no file view behind it.
    SessionView files(*world().container, "files-lost");
    files.resize(800, 600);
    files.show();
    SessionState s;
    s.id = "files-lost";
    s.title = QStringLiteral("box");
    s.kind = SessionKind::files;
    s.protocol = HostProtocol::ssh;
    s.phase = SessionPhase::connected;
    files.render(s, true, false);
    // The file view is found through the parent of its "sftpConnecting" widget while connected; if
    // none is found, its visibility check below is skipped.
    QWidget* fileView = files.findChild<QWidget*>(QStringLiteral("sftpConnecting"))
                            ? files.findChild<QWidget*>(QStringLiteral("sftpConnecting"))->parentWidget()
                            : nullptr;
    s.phase = SessionPhase::closed;
    files.render(s, true, false);
    QTest::qWait(0);
    EXPECT_EQ(files.shown(), QStringLiteral("lost"));
    // For a files session the overlay fills the whole view, unlike the terminal card pinned bottom
    // right in FailedAndLostSessions.
    EXPECT_EQ(files.overlay()->geometry(), files.rect());
    auto* card = files.findChild<QWidget*>(QStringLiteral("lostCard"));
    ASSERT_TRUE(card);
    const QPoint middle = card->mapTo(&files, card->rect().center());
    // The card's centre may sit up to 2 pixels off the view's centre.
    EXPECT_LE(std::abs(middle.x() - files.width() / 2), 2);
    EXPECT_LE(std::abs(middle.y() - files.height() / 2), 2);
    if (fileView) {
        EXPECT_FALSE(fileView->isVisible());
    }
    for (QWidget* w : files.findChildren<QWidget*>())
        if (w->objectName() == QLatin1String("sftpConnecting")) {
            EXPECT_FALSE(w->isVisible());
        }
    grab(&files, QStringLiteral("screen-files-lost"));
}

TEST_F(SessionsScreenTest, ARecordingStartsAtThePanesSizeAndKeepsOnlySizesTheProgramSaw) {
    Recordings& recordings = world().container->read(recordingsProvider);
    // Recordings are cleared so the only one listed later is this session's.
    runTask(recordings.deleteAll());
    auto& prefs = world().container->read(terminalPrefsProvider);
    runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = true}); }));
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    TerminalModel& model = *manager().byId(id)->terminal;
    // A column count other than 80 is taken as the sign that the pane has fitted the terminal to
    // itself.
    ASSERT_TRUE(waitUntil([&] { return model.columns() != 80; })) << "the pane fits the terminal to itself";
    // A short pause so the fitted size holds before it is read.
    QTest::qWait(200);
    const int columns = model.columns(), rows = model.rows();
    // The program has that size too.
    ASSERT_TRUE(waitForShellSize(id, rows, columns));
    // A burst of sizes while the window is laid out and back: the program sees none of them.
    screen->resize(300, 200);
    QCoreApplication::processEvents();
    screen->resize(window.size());
    QCoreApplication::processEvents();
    EXPECT_EQ(model.columns(), columns);
    // A size that holds reaches it.
    screen->resize(700, 450);
    ASSERT_TRUE(waitUntil([&] { return model.columns() < columns; }));
    const int narrower = model.columns(), shorter = model.rows();
    ASSERT_TRUE(waitForShellSize(id, shorter, narrower)) << screenText(model);
    // Exiting the shell ends the session; recording is then switched off so later tests do not
    // record.
    manager().input(id, "exit\r");
    ASSERT_TRUE(waitUntil([&] { return !manager().byId(id); }, 15s));
    runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = false}); }));

    std::vector<RecordingInfo> list;
    ASSERT_TRUE(waitUntil([&] {
        list = runTask(recordings.list());
        return !list.empty();
    }));
    EXPECT_EQ(list[0].width, columns);
    EXPECT_EQ(list[0].height, rows);
    const std::string cast = runTask(recordings.exportCast(list[0]));
    std::vector<std::string> sizes;
    // Each resize record holds `,"r","` followed by the size and a closing quote, so at + 6 skips
    // those six characters: `[1.5,"r","100x30"]` yields "100x30".
    for (std::size_t at = cast.find(R"(,"r",")"); at != std::string::npos;
         at = cast.find(R"(,"r",")", at + 1))
        sizes.push_back(cast.substr(at + 6, cast.find('"', at + 6) - at - 6));
    // Only the size that held is recorded; the starting size lives in the header's width and
    // height, and the burst is absent.
    EXPECT_EQ(sizes, std::vector<std::string>{std::to_string(narrower) + "x" + std::to_string(shorter)});
    runTask(recordings.deleteAll());
}

TEST_F(SessionsScreenTest, FailedAndLostSessions) {
    HostPayload unreachable = sshHost(1);  // nothing listens on port 1
    unreachable.name_ = "nowhere";
    const std::string failed = manager().openTerminal(saveHost(unreachable));
    ASSERT_TRUE(waitUntil([&] { return manager().byId(failed)->phase == SessionPhase::failed; }, 20s));
    SessionView* view = screen->viewOf(failed);
    EXPECT_EQ(view->shown(), QStringLiteral("failed"));
    auto* banner = view->findChild<HBanner*>(QStringLiteral("failure"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->titleText()->text(), QStringLiteral("Could not connect to nowhere"));
    EXPECT_EQ(banner->message(), *manager().byId(failed)->error);
    grab(&window, QStringLiteral("screen-failed"));
    // "Try again" starts over in place.
    view->findChild<HButton*>(QStringLiteral("tryAgain"))->activate();
    // The session leaves failed while it retries in place, then fails again because port 1 still
    // refuses.
    EXPECT_TRUE(waitUntil([&] { return manager().byId(failed)->phase != SessionPhase::failed; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return manager().byId(failed)->phase == SessionPhase::failed; }, 20s));
    view->findChild<HButton*>(QStringLiteral("closeTab"))->activate();
    EXPECT_TRUE(waitUntil([&] { return !manager().byId(failed); }, 5s));

    // The key unpinned, whatever ran before: the panel for a first-seen key shows.
    const HostPayload fixture = sshHost();
    for (const VaultItem& item : vault().state().live())
        if (const auto* k = item.as<KnownHostPayload>();
            k && k->hostname == fixture.hostname && k->port == fixture.port)
            runTask(vault().deleteItem(item.id));
    const std::string lost = manager().openTerminal(saveHost(fixture));
    ASSERT_TRUE(waitUntil([&] { return manager().byId(lost)->phase == SessionPhase::awaitingHostKey; }, 20s));
    view = screen->viewOf(lost);
    EXPECT_EQ(view->shown(), QStringLiteral("hostKey"));
    auto* accept = view->findChild<HButton*>(QStringLiteral("accept"));
    ASSERT_TRUE(accept);
    // The tab's accessible name is the title followed by the phase name.
    EXPECT_EQ(tabButton(lost)->accessibleName(), QStringLiteral("fixture, awaitingHostKey"));
    grab(&window, QStringLiteral("screen-host-key"));
    accept->activate();
    ASSERT_TRUE(waitConnected(lost));
    EXPECT_EQ(view->shown(), QStringLiteral("terminal"));
    manager().input(lost, "echo before-$((1+1))\r");
    ASSERT_TRUE(waitForText(lost, "before-2"));
    TerminalPane* pane = view->pane();
    world().sshd->signalSessions(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return manager().byId(lost)->phase == SessionPhase::closed; }, 20s));
    EXPECT_EQ(view->shown(), QStringLiteral("lost"));
    // The old pane stays behind the card, and NoFocus keeps keys from reaching the dead terminal.
    EXPECT_EQ(view->pane(), pane) << "the dead terminal stays behind the card";
    EXPECT_EQ(pane->view()->focusPolicy(), Qt::NoFocus);
    auto* heading = view->findChild<HText*>(QStringLiteral("lostHeading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), QStringLiteral("Connection to fixture lost"));
    // The card sits at the bottom right, 16 pixels in.
    const QRect card = view->overlay()->geometry();
    // QRect::right() is left + width - 1, so a 16-pixel margin gives width - 1 - 16, that is width
    // - 17.
    EXPECT_EQ(card.right(), view->width() - 17);
    EXPECT_EQ(card.bottom(), view->height() - 17);
    auto* reconnect = view->findChild<HButton*>(QStringLiteral("reconnect"));
    EXPECT_TRUE(waitUntil([&] { return reconnect->hasFocus(); }, 2s));
    grab(&window, QStringLiteral("screen-lost"));
    const auto deadModel = manager().byId(lost)->terminal;
    QTest::keyClick(reconnect, Qt::Key_Return);
    ASSERT_TRUE(waitConnected(lost));
    ASSERT_TRUE(view->pane());
    EXPECT_NE(view->pane()->terminal(), deadModel.get()) << "a reconnect brings a new terminal";
    EXPECT_EQ(view->shown(), QStringLiteral("terminal"));
}

TEST_F(SessionsScreenTest, TheSignInPromptAsksAndAnswers) {
    HostPayload host = sshHost(world().sshd->kbdIntPort());
    host.authMethod = SshAuthMethod::publicKey;
    // The key named unauthorized is sent to the keyboard-interactive port; the wait below stops on
    // failed as well as awaitingInput, so a failure shows up at the next assertion instead of a
    // timeout.
    host.inlinePrivateKey = world().sshd->keys().unauthorized;
    const std::string id = manager().openTerminal(saveHost(host));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = manager().byId(id);
            if (s && s->phase == SessionPhase::awaitingHostKey) manager().resolveHostKey(id, true);
            return s && (s->phase == SessionPhase::awaitingInput || s->phase == SessionPhase::failed);
        },
        20s));
    SessionView* view = screen->viewOf(id);
    ASSERT_EQ(view->shown(), QStringLiteral("prompt"));
    auto* panel = view->findChild<AuthPromptPanel*>();
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->fields().size(), 1u);
    HTextField* field = panel->fields()[0];
    EXPECT_TRUE(field->isSecret());
    // The panel's label leaves out the prompt's trailing colon.
    EXPECT_FALSE(field->label().endsWith(QLatin1Char(':')));
    EXPECT_TRUE(waitUntil([&] { return field->isFocused(); }, 2s));
    grab(&window, QStringLiteral("screen-prompt"));
    QTest::keyClicks(field->lineEdit(), QString::fromStdString(SshdServer::password()));
    // Return on the last field submits.
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(waitConnected(id));
    EXPECT_EQ(view->shown(), QStringLiteral("terminal"));
}

// The views drawn from a session's state alone, where a real peer cannot easily be made
// to show them.
TEST(SessionViewStates, PhaseViewsFromTheirState) {
    struct Case {
        std::optional<HostProtocol> protocol;
        SessionPhase phase;
        std::optional<QString> error;
        QString expectShown;
        QString objectName;
        QString text;
    };
    // No protocol stands for the local shell; serial says "Opening"; SSH says "Connecting" both
    // while connecting and while awaiting a host key; closed shows the lost message.
    const Case cases[] = {
        {std::optional<HostProtocol>(),
         SessionPhase::connecting,
         {},
         "connecting",
         "connectingText",
         "Starting a local shell"},
        {HostProtocol::serial, SessionPhase::connecting, {}, "connecting", "connectingText", "Opening box"},
        {HostProtocol::ssh,
         SessionPhase::connecting,
         {},
         "connecting",
         "connectingText",
         "Connecting to box"},
        {HostProtocol::ssh,
         SessionPhase::awaitingHostKey,
         {},
         "connecting",
         "connectingText",
         "Connecting to box"},
        {HostProtocol::ssh, SessionPhase::closed, {}, "lost", "lostMessage", "The connection was lost."},
    };
    for (const Case& c : cases) {
        SessionView view(*world().container, "state-only");
        SessionState s;
        s.id = "state-only";
        s.title = QStringLiteral("box");
        // A files session has no terminal, so only the phase card is drawn.
        s.kind = SessionKind::files;  // no terminal behind the card
        s.protocol = c.protocol;
        s.phase = c.phase;
        s.error = c.error;
        view.render(s, true, false);
        EXPECT_EQ(view.shown(), c.expectShown);
        auto* text = view.findChild<HText*>(c.objectName);
        ASSERT_TRUE(text) << c.objectName.toStdString();
        EXPECT_EQ(text->text(), c.text);
    }

    // Failures: the local shell's own title, the fallback message, the detail.
    struct Failure {
        std::optional<HostProtocol> protocol;
        std::optional<QString> error, detail;
        QString title, message;
    };
    // Without an error the banner falls back to "The connection failed."; the detail label exists
    // only when a detail is given.
    const Failure failures[] = {
        {std::optional<HostProtocol>(), {}, {}, "The local shell did not start", "The connection failed."},
        {HostProtocol::ssh, QStringLiteral("The host refused."), QStringLiteral("ECONNREFUSED"),
         "Could not connect to box", "The host refused."},
    };
    for (const Failure& f : failures) {
        SessionView view(*world().container, "state-only");
        SessionState s;
        s.id = "state-only";
        s.title = QStringLiteral("box");
        s.protocol = f.protocol;
        s.phase = SessionPhase::failed;
        s.error = f.error;
        s.errorDetail = f.detail;
        view.render(s, true, false);
        auto* banner = view.findChild<HBanner*>(QStringLiteral("failure"));
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->titleText()->text(), f.title);
        EXPECT_EQ(banner->message(), f.message);
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("failureDetail")) != nullptr, f.detail.has_value());
    }
}

TEST(SessionViewStates, PromptPanelsLabelsHeadingAndAnswers) {
    struct Case {
        std::string name;
        std::vector<AuthPromptItem> prompts;
        QString heading;
        std::vector<QString> labels;
        std::vector<bool> secret;
    };
    // Labels lose their trailing ": " or ":"; the first case's empty name gives a heading built
    // from the title, and the second's padded name is trimmed and has no fields.
    const Case cases[] = {
        {"",
         {{false, "Password: "}, {true, "Token:"}},
         "box is asking for more",
         {"Password", "Token"},
         {true, false}},
        {"  Two-step sign-in ", {}, "Two-step sign-in", {}, {}},
    };
    for (const Case& c : cases) {
        SessionState s;
        s.id = "state-only";
        s.title = QStringLiteral("box");
        s.phase = SessionPhase::awaitingInput;
        s.authPrompt = AuthPrompt{c.name, "", c.prompts};
        // The outer optional is empty until the callback runs; the inner one is empty when the
        // prompt was cancelled.
        std::optional<std::optional<std::vector<std::string>>> answered;
        AuthPromptPanel panel(s, [&](std::optional<std::vector<std::string>> a) { answered = a; });
        EXPECT_EQ(panel.findChild<HText*>(QStringLiteral("heading"))->text(), c.heading);
        std::vector<QString> labels;
        std::vector<bool> secret;
        for (HTextField* field : panel.fields()) {
            labels.push_back(field->label());
            secret.push_back(field->isSecret());
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(secret, c.secret);
        // Answers go as typed, untrimmed and empty ones included.
        if (!panel.fields().empty()) panel.fields()[0]->setText(QStringLiteral(" hunter2 "));
        panel.findChild<HButton*>(QStringLiteral("continue"))->activate();
        ASSERT_TRUE(answered && *answered);
        std::vector<std::string> expected;
        // Only the first field is filled, so the rest answer with empty strings; with no prompts
        // the answer is an empty list.
        for (std::size_t i = 0; i < c.prompts.size(); ++i) expected.push_back(i == 0 ? " hunter2 " : "");
        EXPECT_EQ(**answered, expected);
        panel.findChild<HButton*>(QStringLiteral("cancel"))->activate();
        // Cancel calls back with no answers, replacing the list sent by continue.
        EXPECT_FALSE(*answered);
    }
}

// More tabs than the strip can show: the ordinary up-and-down wheel moves the row both ways,
// and wherever the row stands, a point at either edge of the strip that lands on the sliver
// of a tab scrolled nearly out is never that tab's close button.
TEST_F(SessionsScreenTest, TheWheelReachesEveryTabAndTheEdgesCloseNothing) {
    // A 520-pixel window makes seven tabs overflow the strip.
    window.resize(520, 640);
    screen->setGeometry(window.rect());
    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i) ids.push_back(manager().openLocal());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return tabButton(id) != nullptr; });
    }));
    auto* scroll = screen->tabStrip()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->horizontalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the tabs fit: nothing to scroll";
    QWidget* viewport = scroll->viewport();
    // Sends a plain vertical wheel turn to the middle of the strip's viewport.
    const auto turn = [&](int delta) {
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    };
    bar->setValue(0);
    // Up to 100 turns, each of which must move the bar, until the far right is reached.
    for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) {
        const int before = bar->value();
        turn(-120);  // towards the user: the row moves on to the right
        ASSERT_GT(bar->value(), before) << "the wheel did not move the row";
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    for (int i = 0; i < 100 && bar->value() > 0; ++i) turn(120);
    EXPECT_EQ(bar->value(), 0);

    // At every second bar position, a point near either edge that hits a close button must hit one
    // lying wholly inside the viewport.
    for (int value = 0; value <= bar->maximum(); value += 2) {
        bar->setValue(value);
        QApplication::processEvents();
        for (const int x :
             {0, 1, 2, 4, viewport->width() - 5, viewport->width() - 3, viewport->width() - 1}) {
            QWidget* hit = viewport->childAt(x, viewport->height() / 2);
            if (!hit || hit->objectName() != QLatin1String("closeTab")) continue;
            const QRect whole(hit->mapTo(viewport, QPoint(0, 0)), hit->size());
            EXPECT_TRUE(viewport->rect().contains(whole))
                << "a cut close button takes the point " << x << " with the row at " << value;
        }
    }
    // A real click at the left edge, with the row where a close button is cut there, closes nothing.
    bool clicked = false;
    // Finds the first position where some close button is cut at the left edge yet reaches x = 4,
    // then clicks at x = 1 and checks that no session closed.
    for (int value = 0; value <= bar->maximum() && !clicked; ++value) {
        bar->setValue(value);
        QApplication::processEvents();
        for (const std::string& id : ids) {
            HIconButton* close = tabButton(id)->closeButton();
            const QRect whole(close->mapTo(viewport, QPoint(0, 0)), close->size());
            if (whole.left() < 0 && whole.right() >= 4) clicked = true;
        }
        if (!clicked) continue;
        const QPoint edge(1, viewport->height() / 2);
        QWidget* hit = viewport->childAt(edge);
        // With no child under the point, the viewport itself takes the click.
        if (!hit) hit = viewport;
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(viewport, edge));
        QApplication::processEvents();
        EXPECT_EQ(manager().count(), int(ids.size())) << "a click at the edge closed a session";
    }
    EXPECT_TRUE(clicked) << "no row position cut a close button at the left edge";
    grab(&window, QStringLiteral("screen-tab-strip-overflow"));

    // While some tab is out of view, the strip's end lists every tab; choosing one out of
    // view shows it and makes it current. Once all fit, the list goes.
    HIconButton* all = screen->tabStrip()->allTabsButton();
    bar->setValue(0);
    QApplication::processEvents();
    ASSERT_TRUE(all->isVisible()) << "tabs are hidden and nothing lists them";
    QTest::mouseClick(all, Qt::LeftButton, {}, all->faceRect().center());
    HMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = openMenuIn(&window)) != nullptr; }));
    // The list has one row per tab, seven in all.
    ASSERT_EQ(menu->rows().size(), ids.size());
    // Seven rows fit in the window: the list shows them all without scrolling.
    auto* rows = menu->findChild<QScrollArea*>();
    ASSERT_TRUE(rows);
    EXPECT_TRUE(waitUntil([&] { return rows->verticalScrollBar()->maximum() == 0; }))
        << "the list scrolls though every tab fits";
    grab(&window, QStringLiteral("screen-tab-strip-all-tabs"));
    // In the strip's order: the last row is the last tab, out of view at the far right.
    const std::string last = ids.back();
    EXPECT_EQ(rowsOf(menu).back().label, tabButton(last)->title());
    menu->choose(int(ids.size()) - 1);
    ASSERT_TRUE(waitUntil([&] { return tabButton(last)->isCurrent(); }));
    SessionTabButton* shown = tabButton(last);
    // Choosing the last tab must also scroll the row until that tab lies wholly in view.
    EXPECT_TRUE(waitUntil([&] {
        return viewport->rect().contains(QRect(shown->mapTo(viewport, QPoint(0, 0)), shown->size()));
    })) << "the chosen tab is still out of view";
    // At 1600 pixels all seven tabs fit, so the bar has no range and the list button hides.
    window.resize(1600, 640);
    screen->setGeometry(window.rect());
    EXPECT_TRUE(waitUntil([&] { return bar->maximum() == 0 && !all->isVisible(); }));
    grab(&window, QStringLiteral("screen-tab-strip-all-fit"));
}

}  // namespace
