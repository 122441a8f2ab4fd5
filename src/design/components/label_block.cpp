#include "design/components/label_block.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace halvo {

namespace {
constexpr int kLabelGap = 2;  // between the label and the description
}

// Counts wrapped lines, then scales by the style's line height. Example: a bounding height of 54
// with line spacing 18 gives 3 lines; a lineHeight of 20 makes 60.
int wrappedHeight(const QString& text, const TextStyle& style, int width) {
    if (text.isEmpty()) return 0;
    const QFontMetrics fm(style.font());
    // The 10000-high rect lets wrapping run unbounded; max(1, …) guards zero width, zero spacing
    // and a count below one.
    const int lines =
        std::max(1, fm.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text).height() /
                        std::max(1, fm.lineSpacing()));
    return lines * style.lineHeight;
}

int LabelBlock::height(int width) const {
    int total = wrappedHeight(label, labelStyle, width);
    // The gap is added only when a description exists, matching paint.
    if (!description.isEmpty()) total += kLabelGap + wrappedHeight(description, TextStyles::caption, width);
    return total;
}

void LabelBlock::paint(QPainter& p, int left, int top, int width, const HalvoColors& c, bool enabled) const {
    const int labelHeight = wrappedHeight(label, labelStyle, width);
    p.setFont(labelStyle.font());
    p.setPen(enabled ? c.text : c.textDisabled);
    // Drawn in a rect exactly as tall as height() counted, so painting and measuring agree.
    p.drawText(QRect(left, top, width, labelHeight), Qt::TextWordWrap | labelAlignment, label);
    if (description.isEmpty()) return;
    p.setFont(TextStyles::caption.font());
    p.setPen(c.textMuted);
    p.drawText(QRect(left, top + labelHeight + kLabelGap, width,
                     wrappedHeight(description, TextStyles::caption, width)),
               Qt::TextWordWrap, description);
}

}  // namespace halvo
