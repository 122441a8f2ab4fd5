/*
 * Keeps every terminal scheme in one constexpr table indexed by the enum value. Each row holds its
 * stored name, its displayed label, and either fixed colours or a flag to follow the application.
 * A compile-time check ties the table to TerminalSchemes::kAll, so the lookups can index it
 * directly. paletteOf turns a row's raw values into a TerminalPalette, and xtermThemeFrom adds the
 * application's search-hit colours to build what the terminal view draws with.
 */
#include "design/terminal_scheme.h"

#include <iterator>

namespace halvo {

namespace {

// The colours of a fixed scheme: background, foreground, cursor, selection (with its alpha),
// then ANSI 0 to 15.
struct FixedColors {
    QRgb background, foreground, cursor, selection;
    // Applies to selection alone; the other colours are plain RGB values.
    int selectionAlpha;
    std::array<QRgb, 16> ansi;
};

struct SchemeRow {
    TerminalScheme scheme;
    // The stored name, matched exactly by fromWire.
    const char* wire;
    const char* label;
    // No colours of its own: the application's current palette.
    bool followsApp;
    // Left zeroed in the halvo row and never read there, because followsApp wins in
    // terminalPaletteFor.
    FixedColors colors;
};

// Every scheme, in the order of the enum: every lookup below reads this table.
constexpr SchemeRow kSchemes[] = {
    {TerminalScheme::halvo, "halvo", "Halvo (matches the app)", true, {}},
    {TerminalScheme::solarizedDark,
     "solarized_dark",
     "Solarized Dark",
     false,
     {0x002B36,
      0x839496,
      0x93A1A1,
      0x586E75,
      0x66,
      {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x586E75, 0xCB4B16,
       0x93A1A1, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3}}},
    {TerminalScheme::solarizedLight,
     "solarized_light",
     "Solarized Light",
     false,
     {0xFDF6E3,
      0x586E75,
      0x586E75,
      0x93A1A1,
      0x4D,
      {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x002B36, 0xCB4B16,
       0x586E75, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3}}},
    {TerminalScheme::nord,
     "nord",
     "Nord",
     false,
     {0x2E3440,
      0xD8DEE9,
      0xD8DEE9,
      0x4C566A,
      0x66,
      {0x3B4252, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x88C0D0, 0xE5E9F0, 0x4C566A, 0xBF616A,
       0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x8FBCBB, 0xECEFF4}}},
    {TerminalScheme::gruvboxDark,
     "gruvbox_dark",
     "Gruvbox Dark",
     false,
     {0x282828,
      0xEBDBB2,
      0xEBDBB2,
      0x665C54,
      0x66,
      {0x282828, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0xA89984, 0x928374, 0xFB4934,
       0xB8BB26, 0xFABD2F, 0x83A598, 0xD3869B, 0x8EC07C, 0xEBDBB2}}},
    {TerminalScheme::tomorrowNight,
     "tomorrow_night",
     "Tomorrow Night",
     false,
     {0x1D1F21,
      0xC5C8C6,
      0xC5C8C6,
      0x373B41,
      0x66,
      {0x1D1F21, 0xCC6666, 0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xC5C8C6, 0x969896, 0xCC6666,
       0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xFFFFFF}}},
};

// A scheme added to the enum without its row, or a row out of place, does not compile.
constexpr bool rowsMatchTheEnum() {
    // Both the count and each position are checked, and the enum value must equal its index. rowOf
    // relies on that to index the table without searching.
    if (std::size(kSchemes) != TerminalSchemes::kAll.size()) return false;
    for (size_t i = 0; i < std::size(kSchemes); ++i)
        if (kSchemes[i].scheme != TerminalSchemes::kAll[i] || size_t(kSchemes[i].scheme) != i) return false;
    return true;
}
static_assert(rowsMatchTheEnum(), "one row per TerminalScheme, in the order of the enum");

const SchemeRow& rowOf(TerminalScheme scheme) {
    return kSchemes[size_t(scheme)];
}

// Field order follows TerminalPalette: the four roles, then ansi[0] to ansi[15] as black through
// brightWhite.
TerminalPalette paletteOf(const FixedColors& c) {
    const auto& a = c.ansi;
    return TerminalPalette{
        rgb(c.background), rgb(c.foreground), rgb(c.cursor), rgba(c.selection, c.selectionAlpha),
        rgb(a[0]),         rgb(a[1]),         rgb(a[2]),     rgb(a[3]),
        rgb(a[4]),         rgb(a[5]),         rgb(a[6]),     rgb(a[7]),
        rgb(a[8]),         rgb(a[9]),         rgb(a[10]),    rgb(a[11]),
        rgb(a[12]),        rgb(a[13]),        rgb(a[14]),    rgb(a[15])};
}

}  // namespace

QString TerminalSchemes::wireName(TerminalScheme scheme) {
    return QString::fromLatin1(rowOf(scheme).wire);
}
QString TerminalSchemes::label(TerminalScheme scheme) {
    return QString::fromUtf8(rowOf(scheme).label);
}

// A linear search over the six rows. An empty, misspelt or differently cased name gives halvo.
TerminalScheme TerminalSchemes::fromWire(const QString& wire) {
    for (const SchemeRow& row : kSchemes)
        if (wire == QLatin1String(row.wire)) return row.scheme;
    return TerminalScheme::halvo;
}

TerminalPalette terminalPaletteFor(TerminalScheme scheme, const HalvoColors& colors) {
    const SchemeRow& row = rowOf(scheme);
    // The halvo row ignores its own colours and returns the terminal palette carried by the
    // current HalvoColors.
    return row.followsApp ? colors.terminal : paletteOf(row.colors);
}

TerminalTheme xtermThemeFrom(const TerminalPalette& palette, const HalvoColors& colors) {
    TerminalTheme t;
    t.cursor = palette.cursor;
    t.selection = palette.selection;
    t.foreground = palette.foreground;
    t.background = palette.background;
    // Indices 0 to 15 map through TerminalPalette::ansi, in the same order as the palette's
    // fields.
    for (int i = 0; i < 16; ++i) t.ansi[size_t(i)] = palette.ansi(i);
    // Search hits take the application's warning and accent tones whatever the scheme, so they
    // look alike in every terminal.
    t.searchHitBackground = colors.warningSoft;
    t.searchHitBackgroundCurrent = colors.accentSoft;
    t.searchHitForeground = colors.text;
    return t;
}

}  // namespace halvo
