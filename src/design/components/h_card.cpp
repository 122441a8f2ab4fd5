/*
 * Paints a rounded box with a one-pixel border in theme roles chosen by HCardLook, and lays one
 * child inside it. The padding is either a fixed margin or the compact or regular card padding,
 * re-checked on each resize and show.
 */
#include "design/components/h_card.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace halvo {

void paintHCard(QWidget* widget, const HCardLook& look) {
    const HalvoColors& c = HalvoTheme::colors(widget);
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel border inside the widget's edge.
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.*look.border, 1));
    p.setBrush(c.*look.fill);
    p.drawRoundedRect(box, look.radius, look.radius);
}

HCard::HCard(QWidget* child, std::optional<QMargins> padding, HCardLook look, QWidget* parent)
    : QWidget(parent), _child(child), _padding(padding), _look(look) {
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
    // Margins are set only when they differ, so a resize that keeps the same padding causes no
    // re-layout.
    if (_layout->contentsMargins() != padding()) _layout->setContentsMargins(padding());
}

void HCard::paintEvent(QPaintEvent*) {
    paintHCard(this, _look);
}

}  // namespace halvo
