/*
 * A proxy over Fusion that replaces scroll-bar geometry and painting and two hints, passing
 * everything else to Fusion. subControlRect lays a scroll bar out with no arrow buttons, and
 * drawComplexControl paints only the thumb from that same layout, so clicks and painting agree.
 * Colours come from the palette reference given at construction, which must outlive the style.
 */
#include "design/halvo_style.h"

#include "design/tokens.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace halvo {

HalvoStyle::HalvoStyle(const HalvoColors& colors)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), _colors(colors) {}

int HalvoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarThickness;
        case PM_ScrollBarSliderMin:
            // The shortest thumb; the slider-length clamp below uses it so long documents still
            // leave a grabbable thumb.
            return 24;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int HalvoStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return kToolTipDelayMs;
        case SH_ScrollBar_LeftClickAbsolutePosition:
            // A left click on the track moves the thumb to that point instead of paging.
            return 1;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect HalvoStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrow buttons: the groove is the whole bar.
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // Zero or negative range means nothing to scroll: the thumb fills the bar.
    const int range = bar->maximum - bar->minimum;
    // The thumb's share of the bar is the page's share of the content. Example: length 200, range
    // 800, pageStep 200 gives 200 × 200 / 1000 = 40, inside the 24 to 200 clamp. The product is
    // taken in 64 bits so large ranges do not overflow.
    const int sliderLength = range <= 0
                                 ? length
                                 : std::clamp(int(qint64(length) * bar->pageStep / (range + bar->pageStep)),
                                              pixelMetric(PM_ScrollBarSliderMin), length);
    // The thumb's start is spread over the free track, length minus thumb, so at maximum it ends
    // flush with the bar's end.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                              length - sliderLength, bar->upsideDown);
    switch (sub) {
        case SC_ScrollBarSlider:
            return horizontal ? QRect(r.x() + start, r.y(), sliderLength, r.height())
                              : QRect(r.x(), r.y() + start, r.width(), sliderLength);
        case SC_ScrollBarGroove:
            return r;
        // The track before the thumb; a click here pages back.
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(r.x(), r.y(), start, r.height())
                              : QRect(r.x(), r.y(), r.width(), start);
        // The track after the thumb up to the bar's end.
        case SC_ScrollBarAddPage:
            return horizontal
                       ? QRect(r.x() + start + sliderLength, r.y(), length - start - sliderLength, r.height())
                       : QRect(r.x(), r.y() + start + sliderLength, r.width(), length - start - sliderLength);
        default:
            // No other parts exist, so arrows and others get an empty rect.
            return {};
    }
}

void HalvoStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::drawComplexControl(control, option, painter, widget);
    // A bar with nothing to scroll paints nothing, not even a track.
    if (bar->maximum <= bar->minimum) return;
    const QRectF thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(_colors.textMuted, 0.5));
    // The radius is capped at half the thumb's narrower side, so a thin 8 px thumb gets fully
    // rounded ends.
    const double radius = std::min({double(Radii::control), thumb.width() / 2, thumb.height() / 2});
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

}  // namespace halvo
