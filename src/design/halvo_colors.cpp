/*
 * Holds the two fixed palettes and indexed access to the terminal's sixteen ANSI colours. Each
 * palette is a function-local static built on first call, so the returned reference stays valid
 * for the whole program and may be kept, as the style keeps a reference and the theme keeps a
 * pointer.
 */
#include "design/halvo_colors.h"

namespace halvo {

// Indices 0 to 7 are the normal colours and 8 to 15 their bright forms; for example 9 gives
// brightRed. Any index outside 0 to 15 returns an invalid QColor.
QColor TerminalPalette::ansi(int i) const {
    // The table holds pointers to members, so only the chosen colour is copied out.
    const QColor* colors[16] = {&black,       &red,           &green,       &yellow,
                                &blue,        &magenta,       &cyan,        &white,
                                &brightBlack, &brightRed,     &brightGreen, &brightYellow,
                                &brightBlue,  &brightMagenta, &brightCyan,  &brightWhite};
    return i >= 0 && i < 16 ? *colors[i] : QColor();
}

const HalvoColors& HalvoColors::dark() {
    // The values are positional: they fill HalvoColors' members in declaration order, background
    // first and terminal last, and the TerminalPalette values follow that type's member order.
    // Adding or reordering a role in the struct without doing the same here shifts every later
    // colour onto the wrong role.
    static const HalvoColors c{
        rgb(0x121212),
        rgb(0x1C1C1E),
        rgb(0x252528),
        rgb(0x0D0D0D),
        rgb(0xE5E7EB),
        rgb(0xCED4DA),
        rgb(0xADB5BD),
        rgb(0x868E96),
        rgb(0x121212),
        rgb(0x2E2E32),
        rgb(0x6B6B74),
        rgb(0x4DBFAE),
        rgb(0x99D3C8),
        rgb(0x12302C),
        rgb(0x4DBFAE),
        rgb(0x4DBFAE),
        rgb(0xF87171),
        rgb(0x3F1D1D),
        rgb(0xF87171),
        rgb(0xFBBF24),
        rgb(0x3D2F0F),
        rgb(0xFBBF24),
        rgb(0x4ADE80),
        rgb(0x143024),
        rgb(0x4ADE80),
        rgb(0x000000),
        TerminalPalette{rgb(0x0D0D0D), rgb(0xE5E7EB), rgb(0x4DBFAE), rgba(0x4DBFAE, 0x4D), rgb(0x45464F),
                        rgb(0xE06C68), rgb(0x8FBF7A), rgb(0xD4B06A), rgb(0x7AA6D4),        rgb(0xBB8FC4),
                        rgb(0x6FBFB4), rgb(0xC8C9CD), rgb(0x80808A), rgb(0xF08C88),        rgb(0xA8D194),
                        rgb(0xE3C583), rgb(0x96BDE4), rgb(0xCFA6D6), rgb(0x8ED3C8),        rgb(0xE5E7EB)},
    };
    // A reference to the static, valid after this call returns.
    return c;
}

const HalvoColors& HalvoColors::light() {
    // Same positional order and count as the dark palette; the two lists must change together.
    static const HalvoColors c{
        rgb(0xF8F9FA),
        rgb(0xFFFFFF),
        rgb(0xFFFFFF),
        rgb(0xF1F3F5),
        rgb(0x212529),
        rgb(0x495057),
        rgb(0x666D75),
        rgb(0xADB5BD),
        rgb(0xFFFFFF),
        rgb(0xDEE2E6),
        rgb(0x868E96),
        rgb(0x0D7368),
        rgb(0x0A5A51),
        rgb(0xCCE9E3),
        rgb(0x0A5A51),
        rgb(0x0D7368),
        rgb(0xDC2626),
        rgb(0xFEE2E2),
        rgb(0xB91C1C),
        rgb(0xB45309),
        rgb(0xFEF3C7),
        rgb(0xB45309),
        rgb(0x15803D),
        rgb(0xDCFCE7),
        rgb(0x15803D),
        rgb(0x5A6272),
        TerminalPalette{rgb(0xFFFFFF), rgb(0x2B2B30), rgb(0x0D7368), rgba(0x0D7368, 0x33), rgb(0x2B2B30),
                        rgb(0xB3261E), rgb(0x3D6B2A), rgb(0x7A5A10), rgb(0x1F4F8F),        rgb(0x7B3A86),
                        rgb(0x0F5F57), rgb(0x5C5F66), rgb(0x44474E), rgb(0x8F1D17),        rgb(0x2F5420),
                        rgb(0x5F4608), rgb(0x173D6F), rgb(0x5F2C68), rgb(0x0B4A44),        rgb(0x3A3D43)},
    };
    return c;
}

}  // namespace halvo
