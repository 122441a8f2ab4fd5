#pragma once
// The rows of a file pane: a model over the entries, a painted delegate and a list view
// that turns clicks and keys into taps, rename and delete, and starts drags of file rows.
#include "core/files/file_source.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMimeData>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace halvo {

// A FileDrag inside a drag's data.
class FileDragMime : public QMimeData {
    Q_OBJECT
  public:
    static constexpr const char* kFormat = "application/x-halvo-file-entry";
    explicit FileDragMime(FileDrag drag);
    const FileDrag& drag() const { return _drag; }

  private:
    FileDrag _drag;
};

class FileListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { subtitleRole = Qt::UserRole + 1, isParentRole, isDirRole, isLinkRole, draggingRole };
    using QAbstractListModel::QAbstractListModel;
    void setEntries(std::vector<FileEntry> entries);
    const std::vector<FileEntry>& entries() const { return _entries; }
    const FileEntry& at(int row) const { return _entries[size_t(row)]; }
    void setDragging(std::optional<int> row);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<FileEntry> _entries;
    std::vector<QString> _subtitles;
    std::optional<int> _dragging;
};

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 56;
    enum class Part { none, row, rename, remove };
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where the trailing buttons of a row at `rect` are.
    static QRect renameRect(const QRect& rect);
    static QRect removeRect(const QRect& rect);
};

class FileListView : public QListView {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void(const FileEntry&)> onTap, onRename, onRemove;
        // The row's menu, from the keyboard; `at` is in global coordinates.
        std::function<void(const FileEntry&, QPoint at)> onMenu;
        std::function<bool()> canDrag;  // false in the compact layout
        std::function<std::optional<FileDrag>(const FileEntry&)> dragOf;
    };
    FileListView(FileListModel* model, Actions actions, QWidget* parent = nullptr);
    FileListModel* fileModel() const { return _model; }
    // The row of the entry named `name`, if listed.
    std::optional<int> rowOf(const QString& name) const;
    // Presses a part of a row as a click there would.
    void press(int row, FileRowDelegate::Part part);
    // A drag from this row may start (a file, in the wide layout).
    bool canDragRow(int row) const;
    // The row keys act on; -1 when there is none.
    int currentRow() const;
    void setCurrentRow(int row);
    // Opens the row's menu below its name, as the menu key does.
    void openMenu(int row);
    // The drag's data and chip for a row, as a drag would carry them.
    QMimeData* dragDataFor(int row) const;
    static QPixmap dragChip(const QString& name, const QWidget* context);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    FileRowDelegate::Part _partAt(const QPoint& pos, int& row) const;
    FileListModel* _model;
    Actions _actions;
    std::optional<QPoint> _pressAt;
    int _pressRow = -1;
};

}  // namespace halvo
