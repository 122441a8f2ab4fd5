#include "design/components/h_card.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace halvo {

HCard::HCard(QWidget* child, std::optional<QMargins> padding, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), _child(child), _padding(padding), _color(color) {
    _layout = new QVBoxLayout(this);
    _layout->setSpacing(0);
    if (_child) _layout->addWidget(_child);
    _updatePadding();
}

QMargins HCard::padding() const {
    if (_padding) return *_padding;
    const int p = Insets::cardPadding(HalvoTheme::isCompact(this));
    return {p, p, p, p};
}

bool HCard::event(QEvent* event) {
    // The layout class follows the window's width, which reaches the card as a resize.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) _updatePadding();
    return QWidget::event(event);
}

void HCard::_updatePadding() {
    if (_layout->contentsMargins() != padding()) _layout->setContentsMargins(padding());
}

void HCard::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.border, 1));
    p.setBrush(_color.value_or(c.surface));
    p.drawRoundedRect(box, Radii::card, Radii::card);
}

}  // namespace halvo
