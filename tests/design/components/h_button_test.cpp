/*
 * Tests the interactive layer under buttons. They cover icon-font coverage, how state layers
 * composite ink over a fill, keyboard and mouse activation, inert states, focus-ring visibility
 * and placement, content colours, sizes, and hit targets. Most tests parent widgets to the
 * fixture's window, show it, and then check widget state, the accessibility interface or sampled
 * pixels. Pixel checks compare grabbed colours with theme colours or with StateLayer::over results
 * through a tolerance. Focus-ring checks depend on keyboard mode: a Tab or other key turns rings
 * on and a click turns them off.
 */
#include "design/components/h_button.h"
#include "component_fixture.h"
#include "design/components/h_interactive.h"
#include "design/components/h_target.h"
#include "design/icons.h"

#include <QAccessible>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QRawFont>
#include <QVBoxLayout>

#include <cmath>

using namespace halvo;
using namespace halvo::testing;

namespace {

// Adds nothing to ComponentTest. The tests use the window, showWindow, parkPointer, pixelAt,
// colors and near that it supplies.
class Buttons : public ComponentTest {};

// Formats a colour as #AARRGGBB so failure messages show the pixel actually read.
std::string describe(const QColor& c) {
    return c.name(QColor::HexArgb).toStdString();
}

}  // namespace

// Loads the bundled icon font at 24 pixels and checks that every listed icon's code point has a
// glyph. The icon's name labels any failure.
TEST(Icons, BundledFontHasEveryGlyphUsed) {
    QRawFont raw(Icons::fontPath(), 24);
    ASSERT_TRUE(raw.isValid());
    EXPECT_FALSE(Icons::family().isEmpty());
    for (const Icon& icon : Icons::all()) EXPECT_TRUE(raw.supportsCharacter(uint(icon.code))) << icon.name;
}

TEST(StateLayer, CompositesInkOverBase) {
    const QColor base(0xFF, 0xFF, 0xFF);
    const QColor ink(0x21, 0x25, 0x29);
    const QColor hovered = StateLayer::over(base, ink, 0.08);
    EXPECT_NEAR(hovered.redF(), 0.92 + 0.08 * 0x21 / 255.0, 0.003);
    EXPECT_EQ(hovered.alpha(), 255);
    // Over a transparent base the ink keeps its own alpha.
    const QColor onClear = StateLayer::over(Qt::transparent, ink, 0.12);
    EXPECT_NEAR(onClear.alphaF(), 0.12, 0.003);
    EXPECT_EQ(onClear.red(), 0x21);

    // State priorities: hover alone gives 0.08 and pressed gives 0.12 even while hovered. Focus
    // alone adds no layer, and a disabled control shows none even when hovered and pressed.
    struct Case {
        HStates states;
        double opacity;
    } cases[] = {
        {{.hovered = true, .enabled = true}, 0.08},
        {{.hovered = true, .pressed = true, .enabled = true}, 0.12},
        {{.focused = true, .enabled = true}, 0},
        {{.hovered = true, .pressed = true, .enabled = false}, 0},
    };
    for (const Case& c : cases) {
        // An opacity of 0 means the base colour comes back unchanged.
        const QColor expected = c.opacity ? StateLayer::over(base, ink, c.opacity) : base;
        EXPECT_EQ(c.states.layer(base, ink), expected) << c.opacity;
    }
}

// Return, Space and keypad Enter each fire one tap, three in all.
TEST_F(Buttons, EnterSpaceAndKeypadEnterActivateOncePerPress) {
    int taps = 0;
    auto* button = new HButton(QStringLiteral("Connect"), HButtonVariant::primary, &window);
    button->setOnPressed([&] { ++taps; });
    showWindow();
    button->setFocus();

    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(taps, 3);

    // A held key repeats: only the first press counts.
    QTest::keyPress(button, Qt::Key_Return);
    // Five auto-repeat presses follow the real press, and only the first press counts, so the
    // total goes from 3 to 4.
    for (int i = 0; i < 5; ++i) QTest::simulateEvent(button, true, Qt::Key_Return, {}, {}, true, -1);
    QTest::keyRelease(button, Qt::Key_Return);
    EXPECT_EQ(taps, 4);

    // Other keys and modified Enter are not activation.
    QTest::keyClick(button, Qt::Key_A);
    // Ctrl+Return carries a modifier, so it does not activate and the count stays at 4.
    QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(taps, 4);
}

