/*
 * Wraps one child in a box at least kMinSide on each side and keeps the child centred at its
 * preferred size. The box's hints are the child's hints, bounded by the child's own limits and
 * raised to the minimum side. Mouse presses, moves and releases are passed on to the child, with
 * taps in the margin moved onto its edge.
 */
#include "design/components/h_target.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace halvo {

HTarget::HTarget(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    child->setParent(this);
}

namespace {
// The size the child asks for, within its own limits (a fixed size counts).
QSize faceSizeOf(const QWidget* child, bool minimal) {
    QSize s = minimal ? child->minimumSizeHint() : child->sizeHint();
    // An invalid hint falls back to the child's current size.
    if (!s.isValid()) s = child->size();
    return s.expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
}
}  // namespace

QSize HTarget::boxFor(const QSize& face) {
    // A 24 by 24 face gets a 44 by 44 box; a 100 by 20 face gets 100 by 44.
    return {std::max(kMinSide, face.width()), std::max(kMinSide, face.height())};
}

QRect HTarget::centred(const QRect& box, const QSize& face) {
    return {box.x() + (box.width() - face.width()) / 2, box.y() + (box.height() - face.height()) / 2,
            face.width(), face.height()};
}

QSize HTarget::sizeHint() const {
    return boxFor(_child ? faceSizeOf(_child, false) : QSize());
}

QSize HTarget::minimumSizeHint() const {
    return boxFor(_child ? faceSizeOf(_child, true) : QSize());
}

bool HTarget::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // A layout request means the child's hints changed. A same-size resize event re-runs the
        // centring even though the box keeps its size.
        QResizeEvent resize(size(), size());
        resizeEvent(&resize);
    }
    return QWidget::event(event);
}

void HTarget::resizeEvent(QResizeEvent* event) {
    if (_child) {
        const QSize face = faceSizeOf(_child, false).boundedTo(size());
        _child->setGeometry(centred(rect(), face));
    }
    QWidget::resizeEvent(event);
}

void HTarget::forward(QMouseEvent* event) {
    if (!_child || !_child->isEnabled()) {
        event->ignore();
        return;
    }
    // A tap in the margin lands on the nearest point of the child; a release
    // outside the box stays outside, so the child cancels it.
    QPointF pos = event->position();
    if (rect().contains(pos.toPoint())) {
        // Trimming one pixel keeps clamped points on the child's last row and column, inside its
        // rect.
        const QRectF inner = QRectF(_child->geometry()).adjusted(0, 0, -1, -1);
        pos = {std::clamp(pos.x(), inner.left(), inner.right()),
               std::clamp(pos.y(), inner.top(), inner.bottom())};
    }
    const QPointF local = pos - QPointF(_child->pos());
    QMouseEvent copy(event->type(), local, _child->mapToGlobal(local), event->button(), event->buttons(),
                     event->modifiers());
    QCoreApplication::sendEvent(_child, &copy);
    event->setAccepted(copy.isAccepted());
}

void HTarget::mousePressEvent(QMouseEvent* event) {
    forward(event);
}

void HTarget::mouseMoveEvent(QMouseEvent* event) {
    forward(event);
}

void HTarget::mouseReleaseEvent(QMouseEvent* event) {
    forward(event);
}

}  // namespace halvo
