#include "design/components/h_snack_bar.h"

#include "design/components/accessible_role.h"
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

HSnackBar::HSnackBar(QWidget* window, const QString& message, QColor fill, QColor text)
    : QWidget(window), _fill(fill) {
    setObjectName(QStringLiteral("snackBar"));
    markAccessible(this, QAccessible::AlertMessage);
    setAccessibleName(message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    _text = new HText(message, TextStyles::bodySmall, &HalvoColors::text, this);
    _text->setFlow(HText::Flow::wrap);
    _text->setColor(text);
    layout->addWidget(_text);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &QObject::deleteLater);
    _timer->start(kDisplayMs);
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
    for (QObject* child : window->children())
        if (auto* bar = qobject_cast<HSnackBar*>(child); bar && bar->isVisible()) bars.append(bar);
    return bars;
}

void HSnackBar::_place() {
    const QWidget* window = parentWidget();
    const int width = std::min(kWidth, window->width() - 2 * kBottomMargin);
    const int height = layout()->totalHeightForWidth(width);
    setGeometry((window->width() - width) / 2, window->height() - kBottomMargin - height, width, height);
}

bool HSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
}

void HSnackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(rect(), Radii::control, Radii::control);
}

void showHSnack(QWidget* context, const QString& message, HTone tone) {
    if (!context) return;
    const HalvoColors& c = HalvoTheme::colors(context);
    const ToneColors colors = tone == HTone::info ? ToneColors{c.surfaceRaised, c.text} : toneColors(tone, c);
    QPointer<QWidget> view(context);
    QTimer::singleShot(0, context, [view, message, colors] {
        if (!view || !view->isVisible()) return;
        QWidget* window = view->window();
        for (HSnackBar* old : HSnackBar::showingIn(window)) {
            old->hide();
            old->deleteLater();
        }
        new HSnackBar(window, message, colors.fill, colors.text);
    });
}

}  // namespace halvo
