/*
 * Implements HProgress: a label line with a right-aligned percentage, over a rounded 4 px track. A
 * value from 0 to 1 fills the track in proportion. With no value, a segment 0.4 of the track long
 * is swept across it by a looping QVariantAnimation, which _updateAnimation starts or stops on
 * show, hide and value changes, and only when control motion is on. Label and value changes also
 * refresh the accessible name and value text.
 */
#include "design/components/h_progress.h"

#include "design/components/accessible_role.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace halvo {

namespace {
constexpr int kSweepMs = 1600;
constexpr double kSweepLength = 0.4;  // of the track
}  // namespace

HProgress::HProgress(const QString& label, std::optional<double> value, QWidget* parent)
    : QWidget(parent), _label(label), _value(value) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    markAccessible(this, QAccessible::ProgressBar);
    _sweep = new QVariantAnimation(this);
    _sweep->setStartValue(0.0);
    _sweep->setEndValue(1.0);
    _sweep->setDuration(kSweepMs);
    // One sweep from 0 to 1 every 1600 ms; a loop count of −1 repeats it until it is stopped.
    _sweep->setLoopCount(-1);
    // Each animation step repaints the bar.
    connect(_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _updateAccessibility();
}

int HProgress::percentOf(double value) {
    // Clamped first, then rounded half away from zero: 0.125 becomes 12.5 and then 13; −0.2 gives
    // 0 and 1.3 gives 100.
    return int(std::round(std::clamp(value, 0.0, 1.0) * 100));
}

QString HProgress::percentText() const {
    return _value ? QString::number(percentOf(*_value)) + QLatin1Char('%') : QString();
}

void HProgress::setLabel(const QString& label) {
    _label = label;
    _updateAccessibility();
    update();
}

void HProgress::setValue(std::optional<double> value) {
    _value = value;
    _updateAccessibility();
    _updateAnimation();
    update();
}

bool HProgress::isAnimating() const {
    return _sweep->state() == QAbstractAnimation::Running;
}

void HProgress::_updateAccessibility() {
    setAccessibleName(_label);
    setAccessibleValueText(
        this, _value ? QString::number(percentOf(*_value)) + QStringLiteral(" percent") : QString());
}

void HProgress::_updateAnimation() {
    // Runs only for an endless bar that is visible and whose control motion has a non-zero
    // duration; otherwise it stops.
    const bool run = !_value && isVisible() && Motion::of(this, Motion::control).count() > 0;
    if (run && !isAnimating()) _sweep->start();
    if (!run && isAnimating()) _sweep->stop();
}

void HProgress::showEvent(QShowEvent*) {
    _updateAnimation();
}

void HProgress::hideEvent(QHideEvent*) {
    _updateAnimation();
}

QSize HProgress::sizeHint() const {
    // One label line, an 8 px gap, then the bar.
    return {240, TextStyles::bodySmall.lineHeight + 8 + kBarHeight};
}

QSize HProgress::minimumSizeHint() const {
    return {48, sizeHint().height()};
}

void HProgress::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = TextStyles::bodySmall.font();
    const QFontMetricsF fm(font);
    const int line = TextStyles::bodySmall.lineHeight;
    // Centres the font's height within the style's line height.
    const double textY = (line - fm.height()) / 2;
    p.setFont(font);
    double labelWidth = width();
    if (_value) {
        const QString percent = percentText();
        const double w = fm.horizontalAdvance(percent);
        // The label loses the percentage's width plus an 8 px gap.
        labelWidth -= w + 8;
        p.setPen(c.textMuted);
        p.drawText(QRectF(width() - w, textY, w, fm.height()), Qt::AlignRight | Qt::AlignVCenter, percent);
    }
    p.setPen(c.textSecondary);
    p.drawText(QRectF(0, textY, std::max(0.0, labelWidth), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(_label, Qt::ElideRight, labelWidth));

    const QRectF track(0, line + 8, width(), kBarHeight);
    QPainterPath clip;
    clip.addRoundedRect(track, Radii::small, Radii::small);
    // Clipping to the rounded track trims the sweeping segment where it runs off either end.
    p.setClipPath(clip);
    p.fillRect(track, c.surfaceSunken);
    QRectF bar = track;
    if (_value) {
        bar.setWidth(track.width() * std::clamp(*_value, 0.0, 1.0));
    } else {
        // A stretch of the bar sweeping from left to right; still in the middle when
        // animations are off.
        const double t = isAnimating() ? _sweep->currentValue().toDouble() : 0.5;
        // start runs from −0.4 to 1.0 of the track width. At t = 0 the segment lies wholly left of
        // the track; at t = 1 it starts at the right edge; at t = 0.5 it spans 0.3 to 0.7,
        // centred.
        const double start = -kSweepLength + t * (1 + kSweepLength);
        bar = QRectF(track.x() + start * track.width(), track.y(), kSweepLength * track.width(),
                     track.height());
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(bar, Radii::small, Radii::small);
}

}  // namespace halvo
