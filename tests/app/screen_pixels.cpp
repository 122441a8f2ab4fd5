/*
 * Measures screenshot pixels: luminance feeds contrast, which inkContrast takes the maximum of
 * over a box, while pixelsIn counts exact colour matches and accentIn uses it with both themes'
 * accent colours.
 */
#include "screen_pixels.h"

#include "design/halvo_colors.h"

#include <algorithm>
#include <cmath>

namespace halvo::test {

namespace {

double luminance(const QColor& c) {
    // Each channel is linearised from its gamma-encoded 0–1 value before the weighted sum.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double inkContrast(const QImage& image, const QRect& box, const QColor& background) {
    // Starting at 1 makes a box that misses the image entirely report "all background".
    double best = 1.0;
    const QRect inside = box.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// Each matching listed colour adds one, so a colour listed twice counts its pixels twice.
int pixelsIn(const QImage& image, const QRect& area, std::initializer_list<QColor> colors) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            for (const QColor& color : colors)
                if (image.pixel(x, y) == color.rgb()) ++count;
    return count;
}

int accentIn(const QImage& image, const QRect& area) {
    return pixelsIn(image, area, {HalvoColors::light().accent, HalvoColors::dark().accent});
}

}  // namespace halvo::test
