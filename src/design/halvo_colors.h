#pragma once
// The colour roles of the design system, with the dark and the light palette.
#include "design/terminal_palette.h"

#include <QColor>

namespace halvo {

// Colour literals for the palette tables: 0xRRGGBB, with an optional alpha.
inline QColor rgb(QRgb v) {
    return QColor::fromRgb(v);
}
inline QColor rgba(QRgb v, int alpha) {
    QColor c = QColor::fromRgb(v);
    c.setAlpha(alpha);
    return c;
}

struct HalvoColors {
    QColor background, surface, surfaceRaised, surfaceSunken;
    QColor text, textSecondary, textMuted, textDisabled, onAccent;
    QColor border, borderStrong;
    QColor accent, accentStrong, accentSoft, onAccentSoft, focus;
    QColor danger, dangerSoft, onDangerSoft;
    QColor warning, warningSoft, onWarningSoft;
    QColor success, successSoft, onSuccessSoft;
    QColor shadow;
    TerminalPalette terminal;

    static const HalvoColors& dark();
    static const HalvoColors& light();

    // While the theme changes the roles do not blend: they switch halfway.
    static const HalvoColors& lerp(const HalvoColors& from, const HalvoColors* to, double t) {
        return t < 0.5 || !to ? from : *to;
    }
    friend bool operator==(const HalvoColors&, const HalvoColors&) = default;
};

}  // namespace halvo
