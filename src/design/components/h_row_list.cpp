/*
 * Paints the rows of an HRowModel in a QListView with no widget per row. HRowDelegate draws each
 * row: a leading tile, mark or spinner, the title and subtitle, and trailing buttons, text
 * buttons, badges and notes. It lays the trailing parts out right to left in partRect, and
 * HRowList uses that same partRect through _hit to turn presses, releases, moves, keys and
 * context-menu requests into rowActivated, partActivated and menuRequested. Hover, press, focused
 * part and spinner angle are kept by the list and copied into the delegate before each repaint.
 * HRowListAccessible and HRowNodeAccessible expose rows and their acting parts to assistive
 * technology through nodes cached per (row, part) and dropped on every model reset.
 */
#include "design/components/h_row_list.h"

#include "design/components/focus_highlight.h"
#include "design/components/h_button.h"
#include "design/components/h_interactive.h"
#include "design/components/h_target.h"
#include "design/components/host_os_icon.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "models/host_os.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

// As HListRow lays a row out: 12 around and between its parts, a 32 tile, 44 buttons with a
// 40 face and an 18 icon, badges as HBadge draws them and notes in the caption style.
constexpr int kPad = 12;
constexpr int kTile = 32;
constexpr int kButtonFace = 40;
constexpr int kButtonIcon = 18;
constexpr int kBadgeIcon = 12;
const TextStyle kBadgeStyle = TextStyles::caption.withWeight(500);
const TextStyle kNoteStyle = TextStyles::caption;
// As a small ghost HButton draws its label.
const TextStyle kTextButtonStyle = TextStyles::bodySmall.withWeight(500);
// Horizontal padding on each side of a text button's label.
constexpr int kTextButtonPadding = 24;

int textWidth(const TextStyle& style, const QString& text) {
    // Rounded up, so a box sized from it never cuts its text.
    return int(std::ceil(QFontMetricsF(style.font()).horizontalAdvance(text)));
}

QSize textButtonFace(const HRowPart& part) {
    return {2 * kTextButtonPadding + textWidth(kTextButtonStyle, part.text),
            HButton::heightFor(HButtonSize::sm)};
}

// Buttons take the full minimum target square; a text button takes the target box around its face;
// a badge's width is its text, plus an icon and 4 when it has one, plus 8 at each side, matching
// where paint puts its content.
QSize partSize(const HRowPart& part) {
    switch (part.kind) {
        case HRowPart::Kind::button:
            return {HTarget::kMinSide, HTarget::kMinSide};
        case HRowPart::Kind::textButton:
            return HTarget::boxFor(textButtonFace(part));
        case HRowPart::Kind::badge:
            return {textWidth(kBadgeStyle, part.text) + (part.icon.isNull() ? 0 : kBadgeIcon + 4) + 16,
                    kBadgeStyle.lineHeight + 8};
        case HRowPart::Kind::note:
            return {textWidth(kNoteStyle, part.text), kNoteStyle.lineHeight};
    }
    return {};
}

int textBlockHeight(const HRow& row) {
    // Title alone, or title, 2 px and subtitle.
    return TextStyles::body.lineHeight + (row.subtitle.isEmpty() ? 0 : 2 + TextStyles::bodySmall.lineHeight);
}

void drawLine(QPainter* painter, const QRect& rect, const TextStyle& style, const QColor& color,
              const QString& text) {
    const QFont font = style.font();
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

// The 2 px pen is inset by one pixel, so the stroke lies inside `around`.
void drawRing(QPainter* painter, const QRect& around, const QColor& color) {
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(around).adjusted(1, 1, -1, -1), Radii::control + 1, Radii::control + 1);
}

}  // namespace

// The first trailing part with that name, or nullptr.
const HRowPart* HRow::part(const QString& name) const {
    for (const HRowPart& p : trailing)
        if (p.name == name) return &p;
    return nullptr;
}

void HRowModel::setRows(std::vector<HRow> rows) {
    // Equal rows cause no reset, so the current row, hover and accessible nodes are all kept.
    if (rows == _rows) return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// The first row with that key, or −1.
int HRowModel::rowOf(const QString& key) const {
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].key == key) return int(i);
    return -1;
}

// A flat list: any valid parent has no children.
int HRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant HRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const HRow& row = rowAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::AccessibleTextRole:
            // A spoken text replaces the default "title, subtitle".
            if (!row.spoken.isEmpty()) return row.spoken;
            return row.subtitle.isEmpty() ? row.title : row.title + QStringLiteral(", ") + row.subtitle;
        default:
            return {};
    }
}

