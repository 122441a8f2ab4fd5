/*
 * Builds the pop-up menu on an HOverlay. The constructor turns each HMenuEntry into an HMenuRow
 * inside a scroll area on an HSurface panel, and placePanel sizes that panel from the rows and
 * clamps it into the window. The rows and the keyboard share one current index, set through
 * _setCurrent: hovering, Up, Down, Home and End move it. A left release on a row, or Enter, Return
 * or Space, calls choose, which emits chosen once and finishes the overlay; a dismissal emits
 * chosen(-1) instead, and the _chosen flag keeps the two apart. openHMenu and detail::menuChoice
 * wrap the menu for a callback or a future.
 */
#include "design/components/h_menu.h"

#include "design/components/accessible_role.h"
#include "design/components/answer.h"
#include "design/components/h_interactive.h"
#include "design/components/h_surface.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace halvo {

namespace {
// Horizontal layout of a row, in pixels: padding at each side, the slot for the icon or check
// mark, the icon drawn inside that slot, and the gap before a key hint; a further 8 separates the
// slot from the label.
constexpr int kSidePadding = 12;
constexpr int kIconSlot = 24;
constexpr int kMenuIconSize = 16;
constexpr int kHintGap = 16;
}  // namespace

// One hand-painted row. It keeps a copy of its entry and its index among all entries, dividers
// included, and reads the menu's current index to draw its highlight; as a friend of HMenu it can
// set that index.
class HMenuRow : public QWidget {
  public:
    HMenuRow(HMenu* menu, int index, const HMenuEntry& entry, QWidget* parent)
        : QWidget(parent), _menu(menu), _index(index), _entry(entry) {
        // A divider is shorter and returns early, so it gets no hover, cursor or enabled state;
        // selectable() also keeps it out of the current index and out of choose.
        setFixedHeight(entry.divider ? HMenu::kDividerHeight : HMenu::kRowHeight);
        // Rows never take focus: keys reach the menu itself, which moves the current index and
        // repaints the rows.
        setFocusPolicy(Qt::NoFocus);
        if (entry.divider) {
            markAccessible(this, QAccessible::Separator);
            return;
        }
        markAccessible(this, QAccessible::MenuItem);
        setAccessibleName(entry.label);
        // Hover and mouse tracking deliver enter and move events with no button held, so the
        // pointer alone moves the current row.
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setCursor(entry.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setEnabled(entry.enabled);
    }

    const HMenuEntry& entry() const { return _entry; }
    bool selectable() const { return !_entry.divider && _entry.enabled; }

    // Width the row needs to show its label and hint without eliding; 0 for a divider, so dividers
    // never widen the menu. Example: a 100.3 px label and a 40 px hint give 24 + 24 + 8 + 100.3 +
    // 16 + 40 = 212.3, rounded up to 213.
    int naturalWidth() const {
        if (_entry.divider) return 0;
        const double label = QFontMetricsF(TextStyles::bodySmall.font()).horizontalAdvance(_entry.label);
        const double hint =
            _entry.hint.isEmpty()
                ? 0
                : kHintGap + QFontMetricsF(TextStyles::caption.font()).horizontalAdvance(_entry.hint);
        return int(std::ceil(2 * kSidePadding + kIconSlot + 8 + label + hint));
    }

    // A disabled row is muted even when it is destructive.
    QColor labelColor() const {
        const HalvoColors& c = HalvoTheme::colors(this);
        if (!_entry.enabled) return c.textDisabled;
        return _entry.destructive ? c.danger : c.text;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_entry.divider) {
            // A one-pixel line centred in the row: in an 8 px divider it spans y 3.5 to 4.5.
            p.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), c.border);
            return;
        }
        if (selectable()) {
            const bool current = _menu->currentIndex() == _index;
            // Pressed (0.12) wins over current (0.08). At 0 nothing is drawn, so only the current
            // or pressed selectable row is tinted.
            const double ink = _pressed ? 0.12 : current ? 0.08 : 0;
            if (ink > 0) p.fillRect(rect(), StateLayer::over(Qt::transparent, c.text, ink));
        }
        const QColor label = labelColor();
        const QRectF slot(kSidePadding, 0, kIconSlot, height());
        // With no checked value the row shows its icon; checked true shows a check mark; checked
        // false leaves the slot empty, so labels still line up with the checked rows.
        if (!_entry.checked) {
            Icons::paint(p, slot, _entry.icon, kMenuIconSize, _entry.destructive ? label : c.textSecondary);
        } else if (*_entry.checked) {
            Icons::paint(p, slot, Icons::check, kMenuIconSize, _entry.destructive ? label : c.textSecondary);
        }
        // Space is taken from the right: the hint is drawn first, and the label ends kHintGap
        // before it. Example: width 220 gives right 208; a 40 px hint fills 168 to 208, leaving
        // right at 152, so a label starting at 44 gets 108 px before it is elided.
        double right = width() - kSidePadding;
        if (!_entry.hint.isEmpty()) {
            const QFont font = TextStyles::caption.font();
            const double w = QFontMetricsF(font).horizontalAdvance(_entry.hint);
            p.setFont(font);
            p.setPen(c.textMuted);
            p.drawText(QRectF(right - w, 0, w, height()), Qt::AlignRight | Qt::AlignVCenter, _entry.hint);
            right -= w + kHintGap;
        }
        const QFont font = TextStyles::bodySmall.font();
        // Same offset as in naturalWidth, so a menu at its natural width shows the whole label;
        // the max keeps the text width from going negative in a narrow row.
        const double x = kSidePadding + kIconSlot + 8;
        p.setFont(font);
        p.setPen(label);
        p.drawText(QRectF(x, 0, std::max(0.0, right - x), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(_entry.label, Qt::ElideRight, std::max(0.0, right - x)));
    }

    void enterEvent(QEnterEvent*) override {
        if (selectable()) _menu->_setCurrent(_index);
    }
    // Moving inside the row takes the current index back after the keyboard has moved it elsewhere
    // while the pointer stayed put.
    void mouseMoveEvent(QMouseEvent*) override {
        if (selectable() && _menu->currentIndex() != _index) _menu->_setCurrent(_index);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepted even when ignored, so the press does not travel on to the row's parents.
        event->accept();
        if (!selectable() || event->button() != Qt::LeftButton) return;
        _pressed = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A tap needs the press to have started on this row and the release to land inside it;
        // dragging off the row before releasing cancels it.
        const bool tap = _pressed && rect().contains(event->position().toPoint());
        _pressed = false;
        update();
        if (tap && selectable()) _menu->choose(_index);
    }

  private:
    HMenu* _menu;
    int _index;
    HMenuEntry _entry;
    // Set only by a left press on a selectable row.
    bool _pressed = false;
};

