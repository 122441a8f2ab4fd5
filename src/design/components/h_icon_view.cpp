/*
 * Draws one icon glyph in a fixed square of the given size and hides it from assistive technology;
 * its colour is an explicit override, or else the theme colour the role member points at.
 */
#include "design/components/h_icon_view.h"

#include "design/components/accessible_role.h"
#include "design/halvo_theme.h"

#include <QPainter>

namespace halvo {

HIconView::HIconView(Icon icon, int size, ColorRole color, QWidget* parent)
    : QWidget(parent), _icon(icon), _size(size), _role(color) {
    setFixedSize(size, size);
    hideFromAccessibility(this, true);
}

void HIconView::setIcon(Icon icon) {
    _icon = icon;
    update();
}

void HIconView::setColor(const QColor& color) {
    _color = color;
    update();
}

QColor HIconView::color() const {
    // A default-constructed colour is invalid, so until setColor is called the glyph reads the
    // theme at paint time and follows theme changes.
    return _color.isValid() ? _color : HalvoTheme::colors(this).*_role;
}

void HIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    Icons::paint(p, rect(), _icon, _size, color());
}

}  // namespace halvo