// Checks the three inert cases: no action, loading, and disabled.
TEST_F(Buttons, WithoutActionOrLoadingTheButtonIsInert) {
    int taps = 0;
    auto* noAction = new HButton(QStringLiteral("Save"), HButtonVariant::primary, &window);
    auto* loading = new HButton(QStringLiteral("Save"), HButtonVariant::primary, &window);
    loading->setOnPressed([&] { ++taps; });
    loading->setLoading(true);
    loading->setLoadingLabel(QStringLiteral("Saving…"));
    auto* disabled = new HButton(QStringLiteral("Save"), HButtonVariant::primary, &window);
    disabled->setOnPressed([&] { ++taps; });
    disabled->setEnabled(false);
    loading->move(0, 60);
    disabled->move(0, 120);
    showWindow();
    parkPointer();

    // Each inert button refuses focus, shows the forbidden cursor and ignores clicks and Return.
    // Accessibility still reports it as a disabled Button.
    for (HButton* b : {noAction, loading, disabled}) {
        EXPECT_FALSE(b->isActive());
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(b->cursor().shape(), Qt::ForbiddenCursor);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->faceRect().center());
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_TRUE(a->state().disabled);
    }
    EXPECT_EQ(taps, 0);
    // While loading, the accessible name is the loading label, not the button's own label.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(loading)->text(QAccessible::Name).toStdString(),
              "Saving…");

    // A loading button keeps its full accent; a button without action is drawn faint.
    const QPoint edge(loading->faceRect().left() + 3, loading->faceRect().center().y());
    EXPECT_TRUE(near(pixelAt(loading, edge), colors().accent)) << describe(pixelAt(loading, edge));
    // The faint fill is the accent at 12% over the page background.
    const QColor faint = StateLayer::over(colors().background, colors().accent, 0.12);
    EXPECT_TRUE(near(pixelAt(noAction, edge), faint)) << describe(pixelAt(noAction, edge));
    // Clearing the action and then the loading state leaves the same button inert, now drawn
    // faint.
    loading->setOnPressed({});
    loading->setLoading(false);
    const QPoint after(loading->faceRect().left() + 3, loading->faceRect().center().y());
    EXPECT_TRUE(near(pixelAt(loading, after), faint)) << describe(pixelAt(loading, after));

    // Turning the action on makes it pressable again.
    loading->setOnPressed([&] { ++taps; });
    // A non-empty action makes the button active again, so this click counts.
    QTest::mouseClick(loading, Qt::LeftButton, {}, loading->faceRect().center());
    EXPECT_EQ(taps, 1);
}

TEST_F(Buttons, HoverAndPressLayersOverTheFill) {
    auto* button = new HButton(QStringLiteral("Open"), HButtonVariant::secondary, &window);
    button->setOnPressed([] {});
    button->move(20, 20);
    showWindow();
    parkPointer();
    ASSERT_FALSE(button->states().hovered);
    // With the pointer parked away from the button, the sample 4 pixels inside the edge is the
    // plain surface fill.
    const QPoint edge(button->faceRect().left() + 4, button->faceRect().center().y());
    EXPECT_TRUE(near(pixelAt(button, edge), colors().surface));

    QTest::mouseMove(button, button->faceRect().center());
    // Hover arrives through enter events, so the test waits for it before sampling the 8% text
    // layer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->states().hovered; }));
    EXPECT_TRUE(near(pixelAt(button, edge), StateLayer::over(colors().surface, colors().text, 0.08)));

    QTest::mousePress(button, Qt::LeftButton, {}, button->faceRect().center());
    EXPECT_TRUE(button->states().pressed);
    // While the button is held, the layer rises to 12% with the same text ink.
    EXPECT_TRUE(near(pixelAt(button, edge), StateLayer::over(colors().surface, colors().text, 0.12)));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->faceRect().center());
    EXPECT_FALSE(button->states().pressed);

    // Dragging off the button cancels the tap.
    int taps = 0;
    button->setOnPressed([&] { ++taps; });
    QTest::mousePress(button, Qt::LeftButton, {}, button->faceRect().center());
    // The press starts on the face but the release lands 30 pixels past the bottom-right corner,
    // so no tap fires.
    QTest::mouseMove(button, QPoint(button->width() + 30, button->height() + 30));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 30, button->height() + 30));
    EXPECT_EQ(taps, 0);
    // Becoming disabled drops the hover at once.
    QTest::mouseMove(button, button->faceRect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->states().hovered; }));
    // Removing the action clears hover while the pointer still rests on the face.
    button->setOnPressed({});
    EXPECT_FALSE(button->states().hovered);
}