// The global position is mapped into the window once, here; later moves of the window do not
// change it.
HMenu::HMenu(QWidget* context, QPoint position, std::vector<HMenuEntry> entries)
    : HOverlay(context, Barrier::clear),
      _position(context->window()->mapFromGlobal(position)),
      _entries(std::move(entries)) {
    _surface = new HSurface(Radii::control, true);
    _surface->setObjectName(QStringLiteral("menu"));
    markAccessible(_surface, QAccessible::PopupMenu);
    auto* outer = new QVBoxLayout(_surface);
    const int m = _surface->margin();
    outer->setContentsMargins(m + 1, m + 1, m + 1, m + 1);
    auto* scroll = new QScrollArea(_surface);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the scroll area's width. Rows elide instead of scrolling sideways, so there
    // is no horizontal bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No filled backgrounds, so the surface shows through behind the rows.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    _list = new QWidget;
    auto* column = new QVBoxLayout(_list);
    // The one extra pixel of the outer margins is taken back here, so the rows get exactly the
    // height placePanel computes: (h + 2m) − 2(m + 1) − 2·7 = h − 16, the sum of the row heights.
    // The +2 added to the width in placePanel does the same across.
    column->setContentsMargins(0, kVerticalPadding - 1, 0, kVerticalPadding - 1);
    column->setSpacing(0);
    // Row indexes equal entry indexes, dividers included, so the index in chosen points straight
    // back into the caller's list.
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        auto* row = new HMenuRow(this, int(i), _entries[i], _list);
        _rows.push_back(row);
        column->addWidget(row);
    }
    scroll->setWidget(_list);
    _list->setAutoFillBackground(false);
    // setPanel reparents the surface to the overlay and makes presses outside it dismiss.
    setPanel(_surface);
    // Escape or a press outside leads here; choose calls finish rather than dismiss, so after a
    // choice this never fires, and the flag keeps chosen to a single emission.
    connect(this, &HOverlay::dismissed, this, [this] {
        if (_chosen) return;
        _chosen = true;
        Q_EMIT chosen(-1);
    });
}

std::vector<QWidget*> HMenu::rows() const {
    return {_rows.begin(), _rows.end()};
}

// The surface less its margin: the rectangle placePanel worked out.
QRect HMenu::menuRect() const {
    const int m = _surface->margin();
    return _surface->geometry().adjusted(m, m, -m, -m);
}

