/*
 * Checks the design layer's fixed values against exact expectations: terminal scheme names and
 * labels, the colours each terminal scheme lists, how a terminal palette becomes an xterm theme,
 * theme lookup through a widget tree, the compact-width breakpoint, motion durations, colour
 * interpolation, elevation shadows, and what applying a theme does to the application's palette
 * and fonts. Tests that change the QApplication restore its style sheet, palette and font before
 * returning, so later tests start from the same state. The motion check turns animations off again
 * on exit, the state the test main sets.
 */
#include "design/halvo_colors.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

using namespace halvo;

// Matching is exact and case-sensitive: "Nord", the empty string and an unknown name all fall back
// to halvo rather than failing.
TEST(TerminalScheme, WireNamesAreExactAndFallBackToHalvo) {
    const struct {
        const char* wire;
        TerminalScheme scheme;
    } cases[] = {{"nord", TerminalScheme::nord},
                 {"Nord", TerminalScheme::halvo},
                 {"", TerminalScheme::halvo},
                 {"monokai", TerminalScheme::halvo},
                 {"solarized_dark", TerminalScheme::solarizedDark},
                 {"tomorrow_night", TerminalScheme::tomorrowNight}};
    for (const auto& c : cases)
        EXPECT_EQ(TerminalSchemes::fromWire(QString::fromLatin1(c.wire)), c.scheme) << c.wire;
    // Every scheme in kAll must survive a round trip through wireName and fromWire, so no two
    // schemes can share a name.
    for (TerminalScheme s : TerminalSchemes::kAll)
        EXPECT_EQ(TerminalSchemes::fromWire(TerminalSchemes::wireName(s)), s);
    EXPECT_EQ(TerminalSchemes::label(TerminalScheme::halvo), "Halvo (matches the app)");
    EXPECT_EQ(TerminalSchemes::label(TerminalScheme::gruvboxDark), "Gruvbox Dark");
}

