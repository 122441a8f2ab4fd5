/*
 * Widget tests of the application shell inside ScreenTest's window, each starting with a
 * registered account. The helpers find the visible nav entry for a destination, read the object
 * name of the shell stack's current page, and check whether a named part is shown. The tests cover
 * the width breakpoint between the sidebar and bottom-nav layouts, the open-session badge, Tab
 * order with the shared focus ring, the lock button, and the sync line's offline notice timed by a
 * fake clock.
 */
#include "design/components/h_icon_view.h"
#include "design/components/h_interactive.h"
#include "design/components/h_text.h"
#include "design/shell_destination.h"
#include "design/text_styles.h"
#include "features/sessions/session_manager.h"
#include "features/shell/app_shell.h"
#include "features/shell/nav_item.h"
#include "features/shell/sync_status.h"
#include "support/platform/fake_platform.h"

#include "../auth/screen_fixture.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

class ShellTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        registerAccount();
    }
    // Both layouts can hold an entry per destination, and only the visible one is returned, so
    // callers get the current layout's entry. It throws instead of returning null, so a missing
    // entry fails the test rather than being dereferenced.
    NavItem* entry(ShellDestination destination) const {
        for (NavItem* item : window->findChildren<NavItem*>())
            if (item->destination() == destination && item->isVisible()) return item;
        throw std::runtime_error("no entry shown");
    }
    // Assumes the stack named shellStack exists and has a current widget; none of the pointers in
    // the chain is checked.
    QString pageShown(AppShell* shell) const {
        return shell->frame()
            ->findChild<QStackedWidget*>(QStringLiteral("shellStack"))
            ->currentWidget()
            ->objectName();
    }
    // A part that exists but is hidden counts as absent, which is how the switch between layouts
    // is observed.
    static bool present(AppShell* shell, const char* name) {
        QWidget* found = shell->frame()->findChild<QWidget*>(QString::fromLatin1(name));
        return found && found->isVisible();
    }
};

TEST_F(ShellTest, TheLayoutFollowsTheWidthAndKeepsTheDestination) {
    auto& destination = screens().read(shellDestinationProvider);
    destination.set(ShellDestination::vault);
    AppShell* shell = show(new AppShell(screens()), {1000, 700});
    struct Case {
        int width;
        bool compact;
    };
    // The breakpoint lies between 839 (compact) and 840 (wide). The final 840 checks the way back
    // from compact to wide, with the destination kept every time.
    const Case cases[] = {{1000, false}, {840, false}, {839, true}, {500, true}, {840, false}};
    for (const Case& c : cases) {
        window->resize(c.width, 700);
        // Lets the resize and layout events run before the shell is inspected.
        QCoreApplication::processEvents();
        const std::string at = std::to_string(c.width);
        EXPECT_EQ(shell->compact(), c.compact) << at;
        EXPECT_EQ(present(shell, "sidebar"), !c.compact) << at;
        EXPECT_EQ(present(shell, "lockButton"), !c.compact) << at;
        EXPECT_EQ(present(shell, "syncStatus"), !c.compact) << at;
        EXPECT_EQ(present(shell, "bottomNav"), c.compact) << at;
        if (!c.compact) {
            EXPECT_EQ(shell->frame()->findChild<QWidget*>(QStringLiteral("sidebar"))->width(), 280);
        }
        EXPECT_EQ(pageShown(shell), QStringLiteral("page-vault")) << at;
        EXPECT_TRUE(entry(ShellDestination::vault)->isCurrent()) << at;

        // Another screen choosing sessions shows in whichever layout is there.
        destination.set(ShellDestination::sessions);
        EXPECT_TRUE(entry(ShellDestination::sessions)->isCurrent()) << at;
        EXPECT_FALSE(entry(ShellDestination::vault)->isCurrent()) << at;
        EXPECT_EQ(pageShown(shell), QStringLiteral("sessionsScreen")) << at;
        // Clicking vault sets the destination back, so the next case starts on vault again.
        click(entry(ShellDestination::vault));
        EXPECT_EQ(destination.value(), ShellDestination::vault) << at;
    }
}

