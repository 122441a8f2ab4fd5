#include "component_fixture.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_avatar.h"
#include "design/components/h_badge.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_key_value.h"
#include "design/components/h_list_row.h"
#include "design/components/h_progress.h"
#include "design/components/h_row_list.h"
#include "design/components/h_section_header.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_text.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace halvo;
using namespace halvo::testing;

namespace {

class DisplayParts : public ComponentTest {
  protected:
    // Puts `w` in the window's column and shows the window.
    template <typename W>
    W* place(W* w) {
        if (!window.layout()) new QVBoxLayout(&window);
        window.layout()->addWidget(w);
        return w;
    }
};

QAccessible::Role roleOf(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->role();
}

QString accessibleText(QWidget* w, QAccessible::Text t) {
    return QAccessible::queryAccessibleInterface(w)->text(t);
}

}  // namespace

TEST_F(DisplayParts, ListRowIsTappableOnlyWithAnAction) {
    int taps = 0;
    auto* inert =
        place(new HListRow({.title = QStringLiteral("prod-db"), .leading = new HAvatar(Icons::dns, 32)}));
    auto* tappable = place(new HListRow({.title = QStringLiteral("staging"),
                                         .subtitle = QStringLiteral("deploy@10.0.0.2"),
                                         .leading = new HAvatar(Icons::dns, 32),
                                         .onTap = [&] { ++taps; },
                                         .semanticLabel = QStringLiteral("Connect to staging")}));
    showWindow();

    // Without an action: skipped by focus, forbidden cursor, announced disabled, no layers.
    EXPECT_EQ(inert->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(inert->cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(inert)->state().disabled);
    EXPECT_EQ(accessibleText(inert, QAccessible::Name), QStringLiteral("prod-db"));
    const QPoint inside(inert->width() - 4, inert->height() / 2);
    const QColor before = pixelAt(inert, inside);
    QTest::mouseMove(inert, inside);
    QTest::mousePress(inert, Qt::LeftButton, {}, inside);
    EXPECT_EQ(pixelAt(inert, inside), before);
    QTest::mouseRelease(inert, Qt::LeftButton, {}, inside);

    // With one: focusable, hover layer of text at 0.08 over the page, announced by its label.
    EXPECT_TRUE(tappable->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(tappable->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(accessibleText(tappable, QAccessible::Name), QStringLiteral("Connect to staging"));
    const QPoint spot(tappable->width() - 4, tappable->height() / 2);
    const QColor idle = pixelAt(tappable, spot);
    QTest::mouseMove(tappable, spot);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tappable->states().hovered; }, 30000));
    EXPECT_TRUE(near(pixelAt(tappable, spot), StateLayer::over(idle, colors().text, 0.08)));
    QTest::mouseClick(tappable, Qt::LeftButton, {}, spot);
    EXPECT_EQ(taps, 1);
}

TEST_F(DisplayParts, ListRowHeightsAndTheEmptySubtitle) {
    auto small = [] { return new HAvatar(Icons::key, 16); };
    auto* plain =
        place(new HListRow({.title = QStringLiteral("One line"), .subtitle = QString(), .leading = small()}));
    auto* dense = place(new HListRow({.title = QStringLiteral("Dense"), .leading = small(), .dense = true}));
    auto* two = place(new HListRow(
        {.title = QStringLiteral("Two lines"), .subtitle = QStringLiteral("below"), .leading = small()}));
    auto* tall =
        place(new HListRow({.title = QStringLiteral("Big leading"), .leading = new HAvatar(Icons::key, 32)}));
    showWindow();
    // An empty subtitle adds neither a line nor the gap: the minimum height holds.
    EXPECT_FALSE(plain->subtitleText()->isVisible());
    EXPECT_EQ(plain->height(), 48);
    EXPECT_EQ(dense->height(), 40);
    // Title 24, gap 2, subtitle 20, with 12 above and below.
    EXPECT_EQ(two->height(), 12 + 24 + 2 + 20 + 12);
    EXPECT_TRUE(two->subtitleText()->isVisible());
    EXPECT_EQ(two->subtitleText()->y() - two->titleText()->geometry().bottom() - 1, 2);
    // A leading view taller than the text sets the height; the text is centred beside it.
    EXPECT_EQ(tall->height(), 12 + 32 + 12);
    EXPECT_EQ(tall->titleText()->x(), 12 + 32 + 12);
    EXPECT_EQ(tall->titleText()->geometry().center().y(), tall->leading()->geometry().center().y());
}

