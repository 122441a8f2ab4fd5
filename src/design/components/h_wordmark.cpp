/*
 * Paints the wordmark: a rounded accent square holding ">" and the name to its right. Both sizes
 * share one paint routine that reads its metrics from lookOf, so the height fixed at construction
 * and the painted square always agree.
 */
#include "design/components/h_wordmark.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"

#include <QPainter>
#include <QPainterPath>

namespace halvo {

namespace {

struct WordmarkLook {
    int side;      // the square, and the widget's height
    int radius;    // the square's corners
    int nameLeft;  // where the name starts
    TextStyle mark;
    TextStyle name;
};

// Any size other than large gets the small metrics. The gap between square and name is nameLeft
// minus side: 12 px when large (40 − 28), 8 px when small (32 − 24).
WordmarkLook lookOf(HWordmarkSize size) {
    if (size == HWordmarkSize::large) return {28, 8, 40, TextStyles::mono.withWeight(700), TextStyles::title};
    return {24, 4, 32, TextStyles::monoSmall.withWeight(700), TextStyles::body.withWeight(600)};
}

}  // namespace

HWordmark::HWordmark(HWordmarkSize size, QWidget* parent) : QWidget(parent), _size(size) {
    // Only the height is fixed; the width comes from the layout, and the name is clipped to
    // whatever is left after nameLeft.
    setFixedHeight(lookOf(size).side);
}

void HWordmark::paintEvent(QPaintEvent*) {
    const WordmarkLook look = lookOf(_size);
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, look.side, look.side), look.radius, look.radius);
    p.fillPath(square, c.accent);
    p.setFont(look.mark.font());
    p.setPen(c.onAccent);
    // The ">" is centred in the same square that was filled, so it tracks the square's size.
    p.drawText(QRect(0, 0, look.side, look.side), Qt::AlignCenter, QStringLiteral(">"));
    p.setFont(look.name.font());
    p.setPen(c.text);
    p.drawText(QRect(look.nameLeft, 0, width() - look.nameLeft, look.side), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Halvo"));
}

}  // namespace halvo
