/*
 * Draws a three-quarter arc in a theme colour role, turned by a one-second looping animation that
 * runs only while the widget is shown and not at all when animations are disabled; each animation
 * step repaints it.
 */
#include "features/common/busy_spinner.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QPainter>
#include <QVariantAnimation>

namespace halvo {

BusySpinner::BusySpinner(int size, QColor HalvoColors::*role, QWidget* parent)
    : QWidget(parent), _size(size), _role(role), _turn(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(1000);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BusySpinner::setColorRole(QColor HalvoColors::*role) {
    _role = role;
    update();
}

void BusySpinner::showEvent(QShowEvent*) {
    if (!Motion::animationsDisabled()) _turn->start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    _turn->stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(HalvoTheme::colors(this).*_role, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const double angle = _turn->currentValue().toDouble();
    // Qt angles are sixteenths of a degree, counter-clockwise from three o'clock: at angle 0 the
    // arc starts at twelve o'clock and sweeps 270 degrees clockwise, and a growing angle moves
    // that start clockwise.
    p.drawArc(box, int((90 - angle) * 16), int(-270 * 16));
}

}  // namespace halvo
