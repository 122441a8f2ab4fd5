/*
 * Tests the overlay components (confirm dialog, sheet, snack bar and menu) inside one fixture
 * window that holds a single opener button. Each test opens an overlay through its awaitable
 * helper and wraps the task with into(), so the answer lands in an optional the test can poll. The
 * test then drives the window with keys and clicks and waits with qWaitFor until that optional
 * fills. only<T>() sees only visible overlays that are direct children of the window, so a case
 * fails if an earlier overlay is still showing. Focus, barrier, layout and placement rules are
 * checked alongside the returned values.
 */
#include "component_fixture.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_interactive.h"
#include "design/components/h_menu.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

using namespace halvo;
using namespace halvo::testing;

namespace {

// Keeps a task's result where the test can look at it while it drives the window.
template <typename T>
QCoro::Task<void> into(QCoro::Task<T> task, std::optional<T>& out) {
    // out stays empty until the awaited task finishes, which is how a test tells an overlay still
    // waiting for an answer from one answered false or with nothing; the callers keep the returned
    // task in a local while they drive the window.
    out = co_await task;
}

class Overlays : public ComponentTest {
  protected:
    // Later tests depend on the 900x600 size: the menu opened at (890, 590) near the corner, the
    // barrier click at (880, 580), and the sheet's compact threshold of 840.
    void SetUp() override {
        ComponentTest::SetUp();
        window.resize(900, 600);
        auto* layout = new QVBoxLayout(&window);
        opener = new HButton(QStringLiteral("Open"));
        opener->setOnPressed([] {});
        layout->addWidget(opener);
        // The stretch keeps the opener at the top of the window, so overlays anchored to it open
        // near the top-left.
        layout->addStretch(1);
        showWindow();
    }

    // Keys go to whatever widget holds focus, so every press also checks that an overlay took
    // focus; the ASSERT returns only from press, not from the calling test, when nothing has
    // focus.
    static void press(int key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, Qt::Key(key));
    }

    // Returns the single visible overlay of type T among the window's direct children, or null
    // when there are none or several, so a leftover or hidden overlay is never picked by mistake.
    template <typename T>
    T* only() {
        const auto all = window.findChildren<T*>(Qt::FindDirectChildrenOnly);
        QList<T*> open;
        for (T* o : all)
            if (o->isVisible()) open.append(o);
        return open.size() == 1 ? open.first() : nullptr;
    }

    // Every overlay in these tests is anchored to this button, so its window is the fixture
    // window.
    HButton* opener = nullptr;
};

}  // namespace

// Each case opens the same harmless question, acts once and waits up to 30 s for the answer; only
// the confirm button and Enter answer true.
TEST_F(Overlays, ConfirmAnswersEscapeAndTheBarrierWithFalse) {
    struct Case {
        const char* name;
        std::function<void(HConfirmDialog*)> act;
        bool expected;
    } cases[] = {
        {"Escape", [](HConfirmDialog*) { press(Qt::Key_Escape); }, false},
        {"barrier", [](HConfirmDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3)); }, false},
        {"cancel", [](HConfirmDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); }, false},
        {"confirm", [](HConfirmDialog* d) { QTest::mouseClick(d->confirmButton(), Qt::LeftButton); }, true},
        {"Enter on a harmless question", [](HConfirmDialog*) { press(Qt::Key_Return); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> result;
        auto runner =
            into(confirmAction(opener, QStringLiteral("Delete host?"),
                               QStringLiteral("The host and its history go."), QStringLiteral("Delete")),
                 result);
        // The answered dialog deletes itself, possibly while the answer is awaited.
        QPointer<HConfirmDialog> dialog = only<HConfirmDialog>();
        ASSERT_TRUE(dialog);
        // A question that is not destructive starts with focus on the confirm button, which is why
        // the Enter case answers true.
        EXPECT_EQ(QApplication::focusWidget(), dialog->confirmButton());
        c.act(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(*result, c.expected);
        // The dialog counts as closed when it is either already deleted (the QPointer reads null)
        // or still alive but hidden.
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        // Focus goes back to where it was.
        QTest::qWait(0);
        // No overlay may still be registered on the window, so the next case's only<>() finds
        // exactly one dialog.
        EXPECT_TRUE(HOverlay::openIn(&window).isEmpty());
    }
}

// A destructive question gives neither button initial focus, so Enter and Space reach no button
// and the dialog stays open with no answer.
TEST_F(Overlays, DestructiveQuestionIgnoresEnterUntilAButtonIsChosen) {
    std::optional<bool> result;
    auto runner =
        into(confirmAction(opener, QStringLiteral("Delete account?"), QStringLiteral("Everything goes."),
                           QStringLiteral("Delete account"), {.destructive = true}),
             result);
    HConfirmDialog* dialog = only<HConfirmDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->confirmButton()->variant(), HButtonVariant::danger);
    EXPECT_EQ(dialog->cancelButton()->variant(), HButtonVariant::ghost);
    EXPECT_EQ(dialog->cancelButton()->label(), QStringLiteral("Cancel"));
    EXPECT_FALSE(dialog->confirmButton()->hasFocus());
    EXPECT_FALSE(dialog->cancelButton()->hasFocus());

    press(Qt::Key_Return);
    press(Qt::Key_Space);
    // The short wait lets any queued answer arrive before the test asserts that none came.
    QTest::qWait(20);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(dialog->isVisible());

    // Tab stays inside the dialog: cancel, confirm, cancel again; never the button behind.
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->confirmButton());
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->confirmButton());
    // After the Backtab, focus is on confirm, so Return answers true.
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    EXPECT_TRUE(*result);
}

