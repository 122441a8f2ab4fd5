/*
 * Draws a checkbox row: a state-layer background over the face, a 20-pixel box that fills with the
 * accent and shows a check when on, and a label with optional description laid out by LabelBlock.
 * Height follows width, so a resize that changes width asks the layout again. Pressing does not
 * toggle the box; it emits changed with the opposite value and waits for setValue.
 */
#include "design/components/h_checkbox.h"

#include "design/components/label_block.h"

#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QPainter>
#include <QResizeEvent>

namespace halvo {

namespace {
constexpr int kCheckboxPadding = 8;
constexpr int kBox = 20;
// Text starts after the padding, the box and a 12-pixel gap: 8 + 20 + 12 = 40.
constexpr int kTextLeft = kCheckboxPadding + kBox + 12;
}  // namespace

HCheckbox::HCheckbox(const QString& label, QWidget* parent)
    : HInteractive(parent), _label(label), _layer(this), _boxFill(this), _boxOutline(this) {
    setBorderRadius(Radii::control);
    setAccessibleRole(QAccessible::CheckBox);
    setAccessibleCheckable(true);
    setSemanticLabel(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setOnTap([this] { Q_EMIT changed(!_value); });
}

void HCheckbox::setValue(bool value) {
    _value = value;
    setAccessibleChecked(value);
    update();
}

void HCheckbox::setLabel(const QString& label) {
    _label = label;
    setSemanticLabel(label);
    updateGeometry();
    update();
}

void HCheckbox::setDescription(const QString& description) {
    _description = description;
    updateGeometry();
    update();
}

int HCheckbox::heightForWidth(int width) const {
    const int text =
        LabelBlock{_label, _description, TextStyles::bodySmall}.height(width - kTextLeft - kCheckboxPadding);
    // At least 44 tall; the box needs 2 + 20, so with one 20-pixel text line max(20, 22) = 22,
    // plus 16 of padding is 38, raised to 44.
    return std::max(44, kCheckboxPadding + std::max(text, 2 + kBox) + kCheckboxPadding);
}

QSize HCheckbox::sizeHint() const {
    const QFontMetrics fm(TextStyles::bodySmall.font());
    const int w = kTextLeft + fm.horizontalAdvance(_label) + kCheckboxPadding;
    // Height is taken at the wider of the one-line width and the current width, so a wide row is
    // not given the height of a narrow one.
    return {w, heightForWidth(std::max(w, width()))};
}

QSize HCheckbox::minimumSizeHint() const {
    // Not below the height its words take at the width a layout gave it: squeezed, a wrapped
    // label is cut. Before any layout placed it, its width means nothing.
    const int width =
        testAttribute(Qt::WA_Resized) ? std::max(this->width(), kTextLeft + 40) : sizeHint().width();
    // The narrowest allowed width is 80: the text start plus 40 pixels for words.
    return {kTextLeft + 40, heightForWidth(width)};
}

void HCheckbox::resizeEvent(QResizeEvent* event) {
    HInteractive::resizeEvent(event);
    // A new width wraps the words onto more or fewer lines: the layout asks again.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void HCheckbox::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool enabled = isEnabled();
    p.setPen(Qt::NoPen);
    p.setBrush(_layer.follow(states.layer(Qt::transparent, c.text)));
    p.drawRoundedRect(QRectF(face), Radii::control, Radii::control);

    // The box sits 2 pixels below the top padding, the same 2 that heightForWidth counts.
    const QRectF box(face.left() + kCheckboxPadding, face.top() + kCheckboxPadding + 2, kBox, kBox);
    const QColor fill = _boxFill.follow(_value ? c.accent : QColor(Qt::transparent));
    const QColor outline =
        _boxOutline.follow(_value ? QColor(Qt::transparent) : (enabled ? c.borderStrong : c.textDisabled));
    p.setBrush(fill);
    // A fully transparent outline, as when checked, draws with no pen at all.
    p.setPen(outline.alpha() ? QPen(outline, 1) : Qt::NoPen);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), Radii::small, Radii::small);
    if (_value) Icons::paint(p, box, Icons::check, 14, c.onAccent);

    LabelBlock{_label, _description, TextStyles::bodySmall, Qt::AlignVCenter}.paint(
        p, face.left() + kTextLeft, face.top() + kCheckboxPadding,
        face.width() - kTextLeft - kCheckboxPadding, c, enabled);
}

}  // namespace halvo
