#pragma once
// A list whose rows look as HListRow's do (a leading tile, a title over a subtitle, then
// trailing buttons, badges and notes), painted by one delegate instead of built as a widget
// per row: the model of the rows, the delegate and the view. The view is one Tab stop: Up and
// Down move between rows, Right and Left between a row and its buttons, Return or Space acts
// on what has the focus, and a click on the row or a button does the same. The menu key or a
// right click asks for the row's menu.
#include "design/components/h_tone.h"
#include "design/icons.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QListView>
#include <QStyledItemDelegate>

#include <map>
#include <utility>
#include <vector>

class QTimer;

namespace halvo {

// One trailing part of a row. Buttons (an icon, or a label as a small text button draws it)
// act; badges and notes only show.
struct HRowPart {
    enum class Kind { button, textButton, badge, note };
    Kind kind = Kind::button;
    QString name;  // the part's object name: what the view reports and what tests look for
    Icon icon;     // a button's icon, or a badge's (none for a note or a text button)
    QString text;  // a button's tooltip and announced name, a text button's label,
                   // a badge's label, a note's words

    bool acts() const { return kind == Kind::button || kind == Kind::textButton; }
    HTone tone = HTone::info;  // a badge's

    friend bool operator==(const HRowPart&, const HRowPart&) = default;
};

struct HRow {
    QString key;  // what the row stands for; the current row follows it across changes
    Icon leading;
    QString title;
    QString subtitle;
    std::vector<HRowPart> trailing;
    QString mark;       // a system's brand mark the tile shows instead of `leading`, when known
    bool busy = false;  // the tile spins while the row's subject is being worked on
    QString spoken;     // what assistive technology announces, if not the title and subtitle

    // The trailing part called `name`, if the row has one.
    const HRowPart* part(const QString& name) const;
    friend bool operator==(const HRow&, const HRow&) = default;
};

class HRowModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    // The same rows again change nothing.
    void setRows(std::vector<HRow> rows);
    const HRow& rowAt(int row) const { return _rows[std::size_t(row)]; }
    // The row whose key is `key`, or -1.
    int rowOf(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<HRow> _rows;
};

class HRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height of every row, the space below it included.
    int rowHeight() const;
    // Space below each row, and between its trailing parts.
    void setGap(int gap) { _gap = gap; }
    int gap() const { return _gap; }
    void setPartSpacing(int spacing) { _partSpacing = spacing; }

    // Where trailing part `part` of `row` lies in the row at `rect`; a button's is its hit
    // area (at least 44 by 44), whose face is the 40 by 40 square in its middle (a text
    // button's, its label's width and a small button's height).
    QRect partRect(const QRect& rect, const HRow& row, int part) const;
    // The button at `point`, or -1 (a badge, a note or the row itself).
    int buttonAt(const QRect& rect, const HRow& row, QPoint point) const;

    // The pointer's row and button (-1: none), the pressed ones, and the button of the current
    // row that has the keyboard focus (-1: the row).
    void setHovered(int row, int part);
    void setPressed(int row, int part);
    void setFocusedPart(int part) { _focusedPart = part; }
    // Where the busy tiles' spinners are in their turn, in degrees.
    void setSpinnerAngle(int angle) { _angle = angle; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  private:
    int _gap = 0;
    int _partSpacing = 0;
    int _hoveredRow = -1, _hoveredPart = -1;
    int _pressedRow = -1, _pressedPart = -1;
    int _focusedPart = -1;
    int _angle = 0;
};

// Sets `view` up as the painted lists are: `model` and `delegate`, the pointer tracked, no
// frame, rows of one height scrolled by the pixel, no sideways bar, no selection (the
// current row is the one that acts) and no background of its own.
void setUpPaintedList(QListView* view, QAbstractItemModel* model, QAbstractItemDelegate* delegate);

class HRowList : public QListView {
    Q_OBJECT
  public:
    // Shows `model`'s rows; the list takes the model as its own.
    explicit HRowList(HRowModel* model, QWidget* parent = nullptr);
    ~HRowList() override;
    HRowModel* rowModel() const { return _model; }
    HRowDelegate* rowDelegate() const { return _delegate; }

    // The list as tall as its rows, for a page that scrolls around it; otherwise it scrolls.
    void setFitsRows(bool fits);
    // The button of the current row that has the keyboard focus, or -1 for the row itself.
    int focusedPart() const { return _focusPart; }

    // In viewport coordinates (for tests): button `part` of `row` (empty when it has none),
    // and a point on the row away from its buttons.
    QRect partRect(int row, const QString& part) const;
    QPoint rowPoint(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void rowActivated(int row);
    void partActivated(int row, const QString& part);
    // The row's menu is asked for, to open at `globalPosition`.
    void menuRequested(int row, QPoint globalPosition);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    friend class HRowListAccessible;
    friend class HRowNodeAccessible;
    // What assistive technology sees of row `row`, or of its trailing part `part` (-1: the
    // row itself), made when first asked for and dropped when the rows change.
    QAccessibleInterface* _accessibleNode(int row, int part) const;
    void _dropAccessibleNodes();
    // The busy tiles' spinners turn while a row is busy.
    void _updateSpin();
    // The row and button (-1: the row itself) at `point`; row -1 outside the rows.
    std::pair<int, int> _hit(QPoint point) const;
    int _rowsHeight() const;
    void _focusPartOf(int part);
    // The buttons of `row`, as indices of its trailing parts, left to right.
    std::vector<int> _buttonsOf(int row) const;

    HRowModel* _model;
    HRowDelegate* _delegate;
    bool _fits = false;
    int _focusPart = -1;
    std::pair<int, int> _pressed{-1, -1};
    QString _currentKey;  // kept across a reset of the rows
    int _currentRow = -1;
    mutable std::map<std::pair<int, int>, QAccessible::Id> _accessibleNodes;
    QTimer* _spin;  // turns the busy tiles' spinners while a row is busy
    int _angle = 0;
};

}  // namespace halvo
