/*
 * Maps each of the four tones to a soft fill and matching text colour from the given palette, and
 * to the icon shown in banners.
 */
#include "design/components/h_tone.h"

namespace halvo {

ToneColors toneColors(HTone tone, const HalvoColors& c) {
    switch (tone) {
        case HTone::info:
            return {c.accentSoft, c.onAccentSoft};
        case HTone::success:
            return {c.successSoft, c.onSuccessSoft};
        case HTone::warning:
            return {c.warningSoft, c.onWarningSoft};
        case HTone::danger:
            return {c.dangerSoft, c.onDangerSoft};
    }
    // Reached only for a value outside the four enumerators, such as a cast integer; it falls back
    // to the info look.
    return {c.accentSoft, c.onAccentSoft};
}

Icon toneIcon(HTone tone) {
    switch (tone) {
        case HTone::info:
            return Icons::infoOutline;
        case HTone::success:
            return Icons::checkCircleOutline;
        case HTone::warning:
            return Icons::warningAmber;
        case HTone::danger:
            return Icons::errorOutline;
    }
    // Same fallback as the colours: an out-of-range tone gets the info icon.
    return Icons::infoOutline;
}

}  // namespace halvo
