#pragma once
// One side of a files session: a folder of a FileSource under a header and a toolbar,
// with rename, new folder, delete, drags out and drops in. What it shows and changes is its
// controller's; the pane draws it and asks the questions. Transfers are its owner's.
#include "core/files/file_source.h"
#include "design/components/color_transition.h"
#include "features/files/file_pane_controller.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QStackedWidget;

namespace halvo {

class FileListModel;
class FilePathBox;
class FileListView;
class HBanner;
class HIconButton;
class HText;

struct FilePaneActions {
    std::function<void(FileDrag drag, QString folder)> onEntryDrop;
    std::function<void(QStringList paths, QString folder)> onPathDrop;
    std::function<void(FileEntry entry)> onSaveToDevice;  // optional
    // The keyboard's way to drag a file to the other side: copies it into that side's
    // folder. Optional; offered wherever a drag could start.
    std::function<void(FileEntry entry)> onCopyAcross;
    QString acrossLabel;  // the other side's label
};

enum class FileAction { save, preview, remove };

class FilePane : public QWidget {
    Q_OBJECT
  public:
    FilePane(std::shared_ptr<FileSource> source, FilePaneActions actions, QWidget* parent = nullptr);

    FilePaneController& controller() const { return *_controller; }
    const FilePaneState& state() const { return _controller->state(); }
    const std::shared_ptr<FileSource>& source() const { return _controller->source(); }
    QString label() const { return _controller->label(); }
    FileListView* listView() const { return _list; }
    // The text of the path box.
    QString pathText() const;

    void load(const QString& folder);
    void refresh();

    // An in-app drag this pane takes: another pane's file.
    bool accepts(const QMimeData* data) const;
    bool highlighted() const { return _inAppOver || state().desktopDragOver; }

    void rename(const FileEntry& entry);
    void newFolder();
    void remove(const FileEntry& entry);
    void preview(const FileEntry& entry);
    void fileActions(const FileEntry& entry);
    // The row's menu: copy to the other side, rename, delete.
    void rowMenu(const FileEntry& entry, QPoint at);

  Q_SIGNALS:
    void stateChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _tap(const FileEntry& entry);
    void _render();
    void _placeEmptyNote();
    void _showListing();
    int _rowAfterListing() const;

    FilePaneController* _controller;
    FilePaneActions _actions;
    bool _inAppOver = false;
    // Where the keys were when the newest listing started.
    struct KeysBefore {
        QString folder;
        QString name;
        int row = -1;
    } _keysBefore;

    HIconButton* _up;
    HIconButton* _reload;
    HIconButton* _makeFolder;
    FilePathBox* _pathBox;
    QStackedWidget* _body;
    QWidget* _skeleton;
    QWidget* _errorView;
    HBanner* _banner;
    FileListModel* _model;
    FileListView* _list;
    QWidget* _emptyNote;
    HText* _emptyHint;
    ColorTransition _fill, _border;
};

}  // namespace halvo
