/*
 * Keeps one application-wide flag saying whether the latest input came from keys or from a
 * pointer. The first call to instance() creates the tracker, which then filters every event of the
 * application; changed fires only when the flag actually flips.
 */
#include "design/components/focus_highlight.h"

#include <QCoreApplication>
#include <QEvent>

namespace halvo {

FocusHighlight::FocusHighlight(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

FocusHighlight& FocusHighlight::instance() {
    // An application object must exist before the first call; the tracker becomes its child.
    static FocusHighlight* tracker = new FocusHighlight(QCoreApplication::instance());
    return *tracker;
}

void FocusHighlight::setKeyboard(bool keyboard) {
    if (keyboard == _keyboard) return;
    _keyboard = keyboard;
    Q_EMIT changed(keyboard);
}

bool FocusHighlight::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            setKeyboard(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            setKeyboard(false);
            break;
        default:
            break;
    }
    // Returning false lets every event go on to its target unchanged.
    return false;
}

}  // namespace halvo