// The question opens over a separate top-level window, so its layout is measured against that
// window, and deleting the window while the question waits must end the task.
TEST_F(Overlays, DialogLayoutAndAWindowThatClosesUnderIt) {
    auto* other = new QWidget;
    // The dark theme gives the window a known palette background, which the barrier colour check
    // below composites over.
    HalvoTheme::attach(other, &HalvoColors::dark());
    other->resize(500, 400);
    other->show();
    std::optional<bool> result;
    auto runner =
        into(confirmAction(other, QStringLiteral("Forget this key?"),
                           QStringLiteral("A long explanation that needs more than one line of text in a "
                                          "dialog this narrow, so it wraps at 420 pixels."),
                           QStringLiteral("Forget"), {.cancelLabel = QStringLiteral("Keep")}),
             result);
    auto dialogs = other->findChildren<HConfirmDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    HConfirmDialog* dialog = dialogs.first();
    // The dialog covers the whole window and serves as its barrier.
    EXPECT_EQ(dialog->geometry(), other->rect());
    EXPECT_EQ(dialog->cancelButton()->label(), QStringLiteral("Keep"));
    const QRect panel = dialog->panel()->geometry();
    EXPECT_GE(panel.left(), 16);
    EXPECT_LE(panel.right(), other->width() - 16);
    EXPECT_LE(dialog->messageText()->width(), HConfirmDialog::kMessageMaxWidth);
    EXPECT_EQ(dialog->titleText()->x(), 24);
    EXPECT_EQ(dialog->titleText()->y(), 24);
    // The barrier is black at 0.4 over the window.
    const QColor behind = other->palette().color(QPalette::Window);
    // Pixel (2, 2) lies in the barrier, outside the panel, so it shows the window background with
    // black laid over it at 0.4.
    EXPECT_TRUE(near(other->grab().toImage().pixelColor(2, 2), StateLayer::over(behind, Qt::black, 0.4)));

    // The owner window goes away while the question is still pending; the task must still finish,
    // and it answers false.
    delete other;
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    EXPECT_FALSE(*result);
}

TEST_F(Overlays, SheetClosesWithTheContentsValueOrNothing) {
    // The outer optional means the sheet has closed; the inner one holds the contents' value, or
    // nothing when the sheet was dismissed.
    std::optional<std::optional<QString>> result;
    QPointer<HSheet> sheet;
    // Each time a sheet opens, build stores it in the QPointer, so `sheet` always names the latest
    // sheet and reads null once that sheet is deleted.
    auto build = [&](HSheet& s) -> QWidget* {
        sheet = &s;
        auto* pick = new HButton(QStringLiteral("Pick"));
        pick->setObjectName(QStringLiteral("pick"));
        pick->setOnPressed([&s] { s.closeWith(QStringLiteral("chosen")); });
        return pick;
    };
    {
        auto runner = into(showHSheet<QString>(opener, QStringLiteral("Choose"), build), result);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->titleText()->text(), QStringLiteral("Choose"));
        // HSheet::of finds the sheet from a widget inside it, the way content built by build can
        // reach its sheet.
        EXPECT_EQ(HSheet::of(sheet->content()), sheet.data());
        // The content is the Pick button itself, so this click calls closeWith and the sheet
        // answers "chosen".
        QTest::mouseClick(sheet->content(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(*result, std::optional<QString>(QStringLiteral("chosen")));
    }
    struct Case {
        const char* name;
        std::function<void()> act;
    } closers[] = {
        {"Escape", [] { press(Qt::Key_Escape); }},
        {"close button", [&] { QTest::mouseClick(sheet->closeButton(), Qt::LeftButton); }},
        {"barrier", [&] { QTest::mouseClick(sheet.data(), Qt::LeftButton, {}, QPoint(2, 2)); }},
    };
    // Each closer dismisses the sheet without a value, so the answer is an empty inner optional.
    for (const Case& c : closers) {
        SCOPED_TRACE(c.name);
        result.reset();
        auto runner = into(showHSheet<QString>(opener, QStringLiteral("Choose"), build), result);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->closeButton()->accessibleName(), QStringLiteral("Close"));
        c.act();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(*result, std::nullopt);
    }
}

