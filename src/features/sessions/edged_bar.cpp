/*
 * Paints the whole bar in the theme's surface colour, then a one-pixel border line along its top
 * or bottom row.
 */
#include "features/sessions/edged_bar.h"

#include "design/halvo_theme.h"

#include <QPainter>

namespace halvo {

void EdgedBar::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.fillRect(rect(), c.surface);
    p.fillRect(_edge == Qt::TopEdge ? QRect(0, 0, width(), 1) : QRect(0, height() - 1, width(), 1), c.border);
}

}  // namespace halvo