TEST_F(ShellTest, OnlyTheSessionsEntryCountsOpenSessions) {
    AppShell* shell = show(new AppShell(screens()), {1000, 700});
    auto& sessions = screens().read(sessionManagerProvider);
    auto counts = [&] {
        QStringList shown;
        // One string per destination in kShellDestinations order; the expected lists put the
        // sessions badge second.
        for (ShellDestination d : kShellDestinations) shown << entry(d)->count();
        return shown;
    };
    EXPECT_EQ(counts(), QStringList({"", "", "", ""}));
    const std::string id = sessions.openLocal();
    EXPECT_EQ(counts(), QStringList({"", "1", "", ""}));
    window->resize(600, 700);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shell->compact());
    EXPECT_EQ(counts(), QStringList({"", "1", "", ""}));
    sessions.closeAll();
    // The count is polled until it reaches zero, because closing may not finish at once; only then
    // is the empty badge checked.
    ASSERT_TRUE(waitUntil([&] { return sessions.count() == 0; }));
    EXPECT_EQ(counts(), QStringList({"", "", "", ""}));
}

TEST_F(ShellTest, TheEntriesAndTheSyncLineShowTheSharedFocusRing) {
    show(new AppShell(screens()), {1000, 700});
    // Walk the sidebar with Tab: each entry, then the sync line, shows the ring around it.
    NavItem* hosts = entry(ShellDestination::hosts);
    QCoreApplication::processEvents();
    hosts->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return hosts->hasFocus(); }));
    QTest::keyClick(hosts, Qt::Key_Shift);  // a key: the keyboard is in use
    std::vector<QWidget*> walked;
    // Capped at eight steps, and the walk stops as soon as focus lands on the sync line.
    for (int step = 0; step < 8; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        auto* control = qobject_cast<HInteractive*>(focused);
        ASSERT_TRUE(control) << focused->objectName().toStdString() << " ("
                             << focused->metaObject()->className() << ") is on the shared base";
        EXPECT_TRUE(control->states().focused) << focused->objectName().toStdString();
        QWidget* ring = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("focusRing")))
            if (w->isVisible()) ring = w;
        ASSERT_TRUE(ring) << focused->objectName().toStdString();
        // The control's face rectangle in the ring's parent coordinates. The ring must sit exactly
        // 2 pixels outside it on each side.
        const QRect face(control->mapTo(ring->parentWidget(), control->faceRect().topLeft()),
                         control->faceRect().size());
        EXPECT_EQ(ring->geometry(), face.adjusted(-2, -2, 2, 2)) << focused->objectName().toStdString();
        walked.push_back(focused);
        if (focused->objectName() == QLatin1String("syncLine")) break;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Needs at least five stops: walked[0] is hosts, walked[3] is settings, and the last is the
    // sync line.
    ASSERT_GE(walked.size(), 5u);
    EXPECT_EQ(walked[0]->objectName(), QStringLiteral("nav-hosts"));
    EXPECT_EQ(walked[3]->objectName(), QStringLiteral("nav-settings"));
    EXPECT_EQ(walked.back()->objectName(), QStringLiteral("syncLine"));
    // Enter on an entry chooses it.
    auto& destination = screens().read(shellDestinationProvider);
    // The third stop, walked[2], is expected to be the vault entry, and Enter on it chooses vault.
    QTest::keyClick(walked[2], Qt::Key_Return);
    EXPECT_EQ(destination.value(), ShellDestination::vault);
}

TEST_F(ShellTest, LockLocksAtOnce) {
    show(new AppShell(screens()), {1000, 700});
    click(button("lockButton"));
    // There is no confirmation or wait: the state is locked right after the click.
    EXPECT_EQ(vault().state().status, VaultStatus::locked);
}