TEST_F(Overlays, TallSheetScrollsUnderAFixedHeaderWithinTheWindow) {
    struct Case {
        int width;
        int inset;
    } cases[] = {{900, 32}, {600, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 600);
        // Lets the resize take effect before the sheet measures the window.
        QApplication::processEvents();
        HSheet* sheet = openHSheet(
            opener, QStringLiteral("Long list"),
            [](HSheet&) -> QWidget* {
                auto* column = new QWidget;
                auto* layout = new QVBoxLayout(column);
                for (int i = 0; i < 60; ++i)
                    layout->addWidget(
                        new HText(QStringLiteral("Line %1").arg(i), TextStyles::body, &HalvoColors::text));
                return column;
            },
            {}, 720);
        const QRect panel = sheet->panel()->geometry();
        EXPECT_EQ(sheet->isCompactLayout(), c.width < 840);
        // The panel height is capped at 90% of the 600 px window, which is 540, so sixty lines
        // must scroll.
        EXPECT_LE(panel.height(), int(600 * 0.9));
        EXPECT_GE(panel.left(), c.inset);
        EXPECT_LE(panel.width(), std::min(720, c.width - 2 * c.inset));
        EXPECT_EQ(panel.width(), std::min(720, c.width - 2 * c.inset));
        QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0);
        // The title stays at the same place after scrolling to the bottom, which shows the header
        // sits outside the scrolled area.
        const QPoint titleAt = sheet->titleText()->mapTo(sheet, QPoint());
        bar->setValue(bar->maximum());
        EXPECT_EQ(sheet->titleText()->mapTo(sheet, QPoint()), titleAt);
        // The sheet is dismissed and events are processed, so the next width starts with no
        // overlay open.
        sheet->dismiss();
        QApplication::processEvents();
    }
    // A short sheet is only as high as its content.
    HSheet* small =
        openHSheet(opener, QStringLiteral("Short"),
                   [](HSheet&) -> QWidget* {
                       return new HText(QStringLiteral("One line"), TextStyles::body, &HalvoColors::text);
                   },
                   {});
    EXPECT_LT(small->panel()->height(), 200);
    QApplication::processEvents();
    // The scroll range is read only after events run, once the short sheet's layout has settled.
    EXPECT_EQ(small->scrollArea()->verticalScrollBar()->maximum(), 0);
    small->dismiss();
}

// Two snacks requested in one event: only the later one shows, with the success tone's soft fill,
// at a fixed width, centred, and above the window's bottom edge.
TEST_F(Overlays, TheLastOfTwoSnacksIsShown) {
    showHSnack(opener, QStringLiteral("First"));
    showHSnack(opener, QStringLiteral("Second"), HTone::success);
    // Nothing shows before the current event is done.
    EXPECT_TRUE(HSnackBar::showingIn(&window).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !HSnackBar::showingIn(&window).isEmpty(); }, 30000));
    // The short wait gives a second bar time to appear, if one had been queued.
    QTest::qWait(20);
    const auto bars = HSnackBar::showingIn(&window);
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.first()->message(), QStringLiteral("Second"));
    EXPECT_EQ(bars.first()->fill(), colors().successSoft);
    EXPECT_EQ(bars.first()->messageText()->color(), colors().onSuccessSoft);
    EXPECT_EQ(bars.first()->width(), HSnackBar::kWidth);
    EXPECT_EQ(bars.first()->geometry().center().x(), window.rect().center().x());
    EXPECT_LT(bars.first()->geometry().bottom(), window.height());

    // A later one replaces it; info uses the raised surface.
    showHSnack(opener, QStringLiteral("Third"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto now = HSnackBar::showingIn(&window);
            return now.size() == 1 && now.first()->message() == QStringLiteral("Third");
        },
        30000));
    EXPECT_EQ(HSnackBar::showingIn(&window).first()->fill(), colors().surfaceRaised);
}

TEST_F(Overlays, SnackFromAViewClosedInTheSameEventIsDropped) {
    // Removes any bars already showing, so the final emptiness check reflects only this test's
    // snacks.
    for (HSnackBar* bar : HSnackBar::showingIn(&window)) delete bar;
    auto* panel = new QWidget(&window);
    panel->show();
    showHSnack(panel, QStringLiteral("Gone"));
    // The view is hidden and the other is deleted in the same event that asked for the snack, so
    // neither snack is shown.
    panel->hide();
    auto* deleted = new QWidget(&window);
    deleted->show();
    showHSnack(deleted, QStringLiteral("Deleted"));
    delete deleted;
    // 50 ms lets any deferred show run before the test checks that nothing appeared.
    QTest::qWait(50);
    EXPECT_TRUE(HSnackBar::showingIn(&window).isEmpty());
}

