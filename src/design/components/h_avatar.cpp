/*
 * Paints a fixed square tile, rounded, with a sunken fill and a one-pixel border. It either draws
 * its icon at half the side, or reparents a caller's widget, re-centres it on each resize and
 * draws no icon.
 */
#include "design/components/h_avatar.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QPainter>

namespace halvo {

HAvatar::HAvatar(Icon icon, int size, QWidget* parent) : QWidget(parent), _icon(icon), _size(size) {
    setFixedSize(size, size);
}

HAvatar::HAvatar(QWidget* child, int size, QWidget* parent) : QWidget(parent), _child(child), _size(size) {
    setFixedSize(size, size);
    if (_child) _child->setParent(this);
}

void HAvatar::resizeEvent(QResizeEvent*) {
    if (!_child) return;
    // The child keeps its size hint, capped at the tile: a 24-pixel hint in a 40-pixel tile lands
    // at (8, 8).
    const QSize s = _child->sizeHint().boundedTo(size());
    _child->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void HAvatar::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surfaceSunken);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radii::control, Radii::control);
    if (!_child) Icons::paint(p, rect(), _icon, _size / 2, c.textSecondary);
}

}  // namespace halvo
