/*
 * Paints one navigation entry on the shared interactive base in one of two shapes. The sidebar
 * form is a 44-pixel rounded row with an icon, a label and an optional count chip. The bottom-bar
 * form is a cell with the icon above the label and an accent badge. The shell calls render with
 * the current flag and the badge text. Render stores them, updates the accessible description and
 * repaints. paintFace reads only those two fields, the form and the destination.
 */
#include "features/shell/nav_item.h"

#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

namespace halvo {

NavItem::NavItem(ShellDestination destination, Form form, QWidget* parent)
    : HInteractive(parent), _destination(destination), _form(form) {
    // The object name is the label in lower case after "nav-", so each entry can be found by its
    // destination's name.
    setObjectName(QStringLiteral("nav-") + labelOf(destination).toLower());
    setSemanticLabel(labelOf(destination));
    // The bottom bar's entries are flat cells side by side; the sidebar's are rounded.
    setBorderRadius(form == Form::sidebar ? Radii::control : 0);
    if (form == Form::sidebar) setFixedHeight(44);
}

void NavItem::render(bool current, const QString& count) {
    // Unchanged state returns early, so the shell's render, which runs on every session change,
    // repaints only entries whose state moved.
    if (_current == current && _count == count) return;
    _current = current;
    _count = count;
    setAccessibleDescription(current ? QStringLiteral("selected") : QString());
    if (QAccessible::isActive()) {
        QAccessible::State state;
        state.selected = true;
        QAccessibleStateChangeEvent event(this, state);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize NavItem::sizeHint() const {
    return _form == Form::sidebar ? QSize(248, 44) : QSize(80, 64);
}

void NavItem::paintFace(QPainter& p, const QRect& rect, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const QString label = labelOf(_destination);
    if (_form == Form::sidebar) {
        QPainterPath face;
        face.addRoundedRect(QRectF(rect), Radii::control, Radii::control);
        const QColor ink = _current ? c.onAccentSoft : c.textSecondary;
        p.fillPath(face, states.layer(_current ? c.accentSoft : QColor(Qt::transparent), ink));
        paintDestinationIcon(p, QRectF(12, (height() - 20) / 2.0, 20, 20), _destination, _current, 20, ink);
        QFont font = TextStyles::bodySmall.withWeight(_current ? 500 : 400).font();
        p.setFont(font);
        p.setPen(ink);
        // The label's right limit starts 12 pixels in from the edge, and a count chip takes its
        // width plus an 8-pixel gap off it. For example, a 24-pixel chip on a 248-pixel entry
        // leaves the label from 44 to 204.
        int right = width() - 12;
        if (!_count.isEmpty()) {
            QFont chipFont = TextStyles::caption.font();
            const int w = QFontMetrics(chipFont).horizontalAdvance(_count) + 12;
            const QRectF chip(right - w, (height() - 20) / 2.0, w, 20);
            QPainterPath pill;
            pill.addRoundedRect(chip, Radii::small, Radii::small);
            p.fillPath(pill, c.surfaceSunken);
            p.setFont(chipFont);
            p.setPen(c.textSecondary);
            p.drawText(chip, Qt::AlignCenter, _count);
            p.setFont(font);
            p.setPen(ink);
            right -= w + 8;
        }
        // The label starts at 44, past the 20-pixel icon placed at 12.
        p.drawText(QRect(44, 0, right - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        return;
    }
    // Bottom bar.
    const QColor ink = _current ? c.accent : c.textMuted;
    p.fillRect(rect, states.layer(QColor(Qt::transparent), c.text));
    // The icon, an 8-pixel gap and a 16-pixel label line are centred as one 46-pixel block. In a
    // 64-pixel cell the icon's top is (64 - 46) / 2 = 9 and the label starts at 39.
    const int iconTop = (height() - 22 - 8 - 16) / 2;
    const QRectF iconBox((width() - 22) / 2.0, iconTop, 22, 22);
    paintDestinationIcon(p, iconBox, _destination, _current, 22, ink);
    QFont font = TextStyles::caption.withWeight(_current ? 500 : 400).font();
    p.setFont(font);
    p.setPen(ink);
    const QString shown = QFontMetrics(font).elidedText(label, Qt::ElideRight, width() - 8);
    p.drawText(QRect(4, iconTop + 22 + 8, width() - 8, 16), Qt::AlignCenter, shown);
    if (!_count.isEmpty()) {
        QFont pillFont = TextStyles::caption.withWeight(500).font();
        // The badge is at least 16 wide, so a one-digit count stays round. Its right end sits 12
        // pixels past the icon's right edge and 4 pixels above its top, over the icon's corner.
        const int w = std::max(16, QFontMetrics(pillFont).horizontalAdvance(_count) + 8);
        const QRectF pill(iconBox.right() + 12 - w, iconBox.top() - 4, w, 16);
        QPainterPath path;
        path.addRoundedRect(pill, 8, 8);
        p.fillPath(path, c.accent);
        p.setFont(pillFont);
        p.setPen(c.onAccent);
        p.drawText(pill, Qt::AlignCenter, _count);
    }
}

}  // namespace halvo
