/*
 * Shows a brief message bar centred at the bottom of a window. showHSnack waits one event-loop
 * turn, hides and schedules deletion of any visible bars in that window, then creates the new one.
 * Each bar is a child of the window. It places itself when created and again on every window
 * resize through an event filter, and it deletes itself after kDisplayMs (4000 ms). Its fill and
 * text colours come from the tone and the current theme.
 */
#include "design/components/h_snack_bar.h"

#include "design/components/accessible_role.h"
#include "design/components/h_overlay.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

// An info snack is a raised surface rather than the info tone's tint.
ToneColors snackColors(HTone tone, const HalvoColors& c) {
    return tone == HTone::info ? ToneColors{c.surfaceRaised, c.text} : toneColors(tone, c);
}

}  // namespace

HSnackBar::HSnackBar(QWidget* window, const QString& message, HTone tone) : QWidget(window), _tone(tone) {
    setObjectName(QStringLiteral("snackBar"));
    markAccessible(this, QAccessible::AlertMessage);
    setAccessibleName(message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    _text = new HText(message, TextStyles::bodySmall, &HalvoColors::text, this);
    _text->setFlow(HText::Flow::wrap);
    _text->setColor(ink());
    layout->addWidget(_text);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    // Single-shot, so the bar removes itself once after 4 seconds unless it is replaced earlier.
    connect(_timer, &QTimer::timeout, this, &QObject::deleteLater);
    _timer->start(kDisplayMs);
    // Watching the window lets the bar re-centre whenever the window is resized.
    window->installEventFilter(this);
    _place();
    show();
    raise();
}

QString HSnackBar::message() const {
    return _text->text();
}

QList<HSnackBar*> HSnackBar::showingIn(const QWidget* window) {
    QList<HSnackBar*> bars;
    // Only direct children that are visible count, so bars already hidden and waiting for deletion
    // are skipped.
    for (QObject* child : window->children())
        if (auto* bar = qobject_cast<HSnackBar*>(child); bar && bar->isVisible()) bars.append(bar);
    return bars;
}

void HSnackBar::_place() {
    const QWidget* window = parentWidget();
    // The width is 420, narrowed to leave 16 pixels on each side. For example, a 400-wide window
    // gives width 368 at x 16. The height is asked of the layout at that width, so wrapped text
    // fits.
    const int width = std::min(kWidth, window->width() - 2 * kBottomMargin);
    const int height = HOverlay::heightFor(layout(), width);
    setGeometry((window->width() - width) / 2, window->height() - kBottomMargin - height, width, height);
}

bool HSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
}

QColor HSnackBar::fill() const {
    return snackColors(_tone, HalvoTheme::colors(this)).fill;
}

QColor HSnackBar::ink() const {
    return snackColors(_tone, HalvoTheme::colors(this)).text;
}

void HSnackBar::paintEvent(QPaintEvent*) {
    // Read at paint time, so that a theme change while it shows recolours it.
    if (_text->color() != ink()) _text->setColor(ink());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(rect(), Radii::control, Radii::control);
}

void showHSnack(QWidget* context, const QString& message, HTone tone) {
    if (!context) return;
    QPointer<QWidget> view(context);
    // A zero-delay shot bound to context never runs if context is destroyed first. The QPointer
    // and visibility checks also skip the message when the view has gone or is hidden.
    QTimer::singleShot(0, context, [view, message, tone] {
        if (!view || !view->isVisible()) return;
        QWidget* window = view->window();
        for (HSnackBar* old : HSnackBar::showingIn(window)) {
            // Hiding first takes the old bar off screen at once; the new one only needs its own
            // place.
            old->hide();
            old->deleteLater();
        }
        new HSnackBar(window, message, tone);
    });
}

}  // namespace halvo