// rowHeight is one height for every row, whatever the row holds, plus _gap of empty space below
// the face; this is what uniform item sizes in the view and _rowsHeight rely on.
int HRowDelegate::rowHeight() const {
    // Every row as tall as the tallest one can be: a title over a subtitle, or a button.
    const int content = std::max(
        {kTile, TextStyles::body.lineHeight + 2 + TextStyles::bodySmall.lineHeight, int(HTarget::kMinSide)});
    return content + 2 * kPad + _gap;
}

QSize HRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight()};
}

// Parts are placed from the right, kPad in from the face's right edge, each centred vertically in
// the face (the rect less the gap) and _partSpacing apart. Example: a face whose right edge is 399
// starts at 388; a 44 px last part fills 344 to 387, and the next one ends at 344 − spacing. An
// out-of-range part gives an empty rect.
QRect HRowDelegate::partRect(const QRect& rect, const HRow& row, int part) const {
    if (part < 0 || part >= int(row.trailing.size())) return {};
    const QRect face = rect.adjusted(0, 0, 0, -_gap);
    int right = face.right() - kPad + 1;
    for (int i = int(row.trailing.size()) - 1; i >= 0; --i) {
        const QSize size = partSize(row.trailing[std::size_t(i)]);
        const QRect at(right - size.width(), face.top() + (face.height() - size.height()) / 2, size.width(),
                       size.height());
        if (i == part) return at;
        right = at.left() - _partSpacing;
    }
    return {};
}

int HRowDelegate::buttonAt(const QRect& rect, const HRow& row, QPoint point) const {
    // Only parts whose acts() is true can be hit; the lowest such index under the point is
    // returned, −1 if none.
    for (int i = 0; i < int(row.trailing.size()); ++i)
        if (row.trailing[std::size_t(i)].acts() && partRect(rect, row, i).contains(point)) return i;
    return -1;
}

// Only stores the values; the caller repaints.
void HRowDelegate::setHovered(int row, int part) {
    _hoveredRow = row;
    _hoveredPart = part;
}

void HRowDelegate::setPressed(int row, int part) {
    _pressedRow = row;
    _pressedPart = part;
}

void HRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const auto* model = static_cast<const HRowModel*>(index.model());
    const HRow& row = model->rowAt(index.row());
    const HalvoColors& c = HalvoTheme::colors(option.widget);
    const QRect face = option.rect.adjusted(0, 0, 0, -_gap);
    // The focus ring shows only with focus and while FocusHighlight reports the keyboard.
    const bool ringShown = (option.state & QStyle::State_HasFocus) && FocusHighlight::instance().keyboard();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The row's own layer: hovered anywhere on it, pressed outside its buttons.
    HStates rowStates;
    rowStates.enabled = true;
    rowStates.hovered = _hoveredRow == index.row();
    // The row darkens only for a press that began outside its buttons, so pressing a button tints
    // the button alone.
    rowStates.pressed = _pressedRow == index.row() && _pressedPart < 0;
    const QColor fill = rowStates.layer(Qt::transparent, c.text);
    if (fill.alpha() > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(face, Radii::control, Radii::control);
    }
    // With no part focused, the ring goes around the whole row.
    if (ringShown && _focusedPart < 0) drawRing(painter, face, c.focus);

    // The leading tile.
    const QRectF tile(face.left() + kPad, face.top() + (face.height() - kTile) / 2, kTile, kTile);
    painter->setPen(QPen(c.border, 1));
    painter->setBrush(c.surfaceSunken);
    painter->drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), Radii::control, Radii::control);
    if (row.busy) {
        const QRectF spin(tile.center().x() - 7, tile.center().y() - 7, 14, 14);
        painter->setPen(QPen(c.accent, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree; 270° of arc, turned by the spinner
        // angle.
        painter->drawArc(spin, -_angle * 16, 270 * 16);
    } else if (!row.mark.isEmpty() && HostOs::markFor(row.mark.toStdString())) {
        HostOsIcon::paintMark(*painter, tile.toRect().adjusted(8, 8, -8, -8), row.mark, c.textSecondary, {});
    } else {
        Icons::paint(*painter, tile, row.leading, kTile / 2, c.textSecondary);
    }

    // The trailing parts.
    int right = face.right() - kPad + 1;
    for (int i = 0; i < int(row.trailing.size()); ++i) {
        const HRowPart& part = row.trailing[std::size_t(i)];
        const QRect at = partRect(option.rect, row, i);
        // right ends at the leftmost part's left edge, where the text has to stop.
        right = std::min(right, at.left());
        switch (part.kind) {
            case HRowPart::Kind::button: {
                HStates states;
                states.enabled = true;
                states.hovered = _hoveredRow == index.row() && _hoveredPart == i;
                states.pressed = _pressedRow == index.row() && _pressedPart == i;
                // The 40 px face is centred in the 44 px target.
                const QRect button = HTarget::centred(at, {kButtonFace, kButtonFace});
                painter->setPen(Qt::NoPen);
                painter->setBrush(states.layer(Qt::transparent, c.textSecondary));
                painter->drawRoundedRect(QRectF(button), Radii::control, Radii::control);
                Icons::paint(*painter, QRectF(button), part.icon, kButtonIcon, c.textSecondary);
                if (ringShown && _focusedPart == i) drawRing(painter, button.adjusted(-2, -2, 2, 2), c.focus);
                break;
            }
            case HRowPart::Kind::textButton: {
                HStates states;
                states.enabled = true;
                states.hovered = _hoveredRow == index.row() && _hoveredPart == i;
                states.pressed = _pressedRow == index.row() && _pressedPart == i;
                const QRect button = HTarget::centred(at, textButtonFace(part));
                painter->setPen(Qt::NoPen);
                painter->setBrush(states.layer(Qt::transparent, c.accent));
                painter->drawRoundedRect(QRectF(button), Radii::control, Radii::control);
                // Placed as a button places its label: from the centre, a whole-pixel width.
                const int labelWidth = textWidth(kTextButtonStyle, part.text);
                painter->setPen(c.accent);
                painter->setFont(kTextButtonStyle.font());
                painter->drawText(QRectF(QRectF(button).center().x() - labelWidth / 2.0, button.top(),
                                         labelWidth + 1, button.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter, part.text);
                if (ringShown && _focusedPart == i) drawRing(painter, button.adjusted(-2, -2, 2, 2), c.focus);
                break;
            }
            case HRowPart::Kind::badge: {
                const ToneColors tone = toneColors(part.tone, c);
                painter->setPen(Qt::NoPen);
                painter->setBrush(tone.fill);
                painter->drawRoundedRect(at, Radii::small, Radii::small);
                // Content starts 8 px in; the text stops 7 px short of the badge's right edge.
                int x = at.left() + 8;
                if (!part.icon.isNull()) {
                    Icons::paint(*painter, QRectF(x, at.top(), kBadgeIcon, at.height()), part.icon,
                                 kBadgeIcon, tone.text);
                    x += kBadgeIcon + 4;
                }
                drawLine(painter, QRect(x, at.top() + 4, at.right() - 7 - x, kBadgeStyle.lineHeight),
                         kBadgeStyle, tone.text, part.text);
                break;
            }
            case HRowPart::Kind::note:
                drawLine(painter, at, kNoteStyle, c.textMuted, part.text);
                break;
        }
    }
    // Keeps kPad between the text and the first part.
    if (!row.trailing.empty()) right -= kPad;

    // The title over the subtitle, centred as one block.
    const int left = int(tile.right()) + kPad;
    const int width = std::max(0, right - left);
    // Title and subtitle are centred together as one block, not one by one.
    int y = face.top() + (face.height() - textBlockHeight(row)) / 2;
    drawLine(painter, QRect(left, y, width, TextStyles::body.lineHeight), TextStyles::body, c.text,
             row.title);
    if (!row.subtitle.isEmpty()) {
        y += TextStyles::body.lineHeight + 2;
        drawLine(painter, QRect(left, y, width, TextStyles::bodySmall.lineHeight), TextStyles::bodySmall,
                 c.textMuted, row.subtitle);
    }
    painter->restore();
}

bool HRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (!index.isValid() || event->type() != QEvent::ToolTip) return false;
    const HRow& row = static_cast<const HRowModel*>(index.model())->rowAt(index.row());
    // Icon buttons show their text as a tooltip. Returning true in every case keeps the default
    // tooltip from appearing over the rest of the row.
    const int button = buttonAt(option.rect, row, event->pos());
    // A text button says what it does on its face.
    if (button < 0 || row.trailing[std::size_t(button)].kind == HRowPart::Kind::textButton) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), row.trailing[std::size_t(button)].text, view);
    return true;
}