TEST_F(Buttons, FocusRingOnlyWhileTheKeyboardIsInUse) {
    auto* layout = new QHBoxLayout(&window);
    auto* first = new HButton(QStringLiteral("First"), HButtonVariant::secondary);
    auto* second = new HButton(QStringLiteral("Second"), HButtonVariant::primary);
    first->setOnPressed([] {});
    second->setOnPressed([] {});
    layout->addWidget(first);
    layout->addWidget(second);
    showWindow();

    // Focus given after a click shows no ring.
    QTest::mouseClick(first, Qt::LeftButton, {}, first->faceRect().center());
    first->setFocus();
    EXPECT_FALSE(first->states().focused);

    // Tab moves focus and shows the ring, drawn outside the face in the focus colour.
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(second->states().focused);
    const QRect face = second->faceRect().translated(second->pos());
    const QImage shot = window.grab().toImage();
    const double dpr = shot.devicePixelRatio();
    // ringY is the first row above the gap around the face. Logical coordinates are multiplied by
    // the device pixel ratio to address the grabbed image.
    const int ringY = face.top() - 1 - second->ringGap();
    const QColor ring = shot.pixelColor(int((face.center().x()) * dpr), int(ringY * dpr));
    EXPECT_TRUE(near(ring, colors().focus, 24)) << describe(ring);

    // A click leaves keyboard mode: the focused control hides its ring.
    QTest::mouseClick(second, Qt::LeftButton, {}, second->faceRect().center());
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(second->states().focused);
    // Any key brings it back.
    QTest::keyClick(second, Qt::Key_Shift);
    EXPECT_TRUE(second->states().focused);
}

TEST_F(Buttons, TheRingOfAFullWidthButtonIsWholeAndFollowsItsColumn) {
    // A form column with no margins of its own inside a padded page: the column has no
    // room at the button's sides, the page has.
    auto* page = new QVBoxLayout(&window);
    page->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget;
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* before = new HButton(QStringLiteral("Before"), HButtonVariant::secondary);
    auto* wide = new HButton(QStringLiteral("Continue"), HButtonVariant::primary);
    before->setOnPressed([] {});
    wide->setOnPressed([] {});
    wide->setExpand(true);
    inner->addWidget(before);
    inner->addWidget(wide);
    page->addWidget(column);
    window.resize(360, 200);
    showWindow();
    // The button fills its margin-less column, so the ring cannot fit inside the column at the
    // button's sides.
    ASSERT_EQ(wide->width(), column->width()) << "the button fills its column";

    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(wide->states().focused);
    const QImage shot = window.grab().toImage();
    const double dpr = shot.devicePixelRatio();
    // Maps the face into window coordinates, matching the grabbed window image.
    const QRect face(wide->mapTo(&window, wide->faceRect().topLeft()), wide->faceRect().size());
    const int midY = face.center().y();
    // Out on the left and on the right, past the gap: the ring is drawn there, not cut off.
    for (const int x : {face.left() - 3, face.right() + 3}) {
        const QColor ring = shot.pixelColor(int(x * dpr), int(midY * dpr));
        EXPECT_TRUE(near(ring, colors().focus, 24)) << x << " " << describe(ring);
    }
    // Moving the column moves the ring with it.
    QWidget* ring = nullptr;
    for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("focusRing")))
        if (w->isVisible()) ring = w;
    ASSERT_TRUE(ring);
    // The ring is parented to an ancestor with room around the button, not to the column.
    EXPECT_NE(ring->parentWidget(), column);
    // Raising the left margin from 24 to 40 moves the column 16 pixels right. The ring must follow
    // after events are processed.
    page->setContentsMargins(40, 24, 24, 24);
    QCoreApplication::processEvents();
    const QRect moved(wide->mapTo(ring->parentWidget(), wide->faceRect().topLeft()), wide->faceRect().size());
    // The ring covers the face plus 4 pixels on every side, in its parent's coordinates.
    EXPECT_EQ(ring->geometry(), moved.adjusted(-4, -4, 4, 4));
}