// Each expectation is a literal colour, so a scheme that derived or reordered its entries would
// fail here.
TEST(TerminalScheme, PalettesAreUsedExactlyAsListed) {
    const HalvoColors& dark = HalvoColors::dark();
    const HalvoColors& light = HalvoColors::light();
    // halvo follows the application's brightness; the others do not move.
    EXPECT_EQ(terminalPaletteFor(TerminalScheme::halvo, dark).background, QColor(0x0D, 0x0D, 0x0D));
    EXPECT_EQ(terminalPaletteFor(TerminalScheme::halvo, light).background, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(terminalPaletteFor(TerminalScheme::nord, dark).background, QColor(0x2E, 0x34, 0x40));
    EXPECT_EQ(terminalPaletteFor(TerminalScheme::nord, light).background, QColor(0x2E, 0x34, 0x40));
    // Each fixed scheme shows its own colours, none another's.
    const struct {
        TerminalScheme scheme;
        QRgb background, brightBlack;
    } fixed[] = {{TerminalScheme::solarizedDark, 0x002B36, 0x586E75},
                 {TerminalScheme::solarizedLight, 0xFDF6E3, 0x002B36},
                 {TerminalScheme::nord, 0x2E3440, 0x4C566A},
                 {TerminalScheme::gruvboxDark, 0x282828, 0x928374},
                 {TerminalScheme::tomorrowNight, 0x1D1F21, 0x969896}};
    // Every fixed scheme is asked with the dark application colours; a scheme that borrowed from
    // them would show the wrong background or brightBlack.
    for (const auto& f : fixed) {
        const TerminalPalette p = terminalPaletteFor(f.scheme, dark);
        EXPECT_EQ(p.background, QColor(f.background)) << TerminalSchemes::wireName(f.scheme).toStdString();
        EXPECT_EQ(p.brightBlack, QColor(f.brightBlack)) << TerminalSchemes::wireName(f.scheme).toStdString();
    }

    // These pairs are equal in the listed palettes, and the test keeps them equal rather than
    // letting any entry be computed from another.
    const TerminalPalette solarized = terminalPaletteFor(TerminalScheme::solarizedDark, dark);
    EXPECT_EQ(solarized.brightGreen, QColor(0x93, 0xA1, 0xA1));
    EXPECT_EQ(solarized.brightCyan, QColor(0x93, 0xA1, 0xA1));
    const TerminalPalette gruvbox = terminalPaletteFor(TerminalScheme::gruvboxDark, dark);
    EXPECT_EQ(gruvbox.foreground, QColor(0xEB, 0xDB, 0xB2));
    EXPECT_EQ(gruvbox.cursor, gruvbox.foreground);
    EXPECT_EQ(gruvbox.brightWhite, gruvbox.foreground);

    // Selection colours carry their alpha; everything else is opaque.
    EXPECT_EQ(dark.terminal.selection.alpha(), 0x4D);
    EXPECT_EQ(light.terminal.selection.alpha(), 0x33);
    EXPECT_EQ(terminalPaletteFor(TerminalScheme::tomorrowNight, dark).selection,
              QColor(0x37, 0x3B, 0x41, 0x66));
    // Indices 0 to 15 cover all sixteen ANSI entries of every scheme; only the selection entry may
    // carry alpha.
    for (TerminalScheme s : TerminalSchemes::kAll)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(terminalPaletteFor(s, dark).ansi(i).alpha(), 255);
}

TEST(TerminalScheme, SearchHitsTakeTheApplicationColours) {
    const HalvoColors& light = HalvoColors::light();
    // A gruvbox palette paired with the light application colours: the search-hit fields must come
    // from the application, while background and ANSI entries stay gruvbox's.
    const TerminalTheme t = xtermThemeFrom(terminalPaletteFor(TerminalScheme::gruvboxDark, light), light);
    EXPECT_EQ(t.searchHitBackground, QColor(0xFE, 0xF3, 0xC7));
    EXPECT_EQ(t.searchHitBackgroundCurrent, QColor(0xCC, 0xE9, 0xE3));
    EXPECT_EQ(t.searchHitForeground, QColor(0x21, 0x25, 0x29));
    EXPECT_EQ(t.background, QColor(0x28, 0x28, 0x28));
    // Index 1 and index 15 pin both ends of the ANSI ordering.
    EXPECT_EQ(t.ansi[1], QColor(0xCC, 0x24, 0x1D));
    EXPECT_EQ(t.ansi[15], QColor(0xEB, 0xDB, 0xB2));
}

TEST(HalvoTheme, ColoursLayoutAndMotion) {
    QWidget window;
    // No theme anywhere: the dark palette.
    EXPECT_EQ(HalvoTheme::colors(&window), HalvoColors::dark());
    HalvoTheme::attach(&window, &HalvoColors::light());
    QWidget child(&window);
    EXPECT_EQ(HalvoTheme::colors(&child), HalvoColors::light());

    EXPECT_FALSE(HalvoTheme::isCompactWidth(840));
    // The breakpoint is a strict "below 840": 839.5 counts as compact, 840 does not.
    EXPECT_TRUE(HalvoTheme::isCompactWidth(839.5));
    // isCompact on the child reads its window's width, so resizing the parent flips the answer.
    window.resize(839, 600);
    EXPECT_TRUE(HalvoTheme::isCompact(&child));
    window.resize(840, 600);
    EXPECT_FALSE(HalvoTheme::isCompact(&child));

    // With the override on, Motion::of yields zero for control; with it off, 150.
    Motion::overrideAnimationsDisabled(true);
    EXPECT_EQ(Motion::of(&window, Motion::control).count(), 0);
    Motion::overrideAnimationsDisabled(false);
    EXPECT_EQ(Motion::of(&window, Motion::control).count(), 150);
    Motion::overrideAnimationsDisabled(true);  // as the test main leaves it

    // The roles switch halfway through a theme change.
    EXPECT_EQ(HalvoColors::lerp(HalvoColors::dark(), &HalvoColors::light(), 0.49), HalvoColors::dark());
    // lerp swaps the whole role set at t of 0.5 or more, with no blending; a null target keeps the
    // start set.
    EXPECT_EQ(HalvoColors::lerp(HalvoColors::dark(), &HalvoColors::light(), 0.5), HalvoColors::light());
    EXPECT_EQ(HalvoColors::lerp(HalvoColors::dark(), nullptr, 0.9), HalvoColors::dark());

    // The second shadow layer of level 2 is checked for its alpha, its colour and its blur of 6.
    const auto level2 = Elevation::level2(HalvoColors::light().shadow);
    EXPECT_NEAR(level2[1].color.alphaF(), 0.05, 0.005);
    EXPECT_EQ(level2[1].color.rgb(), QColor(0x5A, 0x62, 0x72).rgb());
    EXPECT_EQ(level2[1].blur, 6);
}

TEST(HalvoTheme, AppliesPaletteFontsAndBundledFamilies) {
    // The test needs a running QApplication; the cast is used because apply takes one.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QPalette before = app->palette();
    const QFont fontBefore = app->font();
    HalvoTheme::apply(*app, Brightness::dark);
    // colors(nullptr) reads the application-wide theme that apply has just installed.
    EXPECT_EQ(HalvoTheme::colors(nullptr), HalvoColors::dark());
    EXPECT_EQ(app->palette().color(QPalette::Window), QColor(0x12, 0x12, 0x12));
    const QColor selection = app->palette().color(QPalette::Highlight);
    EXPECT_EQ(selection.rgb(), QColor(0x4D, 0xBF, 0xAE).rgb());
    // The highlight keeps its alpha, so it is compared separately from the rgb.
    EXPECT_NEAR(selection.alphaF(), 0.28, 0.005);
    HalvoTheme::apply(*app, Brightness::light);
    EXPECT_EQ(app->palette().color(QPalette::Highlight).rgb(), QColor(0x0D, 0x73, 0x68).rgb());

    // The fonts come from the bundle, whatever is installed.
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("JetBrains Mono")));
    EXPECT_EQ(QFontInfo(TextStyles::mono.font()).family(), "JetBrains Mono");
    EXPECT_EQ(QFontInfo(TextStyles::title.font()).family(), "Inter");
    EXPECT_EQ(TextStyles::title.font().weight(), 600);
    // height() is a multiple of the font size: at size 14 it gives a line height of 20.
    EXPECT_DOUBLE_EQ(TextStyles::mono.height() * 14, 20);

    // The style sheet is cleared before the palette and font are restored.
    app->setStyleSheet({});
    app->setPalette(before);
    app->setFont(fontBefore);
}