TEST_F(Overlays, MenuStaysInTheWindowAndReturnsTheChosenValue) {
    const std::vector<HMenuItem<int>> items = {
        {.value = 1,
         .label = QStringLiteral("Copy"),
         .icon = Icons::contentCopy,
         .hint = QStringLiteral("Ctrl+C")},
        HMenuItem<int>::divider(),
        {.value = 2, .label = QStringLiteral("Rename"), .enabled = false},
        {.value = 3, .label = QStringLiteral("Delete"), .icon = Icons::deleteOutline, .destructive = true},
        {.value = 4, .label = QStringLiteral("Wrap lines"), .checked = true},
    };
    // Opened near the bottom-right corner, the menu moves to stay inside.
    std::optional<std::optional<int>> result;
    // The point (890, 590) is 10 px from the corner of the 900x600 window, so the menu cannot open
    // there as it is and has to be moved inside.
    auto runner = into(showHMenu<int>(opener, window.mapToGlobal(QPoint(890, 590)), items), result);
    HMenu* menu = only<HMenu>();
    ASSERT_TRUE(menu);
    const QRect box = menu->menuRect();
    EXPECT_TRUE(window.rect().contains(box))
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_GE(box.width(), HMenu::kMinWidth);
    EXPECT_LE(box.width(), HMenu::kMaxWidth);
    // The divider counts as a row, so the five items give five rows.
    ASSERT_EQ(menu->rows().size(), 5u);
    EXPECT_EQ(menu->rows()[0]->height(), HMenu::kRowHeight);
    EXPECT_EQ(menu->rows()[1]->height(), HMenu::kDividerHeight);

    // Down skips the divider and the disabled entry; Enter picks.
    press(Qt::Key_Down);
    EXPECT_EQ(menu->currentIndex(), 0);
    press(Qt::Key_Down);
    EXPECT_EQ(menu->currentIndex(), 3);
    // A click on the disabled row does nothing.
    QTest::mouseClick(menu->rows()[2], Qt::LeftButton);
    EXPECT_FALSE(result.has_value());
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(*result, std::optional<int>(3));

    // Opened at a point that fits, its corner is at that point.
    result.reset();
    // The first runner is still alive; this second one carries the second menu's answer.
    auto second = into(showHMenu<int>(opener, window.mapToGlobal(QPoint(100, 80)), items), result);
    menu = only<HMenu>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->menuRect().topLeft(), QPoint(100, 80));
    // Row 4 is the enabled "Wrap lines" entry, so the click answers 4.
    QTest::mouseClick(menu->rows()[4], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(*result, std::optional<int>(4));
}

TEST_F(Overlays, MenuOfDisabledEntriesCanOnlyBeDismissed) {
    const std::vector<HMenuItem<QString>> items = {
        {.value = QStringLiteral("a"), .label = QStringLiteral("Paste"), .enabled = false},
        {.value = QStringLiteral("b"), .label = QStringLiteral("Paste as key"), .enabled = false},
    };
    // Pass 0 dismisses with Escape; pass 1 clicks the far corner, away from the menu, which opens
    // under the opener near the top-left.
    for (int dismissBy = 0; dismissBy < 2; ++dismissBy) {
        std::optional<std::optional<QString>> result;
        auto runner = into(showHMenu<QString>(opener, menuAnchorOf(opener), items), result);
        HMenu* menu = only<HMenu>();
        ASSERT_TRUE(menu);
        // With every entry disabled, Down finds nothing to select, and neither Return nor the row
        // click answers.
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        QTest::mouseClick(menu->rows()[0], Qt::LeftButton);
        QTest::qWait(20);
        EXPECT_FALSE(result.has_value());
        if (dismissBy == 0)
            press(Qt::Key_Escape);
        else
            QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(880, 580));
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(*result, std::nullopt);
    }
}

TEST_F(Overlays, MenuAnchorIsTheViewsBottomLeftOrTheWindowOrigin) {
    EXPECT_EQ(menuAnchorOf(opener), opener->mapToGlobal(QPoint(0, opener->height())));
    // A child added after its parent was shown stays hidden until shown itself, so this view is
    // never visible and the anchor falls back to the window origin.
    auto* hidden = new QWidget(&window);
    EXPECT_EQ(menuAnchorOf(hidden), window.mapToGlobal(QPoint(0, 0)));
    HMenu* menu = openHMenu(hidden, menuAnchorOf(hidden), {{.label = QStringLiteral("Only")}}, [](int) {});
    // Opened at the window origin, the menu is pushed in by kWindowMargin on both axes.
    EXPECT_EQ(menu->menuRect().topLeft(), QPoint(HMenu::kWindowMargin, HMenu::kWindowMargin));
    menu->dismiss();
}
