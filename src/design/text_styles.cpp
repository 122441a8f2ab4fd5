/*
 * Holds the font family lists of the type scale, each ending in a generic family, and turns a
 * TextStyle into a QFont: mono picks the mono list and the Monospace hint, otherwise the sans list
 * and the SansSerif hint.
 */
#include "design/text_styles.h"

namespace halvo {

QStringList TextStyles::sansFamilies() {
    return {QStringLiteral("Inter"),       QStringLiteral("SF Pro Text"), QStringLiteral("Segoe UI"),
            QStringLiteral("Ubuntu"),      QStringLiteral("Cantarell"),   QStringLiteral("Noto Sans"),
            QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};
}

QStringList TextStyles::monoFallbacks() {
    return {QStringLiteral("SF Mono"),         QStringLiteral("Menlo"),
            QStringLiteral("Consolas"),        QStringLiteral("Ubuntu Mono"),
            QStringLiteral("Noto Sans Mono"),  QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("Liberation Mono"), QStringLiteral("monospace")};
}

QStringList TextStyles::monoFamilies() {
    return QStringList{QStringLiteral("JetBrains Mono")} + monoFallbacks();
}

// Qt tries the families in order; the size is set in pixels, and lineHeight plays no part in the
// font.
QFont TextStyle::font() const {
    QFont f;
    f.setFamilies(mono ? TextStyles::monoFamilies() : TextStyles::sansFamilies());
    f.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    return f;
}

}  // namespace halvo