TEST_F(ShellTest, SyncLineShowsTheOfflineNoticeForTwelveSecondsOfTheClock) {
    auto& c = screens();
    // The fake clock is installed before SyncStatus is constructed; its advance() calls below are
    // what move time for the notice.
    auto& clock = static_cast<FakeClock&>(c.set<Clock>(clockProvider, std::make_unique<FakeClock>()));
    show(new SyncStatus(c), {280, 300});
    auto* line = part("syncLine");
    auto* notice = part("offlineNotice");
    EXPECT_TRUE(line->accessibleName().startsWith(QStringLiteral("Synced. ")));  // registering synced

    // Three changes made while the server is down.
    server->addFault({.times = -1, .status = 503});
    for (const char* name : {"a", "b", "c"}) {
        auto host = std::make_shared<HostPayload>();
        host->name_ = name;
        runTask(vault().saveItem(host));
    }
    // The pushes may not have started yet when the saves return: wait for the line itself.
    waitUntil(
        [&] {
            return !vault().state().syncing &&
                   line->accessibleName() == QStringLiteral("Offline. 3 changes waiting");
        },
        30s);
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Offline. 3 changes waiting"));
    EXPECT_FALSE(notice->isVisible());  // only a manual sync shows it

    // Clicking the line starts a manual sync. The helper waits up to 30 s for it to end, then
    // processes events so the widgets reflect the outcome.
    auto syncNow = [&] {
        click(line);
        EXPECT_FALSE(line->isEnabled());  // no second tap while it runs
        ASSERT_TRUE(waitUntil([&] { return !vault().state().syncing; }, 30s));
        QCoreApplication::processEvents();
    };
    syncNow();
    ASSERT_TRUE(notice->isVisible());
    // A cloud-off icon on the title's line, before the title.
    auto* icon = part<HIconView>("offlineNoticeIcon");
    auto* title = part<HText>("offlineNoticeTitle");
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->icon(), Icons::cloudOff);
    const QRect iconAt(icon->mapTo(notice, QPoint(0, 0)), icon->size());
    const QRect titleAt(title->mapTo(notice, QPoint(0, 0)), title->size());
    // The icon must lie left of the title, with its top and bottom inside the title's first line
    // of bodySmall text.
    EXPECT_LT(iconAt.right(), titleAt.left());
    EXPECT_GE(iconAt.top(), titleAt.top());
    EXPECT_LE(iconAt.bottom(), titleAt.top() + TextStyles::bodySmall.lineHeight);
    EXPECT_EQ(part<HText>("offlineNoticeMessage")->text(),
              QStringLiteral("Your 3 changes are saved on this device. Sync resumes on its own once the "
                             "servers are back."));
    // At 11 999 ms the notice still shows; the next 1 ms reaches 12 s and hides it.
    clock.advance(11'999ms);
    EXPECT_TRUE(notice->isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(notice->isVisible());

    // Offline again restarts the twelve seconds; an earlier timer no longer counts.
    syncNow();
    // The second sync at 6 s restarts the period. At 12 s overall only 6 s have passed since the
    // restart, so the notice stays; it goes at 18 s, 12 s after the restart.
    clock.advance(6s);
    syncNow();
    clock.advance(6s);
    EXPECT_TRUE(notice->isVisible());
    clock.advance(6s);
    EXPECT_FALSE(notice->isVisible());

    syncNow();
    // Dismissing hides the notice at once, without waiting for the clock.
    click(part("dismissNoticeButton"));
    EXPECT_FALSE(notice->isVisible());

    // Back online: the changes go up and the line says so.
    syncNow();
    ASSERT_TRUE(notice->isVisible());
    // With the fault gone, the next manual sync pushes the three saved changes. That hides the
    // notice, brings the line back to Synced, and leaves nothing pending.
    server->clearFaults();
    syncNow();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(line->accessibleName().startsWith(QStringLiteral("Synced. ")));
    EXPECT_EQ(vault().state().pendingCount(), 0);
}

}  // namespace
