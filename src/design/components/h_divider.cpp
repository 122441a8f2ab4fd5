/*
 * A one-pixel-high rule that stretches to whatever width its layout offers and fills itself with
 * the theme's border colour on each paint.
 */
#include "design/components/h_divider.h"

#include "design/halvo_theme.h"

#include <QPainter>

namespace halvo {

HDivider::HDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HDivider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).border);
}

}  // namespace halvo