// A primary face is filled in the focus colour: its ring stands 2 pixels off it, with the
// page showing between, and the ring contrasts with the page. In both themes, on every side.
TEST_F(Buttons, TheRingOfAPrimaryButtonStandsApartFromItsFace) {
    // WCAG relative luminance: each sRGB channel is linearised, then weighted. contrast gives the
    // WCAG ratio, for example white against black gives (1 + 0.05) / (0 + 0.05) = 21.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* first = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost);
    auto* primary = new HButton(QStringLiteral("Save"), HButtonVariant::primary);
    first->setOnPressed([] {});
    primary->setOnPressed([] {});
    layout->addWidget(first);
    layout->addWidget(primary);
    window.setAutoFillBackground(true);
    showWindow();
    // Creates the artefact folder before screenshots are saved into it below.
    QDir().mkpath(QDir::current().filePath(QStringLiteral("artefacts/components")));
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(primary->states().focused);
    // Attaches each palette in turn and sets the page colour to that palette's background, so the
    // gap pixels have a known colour.
    for (const HalvoColors* theme : {&HalvoColors::light(), &HalvoColors::dark()}) {
        HalvoTheme::attach(&window, theme);
        QPalette page = window.palette();
        page.setColor(QPalette::Window, theme->background);
        window.setPalette(page);
        QApplication::processEvents();
        const char* name = theme == &HalvoColors::dark() ? "dark" : "light";
        const QImage shot = window.grab().toImage();
        shot.save(QDir::current().filePath(QStringLiteral("artefacts/components/primary-focus-") +
                                           QLatin1String(name) + QStringLiteral(".png")));
        const double dpr = shot.devicePixelRatio();
        const auto at = [&](int x, int y) { return shot.pixelColor(int(x * dpr), int(y * dpr)); };
        const QRect face(primary->mapTo(&window, primary->faceRect().topLeft()), primary->faceRect().size());
        const int cx = face.center().x(), cy = face.center().y();
        // Samples 6 pixels above the face centre to read the fill and stay off the label.
        EXPECT_TRUE(near(at(cx, cy - 6), theme->accent, 8))
            << name << ": the face " << describe(at(cx, cy - 6));
        // Outward from the face on each side: two pixels of page, then two of ring.
        const struct {
            int dx, dy;
            QPoint edge;
        } sides[] = {{0, -1, {cx, face.top()}},
                     {0, 1, {cx, face.bottom()}},
                     {-1, 0, {face.left(), cy}},
                     {1, 0, {face.right(), cy}}};
        for (const auto& side : sides) {
            const auto out = [&](int n) {
                return at(side.edge.x() + side.dx * n, side.edge.y() + side.dy * n);
            };
            // Steps 1 and 2 from the face must be page colour (the gap) and steps 3 and 4 must be
            // ring, which matches a 2-pixel gap and a 2-pixel ring.
            for (int n : {1, 2})
                EXPECT_TRUE(near(out(n), theme->background, 8))
                    << name << ": gap " << n << " " << describe(out(n));
            for (int n : {3, 4})
                EXPECT_TRUE(near(out(n), theme->focus, 24))
                    << name << ": ring " << n << " " << describe(out(n));
        }
        // Both the ring and the primary fill need a contrast of at least 3:1 against the page.
        EXPECT_GE(contrast(theme->focus, theme->background), 3.0) << name;
        EXPECT_GE(contrast(theme->accent, theme->background), 3.0) << name;
    }
    // Puts the light palette back on the window, since the loop leaves it dark.
    HalvoTheme::attach(&window, &HalvoColors::light());
}

