#pragma once
// A label with an optional muted description under it, wrapped to a width: the text part
// of setting and choice rows.
#include "design/halvo_colors.h"
#include "design/text_styles.h"

#include <QString>

class QPainter;

namespace halvo {

// The height `text` takes in `style`, wrapped to `width`; 0 for no text.
int wrappedHeight(const QString& text, const TextStyle& style, int width);

struct LabelBlock {
    QString label;
    QString description;
    const TextStyle& labelStyle;
    Qt::Alignment labelAlignment = Qt::AlignTop;  // within the label's own lines

    int height(int width) const;
    // Paints from `top` down; the label in the disabled colour when `enabled` is false.
    void paint(QPainter& painter, int left, int top, int width, const HalvoColors& colors,
               bool enabled) const;
};

}  // namespace halvo
