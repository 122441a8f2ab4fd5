#pragma once
// The four tones of banners, badges and snack bars, with their colours and icons.
#include "design/halvo_colors.h"
#include "design/icons.h"

namespace halvo {

enum class HTone { info, success, warning, danger };

struct ToneColors {
    QColor fill;
    QColor text;  // text and icons
};

ToneColors toneColors(HTone tone, const HalvoColors& colors);
// The banner's icon for the tone.
Icon toneIcon(HTone tone);

}  // namespace halvo
