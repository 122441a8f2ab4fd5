/*
 * Paints a segmented control: HSegmented lays out one HSegment per option in a fixed-size row and
 * paints the sunken, outlined track behind them, while each segment paints its own rounded face,
 * optional icon and label. A tap on a segment only emits changed with that option's value; the
 * selection moves when the owner calls setValue, which marks every segment whose value matches.
 * setOptions reads the stored value, so setValue may come before or after it.
 */
#include "design/components/h_segmented.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QHBoxLayout>
#include <QPainter>

namespace halvo {

namespace {
constexpr int kSegmentPadding = 12;
constexpr int kIcon = 16;
constexpr int kSegmentGap = 8;
}  // namespace

HSegment::HSegment(HSegmentOption option, QWidget* parent)
    : HInteractive(parent), _option(std::move(option)), _fill(this), _content(this) {
    setBorderRadius(Radii::small);
    setSemanticLabel(_option.label);
    setAccessibleCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HSegment::setSelected(bool selected) {
    _selected = selected;
    setAccessibleChecked(selected);
    updateGeometry();
    update();
}

QFont HSegment::labelFont() const {
    // The selected segment's label is drawn at weight 500, the others at 400.
    return TextStyles::bodySmall.withWeight(_selected ? 500 : 400).font();
}

QSize HSegment::sizeHint() const {
    // Measured at the heavier weight, so that selecting does not move the segments.
    const QFontMetrics fm(TextStyles::bodySmall.withWeight(500).font());
    // For example, a label 40 pixels wide gives 12 + 40 + 12 = 64, and 88 with an icon; the height
    // is always 32.
    int w = 2 * kSegmentPadding + fm.horizontalAdvance(_option.label);
    if (!_option.icon.isNull()) w += kIcon + kSegmentGap;
    return {w, 32};
}

void HSegment::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const QColor fill = _fill.follow(_selected ? states.layer(c.surface, c.onAccentSoft)
                                               : states.layer(Qt::transparent, c.textSecondary));
    const QColor content = _content.follow(_selected ? c.onAccentSoft : c.textSecondary);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(face), Radii::small, Radii::small);

    const QFont font = labelFont();
    const QFontMetrics fm(font);
    const int textWidth = fm.horizontalAdvance(_option.label);
    const int row = textWidth + (_option.icon.isNull() ? 0 : kIcon + kSegmentGap);
    // Centres the icon and label together in the face: with the centre at x 40 and a row 50 wide,
    // drawing starts at 40.5 - 25 = 15.5.
    double x = face.center().x() + 0.5 - row / 2.0;
    if (!_option.icon.isNull()) {
        Icons::paint(p, QRectF(x, face.center().y() + 0.5 - kIcon / 2.0, kIcon, kIcon), _option.icon, kIcon,
                     content);
        x += kIcon + kSegmentGap;
    }
    p.setFont(font);
    p.setPen(content);
    p.drawText(QRectF(x, face.top(), textWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
               _option.label);
}

HSegmented::HSegmented(QWidget* parent) : QWidget(parent), _layout(new QHBoxLayout(this)) {
    // The 1-pixel outline and 2 pixels of padding.
    _layout->setContentsMargins(3, 3, 3, 3);
    _layout->setSpacing(0);
    // The control takes exactly the size of its segments plus the margins, never stretching.
    _layout->setSizeConstraint(QLayout::SetFixedSize);
}

void HSegmented::setOptions(QList<HSegmentOption> options) {
    // Deleting the old segments also takes them out of the layout before the new ones go in.
    qDeleteAll(_segments);
    _segments.clear();
    for (HSegmentOption& option : options) {
        auto* segment = new HSegment(option, this);
        const QVariant value = option.value;
        // The value is copied into the handler, so it outlives the options list.
        segment->setOnTap([this, value] { Q_EMIT changed(value); });
        segment->setSelected(value == _value);
        _layout->addWidget(segment);
        _segments.append(segment);
    }
}

void HSegmented::setValue(const QVariant& value) {
    _value = value;
    for (HSegment* segment : _segments) segment->setSelected(segment->option().value == value);
}

void HSegmented::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surfaceSunken);
    // The half-pixel inset keeps the 1-pixel outline inside the widget; the radius shrinks by the
    // same half pixel to match.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radii::control - 0.5,
                      Radii::control - 0.5);
}

}  // namespace halvo
