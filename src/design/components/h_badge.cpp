/*
 * Draws a rounded tag filled in its tone's colours, with an optional 12-pixel icon and a one-line
 * label. Its size hint fits the content exactly, and its minimum equals that hint.
 */
#include "design/components/h_badge.h"

#include "design/components/accessible_role.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace halvo {

namespace {
constexpr int kBadgeIconSize = 12;
const TextStyle kStyle = TextStyles::caption.withWeight(500);
}  // namespace

HBadge::HBadge(const QString& label, HTone tone, Icon icon, QWidget* parent)
    : QWidget(parent), _label(label), _tone(tone), _icon(icon) {
    markAccessible(this, QAccessible::StaticText);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HBadge::sizeHint() const {
    const double text = QFontMetricsF(kStyle.font()).horizontalAdvance(_label);
    const int icon = _icon.isNull() ? 0 : kBadgeIconSize + 4;
    // 8 pixels each side, 4 between icon and text, 4 above and below: a label 30.2 pixels wide
    // with an icon gives 31 + 16 + 16 = 63.
    return {int(std::ceil(text)) + icon + 16, kStyle.lineHeight + 8};
}

void HBadge::paintEvent(QPaintEvent*) {
    const ToneColors tone = toneColors(_tone, HalvoTheme::colors(this));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone.fill);
    p.drawRoundedRect(rect(), Radii::small, Radii::small);
    double x = 8;
    if (!_icon.isNull()) {
        Icons::paint(p, QRectF(x, 0, kBadgeIconSize, height()), _icon, kBadgeIconSize, tone.text);
        x += kBadgeIconSize + 4;
    }
    p.setPen(tone.text);
    p.setFont(kStyle.font());
    const QFontMetricsF fm(p.font());
    // If the badge is given less width than its hint, the label ends in an ellipsis instead of
    // running into the right padding.
    p.drawText(QRectF(x, 4, width() - x - 8, kStyle.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(_label, Qt::ElideRight, width() - x - 8));
}

}  // namespace halvo
