/*
 * Paints a string in a TextStyle's font, in either a theme colour role or an explicit colour. In
 * elide mode it draws one line cut with an ellipsis. In wrap mode, layoutLines breaks the text
 * into rows of the style's line height, and heightForWidth and paintEvent both use that helper, so
 * the measured and painted line counts match. Setters that affect size go through _changed to
 * update geometry and repaint; colour and alignment setters only repaint.
 */
#include "design/components/h_text.h"

#include "design/components/accessible_role.h"
#include "design/halvo_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace halvo {

namespace {

// Lays `text` out in lines of `width`, each line `lineHeight` high.
QList<QTextLine> layoutLines(QTextLayout& layout, double width, int lineHeight) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    const QFontMetricsF fm(layout.font());
    // The font's own height is centred in each line box. For example, a line height of 24 with a
    // font height of 18 gives an inset of 3.
    const double inset = (lineHeight - fm.height()) / 2;
    for (double y = 0;; y += lineHeight) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // Each line gets at least one pixel of width, even before the widget has been given any.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition({0, y + inset});
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

}  // namespace

HText::HText(QString text, TextStyle style, ColorRole color, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _style(style), _role(color) {
    markAccessible(this, QAccessible::StaticText);
    setAccessibleName(_text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void HText::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    setAccessibleName(_text);
    _changed();
}

void HText::setStyle(TextStyle style) {
    _style = style;
    _changed();
}

void HText::setColorRole(ColorRole color) {
    _role = color;
    _color = QColor();  // not {}: that picks Qt::color0, which is white
    update();
}

void HText::setColor(const QColor& color) {
    _color = color;
    update();
}

void HText::setFlow(Flow flow) {
    _flow = flow;
    // A fixed height would cap wrapped text at the lines of its size hint; layouts give
    // it the height for its width instead.
    QSizePolicy policy(QSizePolicy::Preferred,
                       flow == Flow::wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(flow == Flow::wrap);
    setSizePolicy(policy);
    _changed();
}

void HText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

void HText::setHeading(bool heading) {
    markAccessible(this, heading ? QAccessible::Heading : QAccessible::StaticText);
}

QColor HText::color() const {
    if (_color.isValid()) return _color;
    // Without an explicit colour, the role is read as a member of the current theme's colour set
    // at each call, so a theme change shows at the next paint.
    return HalvoTheme::colors(this).*_role;
}

int HText::naturalWidth() const {
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(_text)));
}

QSize HText::sizeHint() const {
    if (_flow == Flow::wrap) {
        // Wrapped text asks for its natural width, capped at 420 pixels, and the height of its
        // lines at that width.
        const int w = std::min(naturalWidth(), 420);
        return {w, heightForWidth(w)};
    }
    return {naturalWidth(), _style.lineHeight};
}

QSize HText::minimumSizeHint() const {
    // A zero width is allowed, since elided text can shrink to nothing.
    return {0, _style.lineHeight};
}

int HText::heightForWidth(int width) const {
    if (_flow != Flow::wrap) return _style.lineHeight;
    QTextLayout layout(_text, font());
    const auto lines = layoutLines(layout, width, _style.lineHeight);
    // Empty text still counts as one line, so the widget keeps one line's height.
    return std::max<int>(1, int(lines.size())) * _style.lineHeight;
}

void HText::_changed() {
    updateGeometry();
    update();
}

void HText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color());
    p.setFont(font());
    if (_flow == Flow::elide) {
        const QFontMetricsF fm(font());
        const QString shown = fm.elidedText(_text, Qt::ElideRight, width());
        // The line is centred in the first line box, even when the widget is taller.
        const double y = (std::min(height(), _style.lineHeight) - fm.height()) / 2;
        p.drawText(QRectF(0, y, width(), fm.height()), int(_alignment | Qt::AlignVCenter), shown);
        return;
    }
    QTextLayout layout(_text, font());
    const auto lines = layoutLines(layout, width(), _style.lineHeight);
    for (const QTextLine& line : lines) {
        double dx = 0;
        // Each line is shifted by its own width, so wrapped lines of different lengths centre or
        // right-align independently.
        if (_alignment & Qt::AlignHCenter)
            dx = (width() - line.naturalTextWidth()) / 2;
        else if (_alignment & Qt::AlignRight)
            dx = width() - line.naturalTextWidth();
        line.draw(&p, {dx, 0});
    }
}

}  // namespace halvo
