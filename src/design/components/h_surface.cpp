/*
 * Paints a rounded panel in the theme's raised surface colour with a one-pixel border. The panel
 * is inset by margin(), which is eight pixels when elevated and zero otherwise, so a hand-drawn
 * shadow fits in the ring around it. Presses on the panel are accepted, so they end here rather
 * than reaching what lies beneath.
 */
#include "design/components/h_surface.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QMouseEvent>
#include <QPainter>

namespace halvo {

HSurface::HSurface(int radius, bool elevated, QWidget* parent)
    : QWidget(parent), _radius(radius), _elevated(elevated) {
    setAttribute(Qt::WA_NoMousePropagation);
}

QRect HSurface::surfaceRect() const {
    const int m = margin();
    return rect().adjusted(m, m, -m, -m);
}

void HSurface::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the antialiased outline
    // stays sharp.
    const QRectF box = QRectF(surfaceRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_elevated) {
        // Each shadow as rings of falling alpha: close enough to a blur at these sizes.
        for (const Shadow& s : Elevation::level2(c.shadow)) {
            const int steps = std::max(1, int(s.blur));
            for (int i = steps; i >= 1; --i) {
                const double grow = s.spread + i * 0.5;
                QColor color = s.color;
                // With a blur of 4, steps is 4. The outermost ring (i 4) gets an eighth of the
                // shadow's alpha and the innermost (i 1) gets half. The rings overlap, so the
                // alpha builds up towards the panel.
                color.setAlphaF(float(s.color.alphaF() * (1.0 - double(i - 1) / steps) / steps * 2));
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawRoundedRect(box.translated(s.offset).adjusted(-grow, -grow, grow, grow), _radius + grow,
                                  _radius + grow);
            }
        }
    }
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surfaceRaised);
    p.drawRoundedRect(box, _radius, _radius);
}

void HSurface::mousePressEvent(QMouseEvent* event) {
    event->accept();  // a press on the surface is not a press on the barrier
}

}  // namespace halvo