void setUpPaintedList(QListView* view, QAbstractItemModel* model, QAbstractItemDelegate* delegate) {
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::NoFrame);
    // Uniform sizes let the view use one row height; there is no selection, and the current row
    // shows through the focus ring.
    view->setUniformItemSizes(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->viewport()->setAutoFillBackground(false);
}

// What assistive technology sees of the list: its rows as list items named as they are
// announced, each with its buttons as children named as their tooltips (a text button by its
// label), so that a reader finds a row's button by its name and can press it.
class HRowListAccessible : public QAccessibleWidget {
  public:
    // Its children are the rows, each reached as a cached node with part −1.
    explicit HRowListAccessible(HRowList* list) : QAccessibleWidget(list, QAccessible::List) {}
    HRowList* list() const { return static_cast<HRowList*>(widget()); }

    int childCount() const override { return list()->_model->rowCount(); }
    QAccessibleInterface* child(int index) const override {
        // The cache hands back the same interface each time, which indexOfChild relies on when it
        // compares pointers.
        return index >= 0 && index < childCount() ? list()->_accessibleNode(index, -1) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (list()->_accessibleNode(i, -1) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y arrive in global coordinates.
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = list()->_hit(at).first;
        return row < 0 ? nullptr : list()->_accessibleNode(row, -1);
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = list()->currentIndex();
        if (!list()->hasFocus() || !current.isValid()) return nullptr;
        // With a focused part this is that part's node; otherwise it is the row's.
        return list()->_accessibleNode(current.row(), list()->_focusPart);
    }
};

// A row node (part −1) or one of a row's acting parts. It has no QObject of its own, and its
// QPointer to the list makes it invalid once the list is gone.
class HRowNodeAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    HRowNodeAccessible(HRowList* list, int row, int part) : _list(list), _row(row), _part(part) {}

