/*
 * Draws a settings row on top of HInteractive: a state layer, a title and description block, and a
 * pill switch whose thumb slides and grows. A tap emits changed with the opposite of _value but
 * leaves _value alone; only setValue changes it. setValue runs _travel from 0 to 1, or back, and
 * paintFace reads that value as the thumb's position. The sizing methods reserve padding, a gap
 * and the track's width beside the text block, so the measured and the painted text width agree.
 */
#include "design/components/h_switch_row.h"

#include "design/components/label_block.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QPainter>
#include <QVariantAnimation>

namespace halvo {

namespace {
constexpr int kSwitchRowPadding = 8;
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr int kSwitchRowGap = 16;
}  // namespace

HSwitchRow::HSwitchRow(const QString& title, const QString& description, QWidget* parent)
    : HInteractive(parent),
      _title(title),
      _description(description),
      _layer(this),
      _track(this),
      _thumb(this),
      _travel(new QVariantAnimation(this)) {
    setBorderRadius(Radii::control);
    setAccessibleCheckable(true);  // a toggle button
    setSemanticLabel(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setOnTap([this] { Q_EMIT changed(!_value); });
    _travel->setStartValue(0.0);
    _travel->setEndValue(1.0);
    connect(_travel, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void HSwitchRow::setValue(bool value) {
    // A repeated value returns early, so no animation restarts and no accessibility change is
    // sent.
    if (value == _value) return;
    _value = value;
    setAccessibleChecked(value);
    _travel->stop();
    const auto duration = Motion::of(this, Motion::control);
    // When Motion::of gives zero, or the row is hidden, nothing animates and paintFace draws the
    // end position straight from _value.
    if (duration.count() > 0 && isVisible()) {
        _travel->setDuration(int(duration.count()));
        // Backward replays the same 0-to-1 animation from 1 down to 0, so the value always equals
        // the thumb's position along the track.
        _travel->setDirection(value ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        _travel->start();
    }
    update();
}

void HSwitchRow::setTitle(const QString& title) {
    _title = title;
    setSemanticLabel(title);
    updateGeometry();
    update();
}

void HSwitchRow::setDescription(const QString& description) {
    _description = description;
    updateGeometry();
    update();
}

int HSwitchRow::heightForWidth(int width) const {
    const int text = LabelBlock{_title, _description, TextStyles::body}.height(width - 2 * kSwitchRowPadding -
                                                                               kSwitchRowGap - kTrackWidth);
    // For example, a one-line text block shorter than 32 gives 8 + 32 + 8 = 48.
    return std::max(44, kSwitchRowPadding + std::max(text, kTrackHeight) + kSwitchRowPadding);
}

QSize HSwitchRow::sizeHint() const {
    const QFontMetrics fm(TextStyles::body.font());
    const int w = 2 * kSwitchRowPadding + fm.horizontalAdvance(_title) + kSwitchRowGap + kTrackWidth;
    // The height is measured at the larger of the natural width and the current width, so a wide
    // row's description is measured at the width it actually gets.
    return {w, heightForWidth(std::max(w, width()))};
}

QSize HSwitchRow::minimumSizeHint() const {
    return {2 * kSwitchRowPadding + 80 + kSwitchRowGap + kTrackWidth, 48};
}

void HSwitchRow::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool enabled = isEnabled();
    p.setPen(Qt::NoPen);
    p.setBrush(_layer.follow(states.layer(Qt::transparent, c.text)));
    p.drawRoundedRect(QRectF(face), Radii::control, Radii::control);

    const int textWidth = face.width() - 2 * kSwitchRowPadding - kSwitchRowGap - kTrackWidth;
    const LabelBlock text{_title, _description, TextStyles::body};
    text.paint(p, face.left() + kSwitchRowPadding, face.top() + (face.height() - text.height(textWidth)) / 2,
               textWidth, c, enabled);

    // The switch: a pill track with a thumb that grows as it slides to the on side.
    const QRectF track(face.right() + 1 - kSwitchRowPadding - kTrackWidth,
                       face.center().y() + 1 - kTrackHeight / 2.0, kTrackWidth, kTrackHeight);
    // The animation's value is used only while it runs; at rest the thumb sits at 0 or 1 according
    // to _value.
    const double t = _travel->state() == QAbstractAnimation::Running ? _travel->currentValue().toDouble()
                                                                     : (_value ? 1.0 : 0.0);
    p.save();
    if (!enabled) p.setOpacity(0.38);
    const QColor trackColor = _track.follow(_value ? c.accent : c.surfaceSunken);
    p.setBrush(trackColor);
    // On is a filled pill. Off adds a 2-pixel strong border, drawn one pixel inside so the stroke
    // stays within the track.
    if (_value) {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    } else {
        p.setPen(QPen(c.borderStrong, 2));
        p.drawRoundedRect(track.adjusted(1, 1, -1, -1), kTrackHeight / 2.0 - 1, kTrackHeight / 2.0 - 1);
    }
    // The thumb grows from 16 to 24 pixels across. Its centre moves from 16 to 36 pixels past the
    // track's left edge (52 - 32 = 20 of travel). At t 0.5 it is 20 across and centred at 26.
    const double diameter = 16 + 8 * t;
    const double cx = track.left() + 16 + (kTrackWidth - 32) * t;
    p.setPen(Qt::NoPen);
    p.setBrush(_thumb.follow(_value ? c.onAccent : c.surface));
    p.drawEllipse(QPointF(cx, track.center().y()), diameter / 2, diameter / 2);
    p.restore();
}

}  // namespace halvo
