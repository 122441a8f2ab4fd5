/*
 * The model keeps the entries, their subtitles worked out once per listing, and the one row being
 * dragged, which the delegate paints faded. The delegate paints each row at a fixed height and
 * exposes the rectangles of the rename and delete buttons, which the view's hit test reuses so
 * painted buttons and clickable areas stay in step. The view turns a press and release on the same
 * row into press(), a move past the drag distance into a copy drag of a file row, and Return,
 * Space, Delete and Shift+F10 into the same calls. An unset onTap, onRename, onRemove, onMenu or
 * dragOf makes its action do nothing.
 */
#include "features/files/file_list_view.h"

#include "design/components/focus_highlight.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/files/file_listing.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace halvo {

FileDragMime::FileDragMime(FileDrag drag) : _drag(std::move(drag)) {
    // The data under the custom format is only the name in UTF-8; the full FileDrag stays in
    // _drag, reachable through drag().
    setData(QString::fromLatin1(kFormat), _drag.entry.name.toUtf8());
}

void FileListModel::setEntries(std::vector<FileEntry> entries) {
    beginResetModel();
    _entries = std::move(entries);
    // Subtitles are formatted once per listing, so painting does not reformat sizes and dates;
    // _subtitles stays index-aligned with _entries.
    _subtitles.clear();
    _subtitles.reserve(_entries.size());
    for (const FileEntry& e : _entries) _subtitles.push_back(describeEntry(e));
    // A new listing drops the drag mark, as the old row number may now name another entry.
    _dragging.reset();
    endResetModel();
}

void FileListModel::setDragging(std::optional<int> row) {
    const auto old = _dragging;
    _dragging = row;
    // Both the old and the new row are refreshed so the fade moves with the drag; a row past the
    // end, left over from a longer listing, is skipped.
    for (const auto& r : {old, row})
        if (r && *r < rowCount()) Q_EMIT dataChanged(index(*r), index(*r), {draggingRole});
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const FileEntry& e = _entries[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return e.name;
        case subtitleRole:
            return _subtitles[size_t(index.row())];
        case isParentRole:
            return e.isParent();
        case isDirRole:
            return e.isDir;
        case isLinkRole:
            return e.isLink;
        case draggingRole:
            // Compares the optional with the row, so this is false whenever no drag is under way.
            return _dragging == index.row();
        default:
            return {};
    }
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list stretches each row to its viewport. A width taken from
    // the option is the viewport's before a scroll bar or a resize took some of it, and
    // overflows into a horizontal scroll bar.
    return {0, kRowHeight};
}

QRect FileRowDelegate::removeRect(const QRect& rect) {
    // A 32-px square, 12 px in from the right edge and centred vertically: for a 56-px row at top
    // 0 with right edge 399 it spans x 356 to 387 and y 12 to 43.
    return {rect.right() - 12 - 32 + 1, rect.top() + (rect.height() - 32) / 2, 32, 32};
}

QRect FileRowDelegate::renameRect(const QRect& rect) {
    // Rename sits 36 px left of delete, which leaves a 4-px gap between the two 32-px squares.
    return removeRect(rect).translated(-36, 0);
}

void FileRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const HalvoColors& colors = HalvoTheme::colors(option.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The row being dragged out is drawn faded so the user sees which one travels.
    if (index.data(FileListModel::draggingRole).toBool()) p->setOpacity(0.4);
    const QRect r = option.rect.adjusted(4, 2, -4, -2);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = colors.text;
        hover.setAlphaF(0.06);
        p->setPen(Qt::NoPen);
        p->setBrush(hover);
        p->drawRoundedRect(r, Radii::control, Radii::control);
    }
    // The keys' row, only while the user moves with the keyboard (a click leaves no ring).
    if ((option.state & QStyle::State_HasFocus) && FocusHighlight::instance().keyboard()) {
        p->setPen(QPen(colors.focus, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), Radii::control, Radii::control);
    }
    const bool isDir = index.data(FileListModel::isDirRole).toBool();
    const bool isLink = index.data(FileListModel::isLinkRole).toBool();
    const bool isParent = index.data(FileListModel::isParentRole).toBool();
    // A folder gets the folder icon even if it is also a link.
    const Icon icon = isDir ? Icons::folder : isLink ? Icons::link : Icons::insertDriveFile;
    Icons::paint(*p, QRectF(r.left() + 12, r.top(), 18, r.height()), icon, 18,
                 isDir ? colors.accent : colors.textMuted);

    // Text starts after a 12-px pad, the 18-px icon and another 12 px. It ends 8 px before the
    // rename button, or at the right pad on the parent row, which has no buttons.
    const int textLeft = r.left() + 12 + 18 + 12;
    const int textRight = isParent ? r.right() - 12 : renameRect(option.rect).left() - 8;
    const QString subtitle = index.data(FileListModel::subtitleRole).toString();
    const QFont titleFont = TextStyles::body.font();
    const QFont subFont = TextStyles::bodySmall.font();
    const int titleH = TextStyles::body.lineHeight, subH = TextStyles::bodySmall.lineHeight;
    // The title alone, or the title, a 2-px gap and the subtitle, are centred as one block; the
    // parent row's subtitle is empty, so its name centres alone.
    const int block = subtitle.isEmpty() ? titleH : titleH + 2 + subH;
    int y = r.top() + (r.height() - block) / 2;
    p->setFont(titleFont);
    p->setPen(colors.text);
    const QRect titleRect(textLeft, y, textRight - textLeft, titleH);
    // Middle elision keeps both the start and the extension of a long name.
    p->drawText(
        titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideMiddle, titleRect.width()));
    if (!subtitle.isEmpty()) {
        y += titleH + 2;
        p->setFont(subFont);
        p->setPen(colors.textMuted);
        const QRect subRect(textLeft, y, textRight - textLeft, subH);
        p->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(subFont).elidedText(subtitle, Qt::ElideRight, subRect.width()));
    }
    // The parent row offers nothing to rename or delete, matching _partAt and press.
    if (!isParent) {
        Icons::paint(*p, renameRect(option.rect), Icons::driveFileRenameOutline, 16, colors.textSecondary);
        Icons::paint(*p, removeRect(option.rect), Icons::deleteOutline, 16, colors.textSecondary);
    }
    p->restore();
}

FileListView::FileListView(FileListModel* model, Actions actions, QWidget* parent)
    : QListView(parent), _model(model), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("fileList"));
    setModel(model);
    setItemDelegate(new FileRowDelegate(this));
    // Every row has the delegate's fixed height, so the view may measure one and reuse it.
    setUniformItemSizes(true);
    setMouseTracking(true);
    // Rows are acted on, never selected; the current index alone marks the row that keys act on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows fit the width and cut their names: there is nothing to the side to scroll to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Hover must be on for the delegate to see State_MouseOver and draw its hover fill.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Drops go to the pane around the list.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    // The delegate draws the focus ring only while FocusHighlight reports keyboard use, so the
    // rows repaint whenever that changes.
    connect(&FocusHighlight::instance(), &FocusHighlight::changed, viewport(), qOverload<>(&QWidget::update));
}

std::optional<int> FileListView::rowOf(const QString& name) const {
    // A linear search for the first exact, case-sensitive match.
    const auto& entries = _model->entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return int(i);
    return std::nullopt;
}

// Sets row to -1 outside every row. On the parent row, even a point where the buttons would be
// counts as the row itself.
FileRowDelegate::Part FileListView::_partAt(const QPoint& pos, int& row) const {
    const QModelIndex index = indexAt(pos);
    row = index.isValid() ? index.row() : -1;
    if (!index.isValid()) return FileRowDelegate::Part::none;
    const QRect rect = visualRect(index);
    if (!_model->at(row).isParent()) {
        if (FileRowDelegate::renameRect(rect).contains(pos)) return FileRowDelegate::Part::rename;
        if (FileRowDelegate::removeRect(rect).contains(pos)) return FileRowDelegate::Part::remove;
    }
    return FileRowDelegate::Part::row;
}