    bool isValid() const override {
        // A row past the end, after the rows shrank, is invalid, and so is a part past that row's
        // parts.
        if (!_list || _row >= _list->_model->rowCount()) return false;
        return _part < int(_list->_model->rowAt(_row).trailing.size());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return _list ? _list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        if (!_list) return nullptr;
        // A row's parent is the list; a part's parent is its row node.
        return _part < 0 ? QAccessible::queryAccessibleInterface(_list.data())
                         : _list->_accessibleNode(_row, -1);
    }
    int childCount() const override {
        // Only row nodes have children: their acting parts, in order.
        return _part < 0 && isValid() ? int(_list->_buttonsOf(_row).size()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return _list->_accessibleNode(_row, _list->_buttonsOf(_row)[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y)) return child(i);
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        if (_part < 0) return _list->_model->index(_row).data(Qt::AccessibleTextRole).toString();
        return _list->_model->rowAt(_row).trailing[std::size_t(_part)].text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // The row without its gap, or the part's rect inside it, mapped to global coordinates.
        const QRect row =
            _list->visualRect(_list->_model->index(_row)).adjusted(0, 0, 0, -_list->_delegate->gap());
        const QRect local =
            _part < 0 ? row : _list->_delegate->partRect(row, _list->_model->rowAt(_row), _part);
        return QRect(_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        return _part < 0 ? QAccessible::ListItem : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        // Focused only when the list has focus and both the current row and the focused part match
        // this node.
        state.focused =
            _list->hasFocus() && _list->currentIndex().row() == _row && _list->_focusPart == _part;
        const QRect local = _list->visualRect(_list->_model->index(_row));
        state.invisible = !_list->isVisible();
        state.offscreen = !_list->viewport()->rect().intersects(local);
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Pressing does what a click does: the same two signals.
        if (action != pressAction() || !isValid()) return;
        if (_part < 0)
            Q_EMIT _list->rowActivated(_row);
        else
            Q_EMIT _list->partActivated(_row, _list->_model->rowAt(_row).trailing[std::size_t(_part)].name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<HRowList> _list;
    int _row;
    int _part;
};

namespace {

QAccessibleInterface* rowListAccessible(const QString& className, QObject* object) {
    // Qt passes the class name with its namespace; only widgets are accepted.
    if (className == QLatin1String("halvo::HRowList") && object && object->isWidgetType())
        return new HRowListAccessible(static_cast<HRowList*>(object));
    return nullptr;
}

}  // namespace

QAccessibleInterface* HRowList::_accessibleNode(int row, int part) const {
    const auto found = _accessibleNodes.find({row, part});
    // Nodes are registered once, and the id keeps them; cached entries are deleted by
    // _dropAccessibleNodes.
    if (found != _accessibleNodes.end()) return QAccessible::accessibleInterface(found->second);
    auto* node = new HRowNodeAccessible(const_cast<HRowList*>(this), row, part);
    _accessibleNodes[{row, part}] = QAccessible::registerAccessibleInterface(node);
    return node;
}

void HRowList::_dropAccessibleNodes() {
    for (const auto& [key, id] : _accessibleNodes) QAccessible::deleteAccessibleInterface(id);
    _accessibleNodes.clear();
}

HRowList::~HRowList() {
    _dropAccessibleNodes();
}

HRowList::HRowList(HRowModel* model, QWidget* parent) : QListView(parent), _model(model) {
    // A static local, so the factory is installed once per process, on the first list made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowListAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // The list owns the model from now on.
    _model->setParent(this);
    _delegate = new HRowDelegate(this);
    setUpPaintedList(this, _model, _delegate);
    setFocusPolicy(Qt::StrongFocus);
    // A change in how focus is shown repaints the rows, so the ring appears or goes.
    connect(&FocusHighlight::instance(), &FocusHighlight::changed, viewport(), qOverload<>(&QWidget::update));
    // A new current row starts on the row itself, not on a part.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { _focusPartOf(-1); });
    // The current row follows what it shows; hover and press start again on the new rows.
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        _currentRow = currentIndex().row();
        _currentKey = currentIndex().isValid() ? _model->rowAt(_currentRow).key : QString();
    });
    // After a reset, nodes, hover and press are cleared; the current row follows its key, or else
    // keeps its position capped at the last row. Example: current row 5 whose key is gone, with 3
    // rows left, becomes row 2; an empty model gets no current row.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _dropAccessibleNodes();
        _pressed = {-1, -1};
        _delegate->setHovered(-1, -1);
        _delegate->setPressed(-1, -1);
        const int count = _model->rowCount();
        int row = _model->rowOf(_currentKey);
        if (row < 0 && _currentRow >= 0 && count > 0) row = std::min(_currentRow, count - 1);
        if (row >= 0) setCurrentIndex(_model->index(row));
        if (_fits) updateGeometry();
        _updateSpin();
    });
    _spin = new QTimer(this);
    _spin->setInterval(50);
    connect(_spin, &QTimer::timeout, this, [this] {
        // 30° every 50 ms: twelve steps per turn, one turn every 600 ms.
        _angle = (_angle + 30) % 360;
        _delegate->setSpinnerAngle(_angle);
        viewport()->update();
    });
    _updateSpin();
}

// The timer runs only while some row is busy.
void HRowList::_updateSpin() {
    bool busy = false;
    for (int i = 0; i < _model->rowCount() && !busy; ++i) busy = _model->rowAt(i).busy;
    if (!busy)
        _spin->stop();
    else if (!_spin->isActive())
        _spin->start();
}

void HRowList::setFitsRows(bool fits) {
    _fits = fits;
    // When fitting, the list is as tall as all its rows, fixed in height and without a vertical
    // bar.
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, fits ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    updateGeometry();
}

int HRowList::_rowsHeight() const {
    return _model->rowCount() * _delegate->rowHeight();
}

QSize HRowList::sizeHint() const {
    return _fits ? QSize(QListView::sizeHint().width(), _rowsHeight()) : QListView::sizeHint();
}

QSize HRowList::minimumSizeHint() const {
    return _fits ? QSize(QListView::minimumSizeHint().width(), _rowsHeight()) : QListView::minimumSizeHint();
}

// The first part with that name; an empty rect for a bad row or an unknown name.
QRect HRowList::partRect(int row, const QString& part) const {
    if (row < 0 || row >= _model->rowCount()) return {};
    const HRow& r = _model->rowAt(row);
    for (int i = 0; i < int(r.trailing.size()); ++i)
        if (r.trailing[std::size_t(i)].name == part)
            return _delegate->partRect(visualRect(_model->index(row)), r, i);
    return {};
}

QPoint HRowList::rowPoint(int row) const {
    const QRect rect = visualRect(_model->index(row));
    // A point inside the row's face, halfway down its height less the gap.
    return {rect.left() + 80, rect.top() + (rect.height() - _delegate->gap()) / 2};
}