TEST_F(Buttons, ARingWhoseShowingMovesItsButtonIsPlacedAgainNotDeletedMidShow) {
    // A padded box in a column without margins on a padded page: the button's ring fits in
    // the box until the box loses its padding, then only the page has room for it. Tab lands on the button
    // while that change still waits to be laid out, so showing the ring lays the box out, moves the button to
    // the box's edge and asks for the ring in the column instead.
    auto* page = new QVBoxLayout(&window);
    page->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    auto* before = new HButton(QStringLiteral("Before"), HButtonVariant::secondary);
    auto* button = new HButton(QStringLiteral("Import"), HButtonVariant::primary);
    before->setOnPressed([] {});
    button->setOnPressed([] {});
    button->setExpand(true);
    boxLayout->addWidget(before);
    boxLayout->addWidget(button);
    columnLayout->addWidget(box);
    page->addWidget(column);
    window.resize(360, 200);
    showWindow();

    before->setFocus();
    // Shift enters keyboard mode. The margin change is only queued, so Tab reaches the button
    // before the box is laid out again.
    QTest::keyClick(before, Qt::Key_Shift);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(button->states().focused);
    // Lets the re-layout and ring re-placement triggered by showing the ring finish.
    QCoreApplication::processEvents();

    std::vector<QWidget*> shown;
    for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("focusRing")))
        if (w->isVisible()) shown.push_back(w);
    // Exactly one visible ring: the first placement is reused, not left behind next to a second
    // one.
    ASSERT_EQ(shown.size(), 1u);
    QWidget* ring = shown.front();
    EXPECT_EQ(ring->parentWidget(), &window) << "the box and the column have no room at the button's sides";
    const QRect face(button->mapTo(&window, button->faceRect().topLeft()), button->faceRect().size());
    // Two pixels of ring, outside the primary face's page-coloured gap.
    const int out = 2 + button->ringGap();
    EXPECT_EQ(button->ringGap(), 2);
    EXPECT_EQ(ring->geometry(), face.adjusted(-out, -out, out, out));
}

TEST_F(Buttons, AGhostButtonInksInAccentUnlessGivenAnotherRole) {
    // The pixels of the button's face in one colour (the glyphs' solid middles).
    const auto inked = [](HButton* button, const QColor& color) {
        const QImage image = button->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), color)) ++count;
        return count;
    };
    auto* plain = new HButton(QStringLiteral("Back"), HButtonVariant::ghost, &window);
    auto* quiet = new HButton(QStringLiteral("Back"), HButtonVariant::ghost, &window);
    // Takes a pointer to a HalvoColors member, so the content colour follows the attached theme.
    quiet->setContentRole(&HalvoColors::textSecondary);
    for (HButton* button : {plain, quiet}) {
        button->setIcon(Icons::arrowBack);
        button->setOnPressed([] {});
    }
    quiet->move(0, 60);
    showWindow();
    parkPointer();
    // More than 10 pixels distinguishes real glyph ink from anti-aliasing noise. The other role
    // must not appear at all.
    EXPECT_GT(inked(plain, colors().accent), 10);
    EXPECT_EQ(inked(plain, colors().textSecondary), 0);
    EXPECT_GT(inked(quiet, colors().textSecondary), 10);
    EXPECT_EQ(inked(quiet, colors().accent), 0);
}

TEST_F(Buttons, SizesPaddingAndTarget) {
    // Face height and horizontal padding for each size and variant. Note that a small secondary
    // button is padded 12, while a small ghost is padded 24.
    struct Case {
        HButtonSize size;
        HButtonVariant variant;
        int height, padding;
    } cases[] = {
        {HButtonSize::sm, HButtonVariant::secondary, 32, 12},
        {HButtonSize::sm, HButtonVariant::ghost, 32, 24},
        {HButtonSize::md, HButtonVariant::primary, 40, 24},
        {HButtonSize::lg, HButtonVariant::danger, 48, 24},
    };
    for (const Case& c : cases) {
        HButton button(QStringLiteral("Go"), c.variant);
        button.setButtonSize(c.size);
        // Sizing to the hint lets faceRect reflect the natural size being checked.
        button.resize(button.sizeHint());
        EXPECT_EQ(button.faceRect().height(), c.height);
        EXPECT_EQ(button.horizontalPadding(), c.padding);
        // Not expanded: at least a 44 by 44 target around the face.
        EXPECT_GE(button.sizeHint().height(), 44);
        EXPECT_GE(button.sizeHint().width(), 44);
    }

    // An expanded button takes the full width without a target around it.
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* wide = new HButton(QStringLiteral("Sign in"));
    wide->setExpand(true);
    wide->setOnPressed([] {});
    layout->addWidget(wide);
    showWindow();
    // The expanded button spans the margin-less window, is 40 high like the md row above, and its
    // face is its whole rect.
    EXPECT_EQ(wide->width(), window.width());
    EXPECT_EQ(wide->height(), 40);
    EXPECT_EQ(wide->faceRect(), wide->rect());
}

