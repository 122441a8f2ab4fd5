#include "features/failed_save_focus.h"

#include <QScrollArea>
#include <QTimer>

namespace halvo {

namespace {

QScrollArea* scrollerOf(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w); scroll && scroll->widget()) return scroll;
    return nullptr;
}

// Whether the whole of `widget` shows in the viewport of its scroll area, if it has one.
bool inView(QWidget* widget) {
    if (!widget->isVisible()) return false;
    QScrollArea* scroll = scrollerOf(widget);
    if (!scroll) return true;
    const QRect shown = scroll->viewport()->rect();
    const QRect at(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    return shown.contains(at);
}

}  // namespace

void FailedSaveFocus::follow(QWidget* form, QWidget* banner, bool busy, bool failed) {
    if (busy && !_busy) {
        // The window's own focus widget: it is kept while another window is active.
        QWidget* focused = form->window()->focusWidget();
        _before = focused && form->isAncestorOf(focused) ? focused : nullptr;
    }
    const bool ended = _busy && !busy;
    _busy = busy;
    if (!ended || !failed) return;
    // Once the banner has its height and the fields are enabled again.
    QPointer<QWidget> keep(form);
    QPointer<QWidget> shown(banner);
    QPointer<QWidget> before = _before;
    QTimer::singleShot(0, form, [keep, shown, before] {
        if (!keep || !shown || !shown->isVisible()) return;
        if (QScrollArea* scroll = scrollerOf(shown)) scroll->ensureWidgetVisible(shown, 0, 0);
        if (before && before->isEnabled() && inView(before))
            before->setFocus(Qt::OtherFocusReason);
        else
            shown->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace halvo
