/*
 * Draws a whole checkbox list in one widget instead of creating a widget per row. Row tops are
 * computed for a given width and cached in the mutable _tops, keyed by _topsWidth. Hit testing,
 * rowRect, painting and heightForWidth all read that cache, and resizeEvent refreshes it. The
 * ticks belong to the owner: a click or Space only emits toggled, and the owner sends the new
 * state back through setChecked. Keyboard moves update a current row, which gets a focus ring only
 * while FocusHighlight reports keyboard use.
 */
#include "features/hosts/ssh_config_host_list.h"

#include "design/components/focus_highlight.h"
#include "design/components/h_interactive.h"
#include "design/components/label_block.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace halvo {

namespace {
// As HCheckbox draws its rows, 4 pixels apart.
constexpr int kPadding = 8;
// The box is 20 pixels square, so text starts at kTextLeft = 8 + 20 + 12 = 40.
constexpr int kBox = 20;
constexpr int kTextLeft = kPadding + kBox + 12;
// kMinRow is the shortest a row can be; kGap is the space between rows, which belongs to neither
// row.
constexpr int kMinRow = 44;
constexpr int kGap = 4;

// Measuring and painting use the same block, so the measured heights match the drawn text.
LabelBlock blockOf(const SshConfigHostList::Row& row) {
    return LabelBlock{row.alias, row.description, TextStyles::bodySmall, Qt::AlignVCenter};
}
}  // namespace

SshConfigHostList::SshConfigHostList(std::vector<Row> rows, QWidget* parent)
    : QWidget(parent), _rows(std::move(rows)), _checked(_rows.size(), false) {
    setObjectName(QStringLiteral("hostList"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Height-for-width lets the surrounding layout give the list exactly the height its wrapped
    // descriptions need at the current width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Repaints when FocusHighlight switches between keyboard and pointer, so the focus ring
    // appears or disappears.
    connect(&FocusHighlight::instance(), &FocusHighlight::changed, this, qOverload<>(&QWidget::update));
}

int SshConfigHostList::rowOf(const QString& alias) const {
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].alias == alias) return int(i);
    return -1;
}

void SshConfigHostList::setChecked(std::vector<bool> checked) {
    // A shorter vector is padded with false and a longer one is cut to the row count. An unchanged
    // vector skips the repaint.
    checked.resize(_rows.size(), false);
    if (checked == _checked) return;
    _checked = std::move(checked);
    update();
}

// Builds rowCount + 1 entries: each row's top, then the bottom of the last row. A row's height is
// max(44, 8 + max(text, 22) + 8), where 22 is the box plus its 2-pixel drop. Example: two rows
// with 34-pixel text are 50 tall each, giving tops 0 and 54 and an end of 104. No rows give {0}.
const std::vector<int>& SshConfigHostList::_topsFor(int width) const {
    if (width == _topsWidth) return _tops;
    _tops.clear();
    _tops.reserve(_rows.size() + 1);
    int y = 0;
    // Clamped to at least 1 so that a very narrow widget never measures text at zero or negative
    // width.
    const int textWidth = std::max(1, width - kTextLeft - kPadding);
    for (const Row& row : _rows) {
        _tops.push_back(y);
        y += std::max(kMinRow, kPadding + std::max(blockOf(row).height(textWidth), 2 + kBox) + kPadding) +
             kGap;
    }
    // The trailing gap after the last row is taken off, so the end is that row's bottom.
    _tops.push_back(_rows.empty() ? 0 : y - kGap);
    _topsWidth = width;
    return _tops;
}

QRect SshConfigHostList::rowRect(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const std::vector<int>& tops = _topsFor(width());
    // A row ends at the next top minus the gap, and the last row ends at the cached end.
    const int bottom = row + 1 < rowCount() ? tops[std::size_t(row) + 1] - kGap : tops.back();
    return QRect(0, tops[std::size_t(row)], width(), bottom - tops[std::size_t(row)]);
}

int SshConfigHostList::heightForWidth(int width) const {
    // At the cached width the answer is the cached end; any other width is computed on the side so
    // the cache stays valid for the width shown.
    if (width == _topsWidth) return _tops.back();
    // Asked for another width than the one shown: measured without touching the rows' layout.
    const int textWidth = std::max(1, width - kTextLeft - kPadding);
    int y = 0;
    for (const Row& row : _rows)
        y += std::max(kMinRow, kPadding + std::max(blockOf(row).height(textWidth), 2 + kBox) + kPadding) +
             kGap;
    return _rows.empty() ? 0 : y - kGap;
}

QSize SshConfigHostList::sizeHint() const {
    // The hint is 280 pixels wide (40 + 240). Its height is measured at the current width, or at
    // 280 when the widget is narrower.
    const int w = std::max(width(), kTextLeft + 240);
    return {kTextLeft + 240, heightForWidth(w)};
}

QSize SshConfigHostList::minimumSizeHint() const {
    return {kTextLeft + 40, 0};
}