// Width is the widest row plus 2, clamped to 220–320 and then capped to the window area; height is
// 16 plus the row heights, capped to the area, in which case the scroll area scrolls. Example: an
// 800×600 window gives an area from 8 to 791 across; a 220×200 menu asked for at (700, 500) is
// placed at (572, 392).
void HMenu::placePanel() {
    int natural = 0;
    int height = 2 * kVerticalPadding;
    for (HMenuRow* row : _rows) {
        natural = std::max(natural, row->naturalWidth());
        height += row->height();
    }
    const QRect area = rect().adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    const int w = std::min(std::clamp(natural + 2, kMinWidth, kMaxWidth), std::max(1, area.width()));
    const int h = std::min(height, std::max(1, area.height()));
    // The corner goes at the point, moved as little as needed to stay in the window.
    const int x = std::clamp(_position.x(), area.left(), std::max(area.left(), area.right() + 1 - w));
    const int y = std::clamp(_position.y(), area.top(), std::max(area.top(), area.bottom() + 1 - h));
    const int m = _surface->margin();
    // The surface is grown by its margin on each side, so the visible menu lands exactly on (x, y,
    // w, h).
    _surface->setGeometry(QRect(x, y, w, h).adjusted(-m, -m, m, m));
}

// Repaints only the old and new rows. The list's grandparent is the scroll area (the viewport lies
// between), which scrolls the row into view. A Focus event is sent for the row because rows never
// take real focus.
void HMenu::_setCurrent(int index) {
    if (_current == index) return;
    const int before = _current;
    _current = index;
    if (before >= 0) _rows[std::size_t(before)]->update();
    if (index >= 0) {
        HMenuRow* row = _rows[std::size_t(index)];
        row->update();
        if (auto* scroll = qobject_cast<QScrollArea*>(_list->parentWidget()->parentWidget()))
            scroll->ensureWidgetVisible(row, 0, 0);
        QAccessibleEvent event(row, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// From no current row, step +1 starts at the first row and −1 at the last; otherwise the index
// wraps, and adding n keeps it non-negative. Dividers and disabled rows are skipped, at most n
// tries, so a menu with nothing selectable leaves the index as it is. Example: 4 rows with row 1 a
// divider, current 0, step +1: 1 is skipped and 2 is taken.
void HMenu::_move(int step) {
    const int n = int(_rows.size());
    if (n == 0) return;
    int i = _current;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (_rows[std::size_t(i)]->selectable()) {
            _setCurrent(i);
            return;
        }
    }
}

void HMenu::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Down:
            _move(1);
            return;
        case Qt::Key_Up:
            _move(-1);
            return;
        case Qt::Key_Home:
            // Clearing the index makes _move start from an end, so Home lands on the first
            // selectable row and End on the last.
            _current = -1;
            _move(1);
            return;
        case Qt::Key_End:
            _current = -1;
            _move(-1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Only a fresh press chooses, not a held key's repeats; with no current row these keys
            // do nothing.
            if (!event->isAutoRepeat() && _current >= 0) choose(_current);
            return;
        default:
            // HOverlay handles the rest: Escape dismisses, and every other key is swallowed.
            HOverlay::keyPressEvent(event);
    }
}

// Ignores a second choice, indexes out of range, dividers and disabled rows. chosen is emitted
// before finish, while the menu still exists.
void HMenu::choose(int index) {
    if (_chosen || index < 0 || index >= int(_rows.size()) || !_rows[std::size_t(index)]->selectable())
        return;
    _chosen = true;
    Q_EMIT chosen(index);
    finish();
}

// The menu is parented to the context's window and deletes itself once finished; the connection's
// context is the menu, so it goes with it. An empty onChoice is allowed.
HMenu* openHMenu(QWidget* context, QPoint position, std::vector<HMenuEntry> entries,
                 std::function<void(int)> onChoice) {
    auto* menu = new HMenu(context, position, std::move(entries));
    QObject::connect(menu, &HMenu::chosen, menu, [onChoice](int index) {
        if (onChoice) onChoice(index);
    });
    menu->open();
    return menu;
}

// answer.give becomes the menu's callback, so the returned future settles with the index the menu
// reports.
QFuture<int> detail::menuChoice(QWidget* context, QPoint position, std::vector<HMenuEntry> entries) {
    Answer<int> answer = makeAnswer(-1);
    openHMenu(context, position, std::move(entries), answer.give);
    return answer.future;
}

// Null gives QPoint(); a view not yet shown or created gives its window's top-left corner;
// otherwise its bottom-left corner, all in global coordinates.
QPoint menuAnchorOf(const QWidget* view) {
    if (!view) return {};
    const QWidget* window = view->window();
    if (!view->isVisible() || !view->testAttribute(Qt::WA_WState_Created))
        return window->mapToGlobal(QPoint(0, 0));
    return view->mapToGlobal(QPoint(0, view->height()));
}

}  // namespace halvo