TEST_F(DisplayParts, ProgressShowsRoundedPercentOrAnEndlessBar) {
    auto* almost = place(new HProgress(QStringLiteral("Uploading"), 0.996));
    auto* half = place(new HProgress(QStringLiteral("Half"), 0.005));
    auto* endless = place(new HProgress(QStringLiteral("Waiting"), std::nullopt));
    showWindow();
    EXPECT_EQ(almost->percentText(), QStringLiteral("100%"));
    EXPECT_EQ(accessibleText(almost, QAccessible::Value), QStringLiteral("100 percent"));
    EXPECT_EQ(accessibleText(almost, QAccessible::Name), QStringLiteral("Uploading"));
    EXPECT_EQ(roleOf(almost), QAccessible::ProgressBar);
    EXPECT_EQ(half->percentText(), QStringLiteral("1%"));  // halves away from zero
    EXPECT_EQ(HProgress::percentOf(0.125), 13);
    EXPECT_EQ(HProgress::percentOf(0.0), 0);
    EXPECT_EQ(endless->percentText(), QString());
    EXPECT_EQ(accessibleText(endless, QAccessible::Value), QString());
    // Filled to the value: the bar's middle row is accent up to 99.6 % and track after.
    const int barY = TextStyles::bodySmall.lineHeight + 8 + 2;
    EXPECT_TRUE(near(pixelAt(almost, {almost->width() / 2, barY}), colors().accent));
    EXPECT_TRUE(near(pixelAt(half, {half->width() / 2, barY}), colors().surfaceSunken));
    EXPECT_FALSE(endless->isAnimating());  // animations are off in these tests

    Motion::overrideAnimationsDisabled(false);
    auto* moving = place(new HProgress(QStringLiteral("Waiting"), std::nullopt));
    EXPECT_TRUE(QTest::qWaitFor([&] { return moving->isAnimating(); }, 30000));
    moving->setValue(0.5);
    EXPECT_FALSE(moving->isAnimating());
}

TEST_F(DisplayParts, SkeletonListRowWidthsAndPulse) {
    auto* list = place(new HSkeletonList(7));
    showWindow();
    const int first[] = {160, 136, 112, 160, 136, 112, 160};
    const int second[] = {220, 190, 160, 130, 220, 190, 160};
    for (int i = 0; i < 7; ++i) {
        auto* a = list->findChild<HSkeleton*>(QStringLiteral("line%1a").arg(i));
        auto* b = list->findChild<HSkeleton*>(QStringLiteral("line%1b").arg(i));
        ASSERT_TRUE(a && b) << i;
        EXPECT_EQ(a->width(), first[i]) << i;
        EXPECT_EQ(a->height(), 14);
        EXPECT_EQ(b->width(), second[i]) << i;
        EXPECT_EQ(b->height(), 12);
    }
    EXPECT_EQ(list->findChildren<HSkeleton*>().size(), 21);
    EXPECT_EQ(accessibleText(list, QAccessible::Name), QStringLiteral("Loading"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(list->findChild<HSkeleton*>())->state().invisible);

    // Animations off: a constant 0.6. On: it pulses between 0.4 and 0.7.
    auto* still = list->findChild<HSkeleton*>();
    EXPECT_FALSE(still->isPulsing());
    EXPECT_DOUBLE_EQ(still->opacity(), 0.6);
    Motion::overrideAnimationsDisabled(false);
    auto* pulsing = place(new HSkeleton(std::nullopt, 20, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pulsing->isPulsing(); }, 30000));
    // Sampled until it has been both low and high, however slowly the loop comes round.
    double low = 1, high = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            low = std::min(low, pulsing->opacity());
            high = std::max(high, pulsing->opacity());
            return low < 0.5 && high > 0.6;
        },
        30000))
        << "the pulse never went from " << low << " to " << high;
    EXPECT_GE(low, 0.4 - 1e-9);
    EXPECT_LT(low, 0.5);
    EXPECT_LE(high, 0.7 + 1e-9);
    EXPECT_GT(high, 0.6);
    pulsing->hide();
    EXPECT_FALSE(pulsing->isPulsing());
}

