/*
 * Implements the icon helpers. The font family is registered from the bundled resource on first
 * use and then cached. font() builds a pixel-sized QFont from it, and both drawing functions set
 * that font themselves, so callers pass only a painter, a rect, an Icon, a size and a colour.
 */
#include "design/icons.h"

#include "design/halvo_theme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace halvo::Icons {

namespace {
// Each HALVO_ICONS line becomes one braced Icon with its trailing comma, so kAll keeps the list's
// order and count.
#define HALVO_ICON_ENTRY(name, code, fontName) Icon{code, fontName},
constexpr Icon kAll[] = {HALVO_ICONS(HALVO_ICON_ENTRY)};
#undef HALVO_ICON_ENTRY
}  // namespace

std::span<const Icon> all() {
    return kAll;
}

QString fontPath() {
    return QStringLiteral(":/fonts/MaterialIcons-Regular.ttf");
}

QString family() {
    static const QString name = [] {
        const int id = addBundledFont(fontPath());
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
        if (families.isEmpty()) qWarning("could not load the bundled icon font");
        return families.value(0, QStringLiteral("Material Icons"));
    }();
    return name;
}

QFont font(int pixelSize) {
    QFont f(family());
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void paint(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color) {
    if (icon.isNull()) return;
    painter.save();
    painter.setFont(font(size));
    painter.setPen(color);
    // A size-by-size square on rect's centre: rect (0, 0, 40, 40) with size 24 gives the box (8,
    // 8, 24, 24).
    const QRectF box(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0, size, size);
    painter.drawText(box, Qt::AlignCenter, icon.text());
    painter.restore();
}

void paintOutline(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color,
                  double stroke) {
    if (icon.isNull()) return;
    const QFont glyphFont = font(size);
    const QFontMetricsF metrics(glyphFont);
    const QString text = icon.text();
    // Placed where drawText with centred alignment puts it.
    const QPointF baseline(rect.center().x() - metrics.horizontalAdvance(text) / 2.0,
                           rect.center().y() - metrics.height() / 2.0 + metrics.ascent());
    QPainterPath glyph;
    glyph.addText(baseline, glyphFont, text);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(glyph, Qt::IntersectClip);
    // The pen is twice `stroke` wide and centred on the glyph's edge, and the clip keeps only its
    // inner half. So the line lies `stroke` pixels inside the glyph: size 24 with stroke 2 uses a
    // 4-pixel pen and keeps 2 pixels of it.
    painter.strokePath(glyph, QPen(color, 2 * stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

}  // namespace halvo::Icons