int SshConfigHostList::_rowAt(QPoint point) const {
    const std::vector<int>& tops = _topsFor(width());
    // Points in the gap below the last row, or outside the widget, hit no row.
    if (_rows.empty() || point.y() < 0 || point.y() >= tops.back() || !rect().contains(point)) return -1;
    // upper_bound over the row tops (excluding the end entry) finds the first top below the point,
    // and the row before it is the candidate. With tops 0 and 54, y = 52 gives row 0, whose rect
    // spans 0 to 49, so the point lies in the gap and the result is -1.
    const auto after = std::upper_bound(tops.begin(), tops.end() - 1, point.y());
    const int row = int(after - tops.begin()) - 1;
    return rowRect(row).contains(point) ? row : -1;
}

void SshConfigHostList::_setCurrent(int row) {
    if (_rows.empty()) return;
    // Clamping keeps Up on the first row and Down on the last row from leaving the list.
    _current = std::clamp(row, 0, rowCount() - 1);
    update();
    // The page around the list scrolls to the row.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            const QRect r = rowRect(_current);
            const QPoint at = mapTo(scroll->widget(), r.center());
            scroll->ensureVisible(at.x(), at.y(), 0, r.height() / 2 + kGap);
            break;
        }
}

void SshConfigHostList::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool enabled = isEnabled();
    const std::vector<int>& tops = _topsFor(width());
    const QRect exposed = event->rect();
    // Painting starts at the row that holds the exposed area's top and stops once a row starts
    // below its bottom, so a long list only paints what is visible.
    auto first = std::upper_bound(tops.begin(), tops.end() - 1, exposed.top());
    int row = std::max(0, int(first - tops.begin()) - 1);
    const bool ring = hasFocus() && FocusHighlight::instance().keyboard();
    for (; row < rowCount() && tops[std::size_t(row)] <= exposed.bottom(); ++row) {
        const QRect face = rowRect(row);
        HStates states;
        states.enabled = enabled;
        states.hovered = enabled && row == _hovered;
        states.pressed = enabled && row == _pressed;
        // The hover and press tint is drawn only when the state layer has some alpha.
        const QColor fill = states.layer(Qt::transparent, c.text);
        if (fill.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(face), Radii::control, Radii::control);
        }
        if (ring && row == _current) {
            p.setPen(QPen(c.focus, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(face).adjusted(1, 1, -1, -1), Radii::control, Radii::control);
        }
        const bool on = _checked[std::size_t(row)];
        // The box sits 2 pixels below the padding, matching the 2 + kBox used when measuring the
        // row.
        const QRectF box(face.left() + kPadding, face.top() + kPadding + 2, kBox, kBox);
        p.setBrush(on ? (enabled ? c.accent : c.textDisabled) : QColor(Qt::transparent));
        p.setPen(on ? Qt::NoPen : QPen(enabled ? c.borderStrong : c.textDisabled, 1));
        // The half-pixel inset puts the 1-pixel antialiased border on whole pixels.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), Radii::small, Radii::small);
        if (on) Icons::paint(p, box, Icons::check, 14, c.onAccent);
        blockOf(_rows[std::size_t(row)])
            .paint(p, face.left() + kTextLeft, face.top() + kPadding, face.width() - kTextLeft - kPadding, c,
                   enabled);
    }
}

void SshConfigHostList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Refreshes the cache for the new width, so later calls use it without rebuilding.
    _topsFor(width());
}

void SshConfigHostList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The pressed row is stored so that a toggle needs press and release on the same row; dragging
    // off the row cancels it.
    _pressed = _rowAt(event->position().toPoint());
    if (_pressed >= 0) _current = _pressed;
    update();
}

void SshConfigHostList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const int row = _rowAt(event->position().toPoint());
    const int pressed = _pressed;
    _pressed = -1;
    update();
    // Asks for the opposite state only; _checked stays as it is until the owner calls setChecked.
    if (row >= 0 && row == pressed && isEnabled()) Q_EMIT toggled(row, !_checked[std::size_t(row)]);
}

void SshConfigHostList::mouseMoveEvent(QMouseEvent* event) {
    const int row = _rowAt(event->position().toPoint());
    // Repaints only when the hovered row changes, not on every move.
    if (row != _hovered) {
        _hovered = row;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SshConfigHostList::leaveEvent(QEvent* event) {
    _hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void SshConfigHostList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            return _setCurrent(_current - 1);
        case Qt::Key_Down:
            return _setCurrent(_current + 1);
        case Qt::Key_Home:
            return _setCurrent(0);
        case Qt::Key_End:
            return _setCurrent(rowCount() - 1);
        case Qt::Key_Space:
            // _current starts at 0 even when there are no rows, hence the bounds check.
            if (_current >= 0 && _current < rowCount())
                Q_EMIT toggled(_current, !_checked[std::size_t(_current)]);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void SshConfigHostList::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Regaining focus scrolls the current row into view and repaints so the focus ring shows.
    _setCurrent(_current);
}

void SshConfigHostList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repaints so the focus ring goes away.
    update();
}

void SshConfigHostList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Disabled rows are drawn in the disabled colours, so a change of enabled state repaints.
    if (event->type() == QEvent::EnabledChange) update();
}

}  // namespace halvo
