/*
 * Paints a fixed-size icon button for use inside fields. It has no fill of its own, so only the
 * icon is drawn, in textMuted and faded when disabled, while HInteractive handles the states,
 * focus ring and rounded face.
 */
#include "design/components/field_icon_button.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QPainter>

namespace halvo {

FieldIconButton::FieldIconButton(Icon icon, const QString& tooltip, QWidget* parent)
    : HInteractive(parent), _icon(icon) {
    setBorderRadius(Radii::control);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTooltip(tooltip);
    // The tooltip text doubles as the accessible label.
    setSemanticLabel(tooltip);
}

void FieldIconButton::setIcon(Icon icon) {
    _icon = icon;
    update();
}

void FieldIconButton::paintFace(QPainter& painter, const QRect& face, const HStates& states) {
    const QColor muted = HalvoTheme::colors(this).textMuted;
    // When disabled, the icon is drawn in textMuted at 38 percent alpha.
    Icons::paint(painter, QRectF(face), _icon, 18, states.enabled ? muted : withAlpha(muted, 0.38));
}

}  // namespace halvo