void FileListView::press(int row, FileRowDelegate::Part part) {
    if (row < 0 || row >= _model->rowCount()) return;
    const FileEntry entry = _model->at(row);  // the action may list the folder anew
    switch (part) {
        case FileRowDelegate::Part::row:
            if (_actions.onTap) _actions.onTap(entry);
            break;
        case FileRowDelegate::Part::rename:
            if (!entry.isParent() && _actions.onRename) _actions.onRename(entry);
            break;
        case FileRowDelegate::Part::remove:
            if (!entry.isParent() && _actions.onRemove) _actions.onRemove(entry);
            break;
        case FileRowDelegate::Part::none:
            break;
    }
}

bool FileListView::canDragRow(int row) const {
    if (row < 0 || row >= _model->rowCount()) return false;
    const FileEntry& e = _model->at(row);
    // An unset canDrag counts as allowed, but dragOf must be set; folders and the parent row never
    // drag.
    return !e.isParent() && !e.isDir && (!_actions.canDrag || _actions.canDrag()) && _actions.dragOf;
}

QMimeData* FileListView::dragDataFor(int row) const {
    if (!canDragRow(row)) return nullptr;
    const auto drag = _actions.dragOf(_model->at(row));
    // The caller owns the returned object; in mouseMoveEvent the QDrag takes it over.
    return drag ? new FileDragMime(*drag) : nullptr;
}

int FileListView::currentRow() const {
    const QModelIndex index = currentIndex();
    return index.isValid() && index.row() < _model->rowCount() ? index.row() : -1;
}

void FileListView::setCurrentRow(int row) {
    if (row < 0 || row >= _model->rowCount()) {
        // An out-of-range row clears the current row rather than keeping a stale one.
        setCurrentIndex({});
        return;
    }
    setCurrentIndex(_model->index(row));
    scrollTo(currentIndex());
}

void FileListView::openMenu(int row) {
    if (row < 0 || row >= _model->rowCount() || !_actions.onMenu) return;
    const FileEntry entry = _model->at(row);
    if (entry.isParent()) return;  // nothing to rename or delete
    const QRect rect = visualRect(_model->index(row));
    // The menu is anchored at the row's bottom, where the name starts: the 4-px inset plus 12 + 18
    // + 12, the same as the delegate's textLeft.
    _actions.onMenu(entry, viewport()->mapToGlobal(QPoint(rect.left() + 4 + 12 + 18 + 12, rect.bottom())));
}

