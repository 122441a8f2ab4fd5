#pragma once
// The small metrics Qt's own style does not take from the palette: thin rounded
// scroll bars, the tooltip delay.
#include "design/halvo_colors.h"

#include <QProxyStyle>

namespace halvo {

class HalvoStyle : public QProxyStyle {
  public:
    static constexpr int kScrollBarThickness = 8;
    static constexpr int kToolTipDelayMs = 500;

    explicit HalvoStyle(const HalvoColors& colors);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

  private:
    const HalvoColors& _colors;
};

}  // namespace halvo
