/*
 * Paints an operating-system brand mark as one glyph of a bundled brands font, found through
 * HostOs::markFor, or a tinted fallback icon when no glyph is known. The widget is a fixed square
 * whose colour is either fixed or read from a theme role on every paint, so a role-based icon
 * follows a theme change without being rebuilt. paintMark is static so list delegates draw the
 * same mark without a widget.
 */
#include "design/components/host_os_icon.h"

#include "design/halvo_theme.h"

#include "models/host_os.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace halvo {

HostOsIcon::HostOsIcon(QString osId, int size, QColor color, QIcon fallback, QWidget* parent)
    : QWidget(parent), _osId(std::move(osId)), _size(size), _color(color), _fallback(std::move(fallback)) {
    setFixedSize(size, size);
    // Only the mark is painted; the parent shows through everywhere else.
    setAttribute(Qt::WA_TranslucentBackground);
}

// Delegates with an invalid colour; paintEvent uses the role instead whenever it is set.
HostOsIcon::HostOsIcon(QString osId, int size, QColor HalvoColors::*role, QIcon fallback, QWidget* parent)
    : HostOsIcon(std::move(osId), size, QColor(), std::move(fallback), parent) {
    _role = role;
}

void HostOsIcon::setOsId(const QString& osId) {
    // An unchanged id skips the repaint.
    if (osId == _osId) return;
    _osId = osId;
    update();
}

QString HostOsIcon::brandFontFamily() {
    // The lambda runs once for the process; a failed load or a font without families leaves the
    // name empty for every later call.
    static const QString family = [] {
        const int id = addBundledFont(QStringLiteral(":/fonts/fa-brands-400.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

void HostOsIcon::paintMark(QPainter& painter, const QRect& rect, const QString& osId, const QColor& color,
                           const QIcon& fallback) {
    const auto mark = HostOs::markFor(osId.toStdString());
    if (!mark) {
        // Tint the fallback to the requested colour, keeping its shape (alpha).
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Asked at the device's pixel ratio so the pixmap stays sharp on high-density screens.
        QPixmap pixmap = fallback.pixmap(rect.size(), dpr);
        if (pixmap.isNull()) return;
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), color);
        tint.end();
        painter.drawPixmap(rect, pixmap);
        return;
    }
    QFont font(brandFontFamily());
    // Pixel size equals the rect's height, so the glyph fills the square.
    font.setPixelSize(rect.height());
    // Saving and restoring leaves the caller's font and pen untouched, which delegates painting
    // several items rely on.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    const char32_t cp = *mark;
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    painter.restore();
}

void HostOsIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, rect(), _osId, _role ? HalvoTheme::colors(this).*_role : _color, _fallback);
}

}  // namespace halvo
