/*
 * Implements HOverlay as a child of the context's window that covers the window's whole rect and
 * follows its resizes through an event filter. open records the focused widget, sizes the overlay,
 * places the panel, shows and raises it and moves focus in. dismiss emits dismissed and then calls
 * finish, which hides the overlay at once, hands focus back and deletes it later; _closing makes
 * both run only once. Subclasses supply placePanel and may override initialFocus.
 */
#include "design/components/h_overlay.h"

#include "design/tokens.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>

namespace halvo {

HOverlay::HOverlay(QWidget* context, Barrier barrier) : QWidget(context->window()), _barrier(barrier) {
    // Presses on the overlay never reach the window beneath it.
    setAttribute(Qt::WA_NoMousePropagation);
    // Given the keys when nothing inside takes them; a click never takes them from a field.
    setFocusPolicy(Qt::TabFocus);
    setGeometry(parentWidget()->rect());
    // Keeps the overlay matched to the window's size; resizeEvent then places the panel again.
    parentWidget()->installEventFilter(this);
    hide();
}

void HOverlay::setPanel(QWidget* panel) {
    _panel = panel;
    panel->setParent(this);
    panel->setFocusPolicy(Qt::TabFocus);
}

int HOverlay::heightFor(const QLayout* layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

QList<HOverlay*> HOverlay::openIn(const QWidget* window) {
    QList<HOverlay*> open;
    for (QObject* child : window->children())
        if (auto* o = qobject_cast<HOverlay*>(child); o && !o->_closing) open.append(o);
    return open;
}

void HOverlay::open() {
    _focusBefore = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    // The panel is placed before show, so the first frame already has it in position.
    placePanel();
    show();
    raise();
    if (QWidget* target = initialFocus())
        target->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void HOverlay::dismiss() {
    if (_closing) return;
    Q_EMIT dismissed();
    finish();
}

void HOverlay::finish() {
    if (_closing) return;
    _closing = true;
    hide();
    // Focus goes back only if the earlier widget still exists (it is a QPointer) and is visible.
    if (_focusBefore && _focusBefore->isVisible()) _focusBefore->setFocus(Qt::OtherFocusReason);
    // Deleted later rather than at once, so the overlay outlives the handler and the signals that
    // are ending it.
    deleteLater();
}

void HOverlay::paintEvent(QPaintEvent*) {
    if (_barrier != Barrier::dim) return;
    QPainter p(this);
    p.fillRect(rect(), withAlpha(Qt::black, kBarrierAlpha));
}

void HOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Nothing typed in an overlay reaches the window under it.
    event->accept();
}

void HOverlay::mousePressEvent(QMouseEvent* event) {
    // With no panel, any press dismisses; the press is accepted either way.
    if (!_panel || !_panel->geometry().contains(event->position().toPoint())) dismiss();
    event->accept();
}

void HOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePanel();
}

bool HOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

bool HOverlay::focusNextPrevChild(bool next) {
    // Tab cycles through the overlay's own controls only.
    QWidget* current = QApplication::focusWidget();
    // The walk starts at the focused widget, or at the overlay when focus is outside it. The chain
    // is circular, so it wraps around; the first visible, enabled, tab-focusable descendant other
    // than the panel wins. The guard stops it after 1000 steps, and returning true always keeps
    // Tab from leaving.
    if (!current || !isAncestorOf(current)) current = this;
    QWidget* w = current;
    for (int guard = 0; guard < 1000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == current) break;
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && w != _panel) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

}  // namespace halvo
