#include "design/terminal_scheme.h"

namespace halvo {

namespace {

struct SchemeInfo {
    const char* wire;
    const char* label;
};
constexpr SchemeInfo kInfo[] = {
    {"halvo", "Halvo (matches the app)"},   {"solarized_dark", "Solarized Dark"},
    {"solarized_light", "Solarized Light"}, {"nord", "Nord"},
    {"gruvbox_dark", "Gruvbox Dark"},       {"tomorrow_night", "Tomorrow Night"},
};

// background, foreground, cursor, selection (with its alpha), then ANSI 0 to 15.
TerminalPalette palette(QRgb bg, QRgb fg, QRgb cursor, QRgb selection, int selectionAlpha,
                        std::array<QRgb, 16> a) {
    return TerminalPalette{rgb(bg),    rgb(fg),    rgb(cursor), rgba(selection, selectionAlpha),
                           rgb(a[0]),  rgb(a[1]),  rgb(a[2]),   rgb(a[3]),
                           rgb(a[4]),  rgb(a[5]),  rgb(a[6]),   rgb(a[7]),
                           rgb(a[8]),  rgb(a[9]),  rgb(a[10]),  rgb(a[11]),
                           rgb(a[12]), rgb(a[13]), rgb(a[14]),  rgb(a[15])};
}

const TerminalPalette& fixedPalette(TerminalScheme scheme) {
    static const TerminalPalette solarizedDark =
        palette(0x002B36, 0x839496, 0x93A1A1, 0x586E75, 0x66,
                {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x586E75,
                 0xCB4B16, 0x93A1A1, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3});
    static const TerminalPalette solarizedLight =
        palette(0xFDF6E3, 0x586E75, 0x586E75, 0x93A1A1, 0x4D,
                {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x002B36,
                 0xCB4B16, 0x586E75, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3});
    static const TerminalPalette nord =
        palette(0x2E3440, 0xD8DEE9, 0xD8DEE9, 0x4C566A, 0x66,
                {0x3B4252, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x88C0D0, 0xE5E9F0, 0x4C566A,
                 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x8FBCBB, 0xECEFF4});
    static const TerminalPalette gruvboxDark =
        palette(0x282828, 0xEBDBB2, 0xEBDBB2, 0x665C54, 0x66,
                {0x282828, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0xA89984, 0x928374,
                 0xFB4934, 0xB8BB26, 0xFABD2F, 0x83A598, 0xD3869B, 0x8EC07C, 0xEBDBB2});
    static const TerminalPalette tomorrowNight =
        palette(0x1D1F21, 0xC5C8C6, 0xC5C8C6, 0x373B41, 0x66,
                {0x1D1F21, 0xCC6666, 0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xC5C8C6, 0x969896,
                 0xCC6666, 0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xFFFFFF});
    switch (scheme) {
        case TerminalScheme::solarizedDark:
            return solarizedDark;
        case TerminalScheme::solarizedLight:
            return solarizedLight;
        case TerminalScheme::nord:
            return nord;
        case TerminalScheme::gruvboxDark:
            return gruvboxDark;
        default:
            return tomorrowNight;
    }
}

}  // namespace

QString TerminalSchemes::wireName(TerminalScheme scheme) {
    return QString::fromLatin1(kInfo[int(scheme)].wire);
}
QString TerminalSchemes::label(TerminalScheme scheme) {
    return QString::fromUtf8(kInfo[int(scheme)].label);
}

TerminalScheme TerminalSchemes::fromWire(const QString& wire) {
    for (TerminalScheme s : kAll)
        if (wire == QLatin1String(kInfo[int(s)].wire)) return s;
    return TerminalScheme::halvo;
}

TerminalPalette terminalPaletteFor(TerminalScheme scheme, const HalvoColors& colors) {
    return scheme == TerminalScheme::halvo ? colors.terminal : fixedPalette(scheme);
}

TerminalTheme xtermThemeFrom(const TerminalPalette& palette, const HalvoColors& colors) {
    TerminalTheme t;
    t.cursor = palette.cursor;
    t.selection = palette.selection;
    t.foreground = palette.foreground;
    t.background = palette.background;
    for (int i = 0; i < 16; ++i) t.ansi[size_t(i)] = palette.ansi(i);
    t.searchHitBackground = colors.warningSoft;
    t.searchHitBackgroundCurrent = colors.accentSoft;
    t.searchHitForeground = colors.text;
    return t;
}

}  // namespace halvo