TEST_F(DisplayParts, BannerWrapsAndDismissesOnlyWhenItCan) {
    window.resize(360, 400);
    const QString longMessage = QStringLiteral(
        "The server refused the request because the session expired while the vault was "
        "being synchronised. Sign in again to continue.");
    auto* plain = place(new HBanner(longMessage, HTone::danger));
    int dismissed = 0;
    auto* closable = place(new HBanner(QStringLiteral("Saved."), HTone::success));
    closable->setTitle(QStringLiteral("Done"));
    closable->setOnDismiss([&] { ++dismissed; });
    window.layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    showWindow();

    EXPECT_FALSE(plain->dismissButton()->isVisible());
    EXPECT_GE(plain->messageText()->height(), 3 * TextStyles::bodySmall.lineHeight);  // every line shown
    EXPECT_EQ(roleOf(plain), QAccessible::AlertMessage);
    EXPECT_TRUE(near(pixelAt(plain, {2, plain->height() / 2}), colors().dangerSoft));
    EXPECT_EQ(plain->messageText()->color(), colors().onDangerSoft);

    ASSERT_TRUE(closable->dismissButton()->isVisible());
    EXPECT_EQ(closable->dismissButton()->accessibleName(), QStringLiteral("Dismiss this message"));
    EXPECT_EQ(accessibleText(closable, QAccessible::Name), QStringLiteral("Done. Saved."));
    QTest::mouseClick(closable->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(DisplayParts, EmptyStateShowsOnlyCompleteActions) {
    int pressed = 0;
    auto* labelOnly = place(new HEmptyState(Icons::dns, QStringLiteral("No hosts yet"),
                                            QStringLiteral("Add a host to connect."),
                                            {.label = QStringLiteral("Add host")}));
    auto* both = place(new HEmptyState(Icons::dns, QStringLiteral("No hosts yet"), QStringLiteral("Add one."),
                                       {QStringLiteral("Add host"), [&] { ++pressed; }},
                                       {QStringLiteral("Import"), [&] { pressed += 10; }}));
    showWindow();
    EXPECT_EQ(labelOnly->actionButton(), nullptr);
    EXPECT_TRUE(labelOnly->findChildren<HButton*>().isEmpty());
    ASSERT_TRUE(both->actionButton() && both->secondaryButton());
    EXPECT_EQ(both->actionButton()->variant(), HButtonVariant::primary);
    EXPECT_EQ(both->secondaryButton()->variant(), HButtonVariant::ghost);
    EXPECT_EQ(roleOf(both->titleText()), QAccessible::Heading);
    QTest::mouseClick(both->secondaryButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 10);
}

TEST_F(DisplayParts, CardPaddingFollowsTheLayoutClass) {
    auto* card = place(new HCard(new HText(QStringLiteral("Inside"), TextStyles::body, &HalvoColors::text)));
    auto* fixed = place(new HCard(new QWidget, QMargins(4, 4, 4, 4), {.fill = &HalvoColors::danger}));
    window.resize(600, 300);
    showWindow();
    EXPECT_EQ(card->padding(), QMargins(16, 16, 16, 16));
    EXPECT_EQ(card->child()->x(), 16);
    window.resize(900, 300);
    QApplication::processEvents();
    EXPECT_EQ(card->padding(), QMargins(24, 24, 24, 24));
    EXPECT_EQ(card->child()->x(), 24);
    EXPECT_EQ(fixed->child()->x(), 4);
    EXPECT_TRUE(near(pixelAt(fixed, {fixed->width() / 2, 2}), colors().danger));
    EXPECT_TRUE(near(pixelAt(card, {card->width() / 2, 0}), colors().border, 40));
}

TEST_F(DisplayParts, ScaffoldHeaderWithAndWithoutActions) {
    window.resize(900, 500);
    auto* bare = new ContentScaffold({.title = QStringLiteral("Hosts"),
                                      .subtitle = QStringLiteral("Every machine you connect to"),
                                      .body = new QWidget});
    auto* action = new HButton(QStringLiteral("New host"));
    action->setOnPressed([] {});
    auto* withAction = new ContentScaffold(
        {.title = QStringLiteral("Vault"),
         .body = new QWidget,
         .actions = {action},
         .header = new HText(QStringLiteral("filter"), TextStyles::body, &HalvoColors::text)});
    place(bare);
    place(withAction);
    showWindow();
    // No actions: title and subtitle left-aligned over the whole width inside the sides.
    EXPECT_EQ(bare->titleText()->x(), 32);
    EXPECT_EQ(bare->titleText()->width(), bare->width() - 64);
    EXPECT_EQ(bare->subtitleText()->x(), 32);
    EXPECT_EQ(bare->subtitleText()->width(), bare->width() - 64);
    EXPECT_EQ(bare->titleText()->y(), 24);
    EXPECT_EQ(roleOf(bare->titleText()), QAccessible::Heading);
    // An action sits at the right, 16 after the title column, top-aligned with it.
    EXPECT_EQ(action->geometry().right(), withAction->width() - 32 - 1);
    EXPECT_EQ(withAction->titleText()->geometry().right() + 1 + 16, action->x());
    EXPECT_EQ(action->y(), withAction->titleText()->y());
    // Compact: 16 on each side.
    window.resize(600, 500);
    QApplication::processEvents();
    EXPECT_EQ(bare->titleText()->x(), 16);
}

TEST_F(DisplayParts, KeyValueBadgeAvatarAndSectionHeader) {
    auto* kv = place(new HKeyValue(QStringLiteral("Fingerprint"), QStringLiteral("SHA256:abc"), true));
    auto* badge = place(new HBadge(QStringLiteral("Expired"), HTone::warning, Icons::warningAmber));
    auto* avatar = place(new HAvatar(Icons::key, 32));
    auto* header = place(new HSectionHeader(QStringLiteral("Keys"), QStringLiteral("Used to sign in")));
    showWindow();
    EXPECT_EQ(kv->labelText()->width(), HKeyValue::kLabelWidth);
    EXPECT_EQ(kv->valueText()->x(), HKeyValue::kLabelWidth + 12);
    EXPECT_TRUE(kv->valueText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(kv->valueText()->font().families().contains(QStringLiteral("JetBrains Mono")));
    EXPECT_EQ(badge->height(), 16 + 8);
    EXPECT_TRUE(near(pixelAt(badge, {1, badge->height() / 2}), colors().warningSoft));
    EXPECT_EQ(avatar->size(), QSize(32, 32));
    EXPECT_TRUE(near(pixelAt(avatar, {3, 3}), colors().surfaceSunken));
    EXPECT_EQ(header->subtitleText()->text(), QStringLiteral("Used to sign in"));
    EXPECT_EQ(roleOf(header->titleText()), QAccessible::Heading);
}

// The row the keys are on in a list of rows (the vault's, the recordings', the devices') is
// ringed in the focus colour in both themes, whole, and only while the keyboard is in use.
TEST_F(DisplayParts, ARowListsKeyboardRowIsRingedInBothThemes) {
    auto* model = new HRowModel(&window);
    model->setRows({{QStringLiteral("a"), Icons::key, QStringLiteral("First"), QStringLiteral("one"), {}},
                    {QStringLiteral("b"), Icons::key, QStringLiteral("Second"), QStringLiteral("two"), {}}});
    auto* list = place(new HRowList(model));
    window.resize(480, 320);
    showWindow();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(list->currentIndex().isValid());
    for (const HalvoColors* theme : {&HalvoColors::light(), &HalvoColors::dark()}) {
        HalvoTheme::attach(&window, theme);
        QApplication::processEvents();
        const char* name = theme == &HalvoColors::dark() ? "dark" : "light";
        const QRect row = list->visualRect(list->currentIndex());
        const QImage image = list->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        int ring = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ring += near(image.pixelColor(x, y), theme->focus, 12);
        EXPECT_GT(ring, 2 * row.width()) << name << ": the keyboard's row has no ring";
    }
    // A click leaves keyboard mode: no ring.
    const QRect row = list->visualRect(list->currentIndex());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    const QImage image = list->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    int ring = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ring += near(image.pixelColor(x, y), HalvoColors::dark().focus, 12);
    EXPECT_LT(ring, row.width()) << "a ring after a click";
    HalvoTheme::attach(&window, &HalvoColors::light());
}

// A painted row list: a right click asks for the menu of the row under the pointer and the menu
// key for the current row's; assistive technology sees each row by its announcement with its
// buttons named as their tooltips, placed where they are drawn and pressable; a busy row's
// tile turns.
TEST_F(DisplayParts, RowListMenusAccessibleButtonsAndABusyTile) {
    auto* model = new HRowModel;
    model->setRows({{.key = QStringLiteral("a"), .leading = Icons::dns, .title = QStringLiteral("alpha")},
                    {.key = QStringLiteral("b"),
                     .leading = Icons::dns,
                     .title = QStringLiteral("beta"),
                     .subtitle = QStringLiteral("second"),
                     .trailing = {{.kind = HRowPart::Kind::badge,
                                   .name = QStringLiteral("tag"),
                                   .text = QStringLiteral("prod")},
                                  {.name = QStringLiteral("go"),
                                   .icon = Icons::terminal,
                                   .text = QStringLiteral("Connect to beta")}},
                     .busy = true}});
    auto* list = place(new HRowList(model));
    showWindow();

    QSignalSpy menus(list, &HRowList::menuRequested);
    const QPoint onBeta = list->rowPoint(1);
    QContextMenuEvent click(QContextMenuEvent::Mouse, onBeta, list->viewport()->mapToGlobal(onBeta));
    QApplication::sendEvent(list->viewport(), &click);
    list->setCurrentIndex(model->index(0));
    QContextMenuEvent key(QContextMenuEvent::Keyboard, {}, {});
    QApplication::sendEvent(list->viewport(), &key);
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0][0].toInt(), 1);
    EXPECT_EQ(menus[0][1].toPoint(), list->viewport()->mapToGlobal(onBeta));
    EXPECT_EQ(menus[1][0].toInt(), 0);

    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    ASSERT_EQ(view->childCount(), 2);
    QAccessibleInterface* beta = view->child(1);
    EXPECT_EQ(beta->role(), QAccessible::ListItem);
    EXPECT_EQ(beta->text(QAccessible::Name), "beta, second");
    EXPECT_EQ(beta->parent(), view);
    ASSERT_EQ(beta->childCount(), 1) << "only the buttons, not the badge";
    QAccessibleInterface* go = beta->child(0);
    EXPECT_EQ(go->role(), QAccessible::Button);
    EXPECT_EQ(go->text(QAccessible::Name), "Connect to beta");
    const QRect drawn = list->partRect(1, QStringLiteral("go"));
    EXPECT_EQ(go->rect(), QRect(list->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
    EXPECT_EQ(view->childAt(go->rect().center().x(), go->rect().center().y()), beta);
    QSignalSpy parts(list, &HRowList::partActivated);
    go->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0][0].toInt(), 1);
    EXPECT_EQ(parts[0][1].toString(), "go");

    // The tile's spinner moves on by itself; alpha's tile, not busy, stays as it is.
    const QRect tile(list->visualRect(model->index(1)).left(), list->visualRect(model->index(1)).top(), 60,
                     list->visualRect(model->index(1)).height());
    const QImage first = list->viewport()->grab(tile).toImage();
    EXPECT_TRUE(halvo::test::waitUntil([&] { return list->viewport()->grab(tile).toImage() != first; }));
}
