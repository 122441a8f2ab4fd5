#pragma once
// The six terminal colour schemes, and the view theme made from a palette.
#include "design/halvo_colors.h"
#include "design/terminal_palette.h"
#include "design/terminal_theme.h"

#include <QString>

#include <array>

namespace halvo {

enum class TerminalScheme { halvo, solarizedDark, solarizedLight, nord, gruvboxDark, tomorrowNight };

namespace TerminalSchemes {
inline constexpr std::array<TerminalScheme, 6> kAll = {
    TerminalScheme::halvo, TerminalScheme::solarizedDark, TerminalScheme::solarizedLight,
    TerminalScheme::nord,  TerminalScheme::gruvboxDark,   TerminalScheme::tomorrowNight};
QString wireName(TerminalScheme scheme);
QString label(TerminalScheme scheme);
// The scheme stored under `wire` (exact, case-sensitive); `halvo` for anything else.
TerminalScheme fromWire(const QString& wire);
}  // namespace TerminalSchemes

// `halvo` follows the application's current palette; the others are fixed.
TerminalPalette terminalPaletteFor(TerminalScheme scheme, const HalvoColors& colors);
// Search hits always take the application's colours, whatever the scheme.
TerminalTheme xtermThemeFrom(const TerminalPalette& palette, const HalvoColors& colors);

}  // namespace halvo