TEST_F(Buttons, IconButtonLayersInItsColourAndAnnouncesItsLabel) {
    int taps = 0;
    auto* button = new HIconButton(Icons::moreVert, QStringLiteral("More actions"), &window);
    button->setSelected(true);
    button->setColor(colors().danger);
    button->setOnPressed([&] { ++taps; });
    button->move(10, 10);
    showWindow();
    parkPointer();
    ASSERT_FALSE(button->states().hovered);
    // A 40-pixel face inside a 44-pixel target leaves a 2-pixel margin on each side.
    EXPECT_EQ(button->size(), QSize(44, 44));
    EXPECT_EQ(button->faceRect().size(), QSize(40, 40));
    EXPECT_EQ(button->toolTip().toStdString(), "More actions");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).toStdString(),
              "More actions");

    const QPoint corner(button->faceRect().left() + 4, button->faceRect().top() + 4);
    // The selected state fills with accentSoft. Hover then layers the set danger colour at 8% over
    // it.
    EXPECT_TRUE(near(pixelAt(button, corner), colors().accentSoft));
    QTest::mouseMove(button, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->states().hovered; }));
    EXPECT_TRUE(near(pixelAt(button, corner), StateLayer::over(colors().accentSoft, colors().danger, 0.08)));

    // The 2-pixel margin of the target takes taps too.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(taps, 1);
    // An empty action makes the icon button inert, so this click does not count and accessibility
    // reports it as disabled.
    button->setOnPressed({});
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().disabled);
}

TEST_F(Buttons, TargetGivesASmallControlA44PixelHitArea) {
    int taps = 0;
    auto* small = new HInteractive;
    small->setFixedSize(20, 20);
    small->setOnTap([&] { ++taps; });
    auto* target = new HTarget(small, &window);
    auto* large = new HInteractive;
    large->setFixedSize(60, 30);
    auto* wide = new HTarget(large, &window);
    wide->move(100, 0);
    showWindow();
    target->resize(target->sizeHint());
    wide->resize(wide->sizeHint());
    EXPECT_EQ(target->size(), QSize(44, 44));
    // The 20-pixel child sits centred in the 44-pixel target at (44 - 20) / 2 = 12 on both axes.
    EXPECT_EQ(small->geometry(), QRect(12, 12, 20, 20));
    // The 60-pixel width already exceeds 44 and is kept, while the 30-pixel height grows to 44.
    EXPECT_EQ(wide->size(), QSize(60, 44));  // a larger side keeps its size

    // A tap in the margin reaches the child; one released outside the box does not.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, 40));
    EXPECT_EQ(taps, 1);
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(2, 2));
    // The press is inside the target but the release at (80, 80) is outside it, so the count stays
    // at 1.
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(80, 80));
    EXPECT_EQ(taps, 1);
}

TEST_F(Buttons, BuilderDrawsTheFaceAndDescendantsCanBeKeptUnfocusable) {
    auto* chip = new HInteractive(&window);
    std::vector<HStates> seen;
    // The builder runs on each paint with the face rect and current states. Recording the states
    // shows it was called and with what.
    chip->setBuilder([&](QPainter& p, const QRect& face, const HStates& states) {
        seen.push_back(states);
        p.fillRect(face, states.layer(colors().surface, colors().text));
    });
    chip->setOnTap([] {});
    chip->setSemanticLabel(QStringLiteral("ls -la"));
    chip->setTooltip(QStringLiteral("Run ls -la"));
    auto* inner = new HButton(QStringLiteral("Inner"), HButtonVariant::ghost, chip);
    inner->setOnPressed([] {});
    // After this, the inner button has no focus, while the chip itself still takes Tab focus.
    chip->setDescendantsUnfocusable(true);
    chip->resize(200, 60);
    showWindow();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().enabled);
    EXPECT_EQ(chip->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(inner->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(chip->toolTip().toStdString(), "Run ls -la");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name).toStdString(), "ls -la");
    // Assistive technology can press it.
    int taps = 0;
    chip->setOnTap([&] { ++taps; });
    // The accessibility press action runs the chip's onTap, as a click would.
    QAccessibleActionInterface* action = QAccessible::queryAccessibleInterface(chip)->actionInterface();
    ASSERT_TRUE(action);
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 1);
}

// A primary face is filled in the focus colour: the ring keeps a line of the page's colour
// between itself and the face, or it could not be seen, in both themes.