// (row, part), where part is −1 on the row's body; the gap below a row, and any point off the
// rows, gives (−1, −1).
std::pair<int, int> HRowList::_hit(QPoint point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {-1, -1};
    const QRect rect = visualRect(index);
    // The space below a row is no part of it.
    if (!rect.adjusted(0, 0, 0, -_delegate->gap()).contains(point)) return {-1, -1};
    return {index.row(), _delegate->buttonAt(rect, _model->rowAt(index.row()), point)};
}

// Indexes of the row's acting parts, in order; keyboard moves and accessible children both walk
// this list.
std::vector<int> HRowList::_buttonsOf(int row) const {
    std::vector<int> buttons;
    if (row < 0 || row >= _model->rowCount()) return buttons;
    const HRow& r = _model->rowAt(row);
    for (int i = 0; i < int(r.trailing.size()); ++i)
        if (r.trailing[std::size_t(i)].acts()) buttons.push_back(i);
    return buttons;
}

void HRowList::_focusPartOf(int part) {
    _focusPart = part;
    _delegate->setFocusedPart(part);
    viewport()->update();
}

void HRowList::mousePressEvent(QMouseEvent* event) {
    // Only a left press is recorded; after the base handling, focus goes back to the row itself.
    _pressed = event->button() == Qt::LeftButton ? _hit(event->position().toPoint()) : std::pair(-1, -1);
    _delegate->setPressed(_pressed.first, _pressed.second);
    QListView::mousePressEvent(event);
    _focusPartOf(-1);
}

void HRowList::mouseMoveEvent(QMouseEvent* event) {
    const auto [row, part] = _hit(event->position().toPoint());
    _delegate->setHovered(row, part);
    // Hover is recomputed on every move, and the pointing cursor shows anywhere on a row.
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
    QListView::mouseMoveEvent(event);
}

void HRowList::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    const std::pair<int, int> hit = _hit(event->position().toPoint());
    // A click is a left release on the same row and part the press began on, so dragging from a
    // button onto the row body activates nothing.
    const bool clicked = event->button() == Qt::LeftButton && hit.first >= 0 && hit == _pressed;
    _pressed = {-1, -1};
    _delegate->setPressed(-1, -1);
    viewport()->update();
    if (!clicked) return;
    if (hit.second < 0)
        Q_EMIT rowActivated(hit.first);
    else
        Q_EMIT partActivated(hit.first, _model->rowAt(hit.first).trailing[std::size_t(hit.second)].name);
}

void HRowList::leaveEvent(QEvent* event) {
    // Leaving the list clears the hover.
    _delegate->setHovered(-1, -1);
    viewport()->update();
    QListView::leaveEvent(event);
}

void HRowList::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the menu key) the menu belongs to the current row.
    const bool keys = event->reason() == QContextMenuEvent::Keyboard;
    // From the menu key, the menu belongs to the current row and opens at its centre; from the
    // mouse, only over a row, at the pointer.
    const int row = keys ? currentIndex().row() : _hit(event->pos()).first;
    if (row < 0) return;
    const QPoint at =
        keys ? viewport()->mapToGlobal(visualRect(_model->index(row)).center()) : event->globalPos();
    Q_EMIT menuRequested(row, at);
}

void HRowList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    // With modifiers held or no current row, the view handles the key as usual.
    if (!current.isValid() || mods != Qt::NoModifier) {
        QListView::keyPressEvent(event);
        return;
    }
    const int row = current.row();
    const std::vector<int> buttons = _buttonsOf(row);
    // at is end() when focus is on the row body rather than on a part.
    const auto at = std::find(buttons.begin(), buttons.end(), _focusPart);
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (_focusPart < 0)
                Q_EMIT rowActivated(row);
            else
                Q_EMIT partActivated(row, _model->rowAt(row).trailing[std::size_t(_focusPart)].name);
            return;
        // Right moves from the row to its first button, then to each next one, and stops at the
        // last.
        case Qt::Key_Right:
            if (_focusPart < 0 && !buttons.empty())
                _focusPartOf(buttons.front());
            else if (at != buttons.end() && at + 1 != buttons.end())
                _focusPartOf(*(at + 1));
            return;
        case Qt::Key_Left:
            // Left steps back, and from the first button returns to the row itself.
            if (at != buttons.end()) _focusPartOf(at == buttons.begin() ? -1 : *(at - 1));
            return;
        default:
            // Up, Down and the rest move the current row in the view; its currentChanged then puts
            // focus back on the row body.
            QListView::keyPressEvent(event);
    }
}

}  // namespace halvo