QPixmap FileListView::dragChip(const QString& name, const QWidget* context) {
    const HalvoColors& colors = HalvoTheme::colors(context);
    const QFont font = TextStyles::body.font();
    // Measured in fractions and rounded up: a whole-pixel measure can fall short of the
    // drawn text and cut a short name.
    const int textWidth = std::min(int(std::ceil(QFontMetricsF(font).horizontalAdvance(name))) + 1, 280);
    // The width is a 12-px pad, the 16-px icon, an 8-px gap, the text and a 14-px pad, so a text
    // width of 100 gives a 150-px chip.
    const QSize size(12 + 16 + 8 + textWidth + 14, 36);
    const qreal dpr = context ? context->devicePixelRatioF() : 1.0;
    // The pixmap is sized in device pixels so the chip stays sharp on high-DPI screens; the ratio
    // set next lets painting use logical coordinates.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(QPointF(0, 0), size).adjusted(1, 1, -1, -1);
    QColor shadow = colors.shadow;
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // The shadow is the same card moved down 1 px and drawn first, so it peeks out below the
    // bordered card.
    p.drawRoundedRect(box.translated(0, 1), 8, 8);
    p.setBrush(colors.surfaceRaised);
    p.setPen(QPen(colors.accent, 2));
    p.drawRoundedRect(box, 8, 8);
    Icons::paint(p, QRectF(12, 0, 16, size.height()), Icons::insertDriveFile, 16, colors.accent);
    p.setFont(font);
    p.setPen(colors.text);
    // The text starts at 36, which is 12 + 16 + 8, just after the icon and its gap.
    p.drawText(QRectF(36, 0, textWidth, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(name, Qt::ElideMiddle, textWidth));
    return pixmap;
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the row is kept from the hit test; the part is worked out again on release.
        _pressAt = event->position().toPoint();
        _partAt(*_pressAt, _pressRow);
    }
    // Not passing the press to QListView keeps it from moving the current index or starting its
    // own drag; the current row is set on release instead.
    event->accept();
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    // Every move repaints, because the hover fill follows State_MouseOver.
    viewport()->update();
    if (!_pressAt || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    const int row = _pressRow;
    // Clearing the press means the release that ends this gesture cannot also count as a tap.
    _pressAt.reset();
    QMimeData* data = dragDataFor(row);
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap chip = dragChip(_model->at(row).name, this);
    drag->setPixmap(chip);
    // A hot spot at x -8 puts the chip 8 px right of the pointer. The y is half the logical
    // height: a 36-px chip at ratio 2 is 72 device pixels, and 72 / 2 / 2 gives 18.
    drag->setHotSpot(QPoint(-8, chip.height() / 2 / std::max<qreal>(chip.devicePixelRatio(), 1)));
    _model->setDragging(row);
    QPointer<FileListView> self(this);
    // exec runs its own event loop until the drop, and the view may be destroyed meanwhile, so the
    // drag mark is cleared only if it still exists.
    drag->exec(Qt::CopyAction);
    if (self) _model->setDragging(std::nullopt);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release that follows a recorded press, and was not turned into a drag, counts.
    if (!_pressAt || event->button() != Qt::LeftButton) return;
    _pressAt.reset();
    int row = -1;
    const auto part = _partAt(event->position().toPoint(), row);
    // A release on another row is no tap. A release on another part of the same row, such as
    // pressing the name and releasing on delete, presses the part under the release.
    if (row != _pressRow) return;
    // Keys go on from the row last tapped; set after the part is known, as it may scroll.
    if (row >= 0) setCurrentIndex(_model->index(row));
    press(row, part);
}

void FileListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    viewport()->update();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    // The keypad flag is masked out so that keypad Enter counts as an unmodified key.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool activate = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    // Return, Enter and Space tap the row; Delete presses its delete button, which the parent row
    // ignores.
    if (row >= 0 && mods == Qt::NoModifier && (activate || key == Qt::Key_Delete)) {
        // A held key must not repeat the action (opening or deleting one row after another).
        if (!event->isAutoRepeat())
            press(row, activate ? FileRowDelegate::Part::row : FileRowDelegate::Part::remove);
        event->accept();
        return;
    }
    // The menu key arrives as a context-menu event; Shift+F10 is its other name.
    if (row >= 0 && mods == Qt::ShiftModifier && key == Qt::Key_F10) {
        if (!event->isAutoRepeat()) openMenu(row);
        event->accept();
        return;
    }
    // Arrow keys and the rest move the current row through QListView.
    QListView::keyPressEvent(event);
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    // Pointer users have the row's buttons; the menu is the keyboard's way to them.
    if (event->reason() != QContextMenuEvent::Keyboard) {
        // A mouse context-menu request is ignored so it passes on to the parent widget.
        event->ignore();
        return;
    }
    // With no current row, currentRow gives -1 and openMenu does nothing.
    openMenu(currentRow());
    event->accept();
}

}  // namespace halvo
