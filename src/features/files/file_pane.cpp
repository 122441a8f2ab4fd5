/*
 * A two-part panel showing one folder of a FileSource: a header with the side's icon and label,
 * then a toolbar with up, reload, a path box and new folder, then a stacked body. The body
 * switches between a loading skeleton, an error view with a retry button, and the file list with
 * an empty-folder note laid over it. All data lives in FilePaneController. On listingStarted the
 * pane records where the keyboard cursor was, on listed it fills the model and puts the cursor
 * back, and on changed _render redraws every visible piece from the state. Drops are handed to the
 * owner's FilePaneActions, and each question (name, menu, actions) runs its answer through
 * startAction.
 */
#include "features/files/file_pane.h"

#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_menu.h"
#include "design/components/h_sheet.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/common/action.h"
#include "features/files/file_list_view.h"
#include "features/files/file_listing.h"
#include "features/files/file_preview.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace halvo {

// The current folder, right-aligned and shortened at its start when too long.
class FilePathBox : public QWidget {
  public:
    explicit FilePathBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pathBox"));
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(60);
    }
    // The tooltip carries the full path, because painting may shorten it.
    void setPath(const QString& text) {
        _text = text;
        setToolTip(text);
        update();
    }
    const QString& path() const { return _text; }

  protected:
    void paintEvent(QPaintEvent*) override {
        paintHCard(this, {.fill = &HalvoColors::surfaceSunken, .radius = 6});
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = TextStyles::monoSmall.font();
        p.setFont(font);
        p.setPen(c.textSecondary);
        // Ten pixels of padding on each side. Eliding from the left keeps the end of the path, so
        // in a narrow box "/home/user/projects/halvo" becomes "…projects/halvo", and the right
        // alignment keeps the deepest folder visible.
        const QRect inner = rect().adjusted(10, 0, -10, 0);
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(_text, Qt::ElideLeft, inner.width()));
    }

  private:
    QString _text;
};

namespace {

// Shared by the rename, new folder and file actions sheets.
constexpr int kNameSheetWidth = 420;

// Collects only local-file URLs. Null data, data without URLs, or URLs that are all remote give an
// empty list, which the drag handlers treat as "nothing to take".
QStringList localPathsOf(const QMimeData* data) {
    QStringList out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) out << url.toLocalFile();
    return out;
}

// The name form of rename and new folder: answers the field's text, or nothing. A name that
// fails `check` keeps the form open with the reason under the field.
QWidget* nameForm(HSheet& sheet, const QString& label, const QString& initial, const QString& action,
                  const NameCheck& check) {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* field = new HTextField(label, form);
    field->setObjectName(QStringLiteral("nameField"));
    field->setMono(true);
    field->setText(initial);
    field->setAutofocus(true);
    column->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, form);
    cancel->setObjectName(QStringLiteral("nameCancel"));
    auto* confirm = new HButton(action, HButtonVariant::primary, form);
    confirm->setObjectName(QStringLiteral("nameConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // The sheet may be gone before a button is pressed, so every closure checks this pointer
    // before closing it.
    QPointer<HSheet> s(&sheet);
    cancel->setOnPressed([s] {
        if (s) s->closeWith({});
    });
    // A blank answer skips the check and closes the form, so the controller ignores it after
    // trimming. Otherwise the trimmed text is checked, but the form closes with the untrimmed
    // text: "  docs " is checked as "docs", closes as "  docs ", and the controller trims it
    // again.
    const auto answer = [s, field, check] {
        if (!s) return;
        const QString text = field->text();
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) {
            if (const auto problem = check(trimmed)) {
                field->setError(*problem);
                return;
            }
        }
        s->closeWith(text);
    };
    confirm->setOnPressed(answer);
    // Pressing Enter in the field takes the same path as the confirm button.
    QObject::connect(field, &HTextField::submitted, form, answer);
    // Any edit clears the reason shown, so a stale error never stays under a changed name.
    QObject::connect(field, &HTextField::changed, form, [field] { field->setError({}); });
    return form;
}

// Made outside the coroutines that open the sheets: a lambda made inside one loses its captures.
SheetBuilder nameFormBuilder(QString label, QString initial, QString action, NameCheck check) {
    return [label, initial, action, check](HSheet& sheet) {
        return nameForm(sheet, label, initial, action, check);
    };
}

// The save button is built only when the owner can save to the device. Preview, delete and cancel
// are always present.
SheetBuilder fileActionsBuilder(bool canSave) {
    return [canSave](HSheet& sheet) -> QWidget* {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        QPointer<HSheet> s(&sheet);
        // Captures column, layout and s by reference, which holds because add is only called
        // inside this builder call.
        const auto add = [&](const QString& label, HButtonVariant variant, Icon icon, const char* name,
                             std::optional<FileAction> choice) {
            auto* b = new HButton(label, variant, column);
            b->setObjectName(QString::fromLatin1(name));
            if (!icon.isNull()) b->setIcon(icon);
            b->setExpand(true);
            // Each button closes the sheet with its FileAction. Cancel closes with an empty value,
            // which fileActions treats as no choice.
            b->setOnPressed([s, choice] {
                if (!s) return;
                if (choice) {
                    s->closeWith(*choice);
                } else {
                    s->closeWith({});
                }
            });
            layout->addWidget(b);
        };
        if (canSave)
            add(QStringLiteral("Save or share"), HButtonVariant::primary, Icons::download, "saveOrShare",
                FileAction::save);
        add(QStringLiteral("Preview"), HButtonVariant::secondary, Icons::visibility, "previewAction",
            FileAction::preview);
        add(QStringLiteral("Delete"), HButtonVariant::danger, Icons::deleteOutline, "deleteAction",
            FileAction::remove);
        add(QStringLiteral("Cancel"), HButtonVariant::ghost, Icon{}, "cancelAction", std::nullopt);
        return column;
    };
}

}  // namespace

FilePane::FilePane(std::shared_ptr<FileSource> source, FilePaneActions actions, QWidget* parent)
    : QWidget(parent),
      _controller(new FilePaneController(std::move(source), this)),
      _actions(std::move(actions)),
      _fill(this),
      _border(this) {
    // Whether the source is remote picks both the object name and the header icon.
    const bool remote = this->source()->isRemote();
    setObjectName(remote ? QStringLiteral("remotePane") : QStringLiteral("localPane"));
    setAcceptDrops(true);
    const QString label = this->label();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("paneHeader"));
    header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 0, 14, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(
        new HIconView(remote ? Icons::dns : Icons::computer, 16, &HalvoColors::textMuted, header));
    auto* title = new HText(label, TextStyles::body.withWeight(600), &HalvoColors::text, header);
    title->setObjectName(QStringLiteral("paneLabel"));
    headerRow->addWidget(title, 1);
    column->addWidget(header);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("paneToolbar"));
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(6, 0, 6, 6);
    tools->setSpacing(2);
    // The up button gets no handler here; _render sets or clears it on every state change.
    _up = new HIconButton(Icons::arrowUpward, "Go to the parent folder on " + label, toolbar);
    _up->setObjectName(QStringLiteral("upButton"));
    _reload = new HIconButton(Icons::refresh, "Reload this folder on " + label, toolbar);
    _reload->setObjectName(QStringLiteral("reloadButton"));
    _reload->setOnPressed([this] { refresh(); });
    auto* path = new FilePathBox(toolbar);
    _makeFolder = new HIconButton(Icons::createNewFolder, "Create a folder on " + label, toolbar);
    _makeFolder->setObjectName(QStringLiteral("newFolderButton"));
    _makeFolder->setOnPressed([this] { newFolder(); });
    for (HIconButton* b : {_up, _reload, _makeFolder}) b->setIconSize(20);
    tools->addWidget(_up);
    tools->addWidget(_reload);
    tools->addWidget(path, 1);
    tools->addWidget(_makeFolder);
    column->addWidget(toolbar);
    _pathBox = path;

    _body = new QStackedWidget(this);
    _body->setObjectName(QStringLiteral("paneBody"));
    // Seven placeholder rows are shown while loading is set.
    _skeleton = new HSkeletonList(7, _body);
    _skeleton->setObjectName(QStringLiteral("paneLoading"));
    _body->addWidget(_skeleton);

    // The banner's message comes from state().error in _render. "Try again" calls refresh, which
    // starts over from the home folder when no listing has succeeded yet.
    _errorView = new QWidget(_body);
    _errorView->setObjectName(QStringLiteral("paneError"));
    auto* errorColumn = new QVBoxLayout(_errorView);
    errorColumn->setContentsMargins(16, 16, 16, 16);
    errorColumn->addStretch(1);
    _banner = new HBanner(QString(), HTone::danger, _errorView);
    _banner->setObjectName(QStringLiteral("paneErrorBanner"));
    _banner->setTitle(QStringLiteral("Could not open this folder"));
    errorColumn->addWidget(_banner);
    auto* retry = new HButton(QStringLiteral("Try again"), HButtonVariant::primary, _errorView);
    retry->setObjectName(QStringLiteral("tryAgain"));
    retry->setOnPressed([this] { refresh(); });
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);
    _body->addWidget(_errorView);

    _model = new FileListModel(this);
    FileListView::Actions listActions;
    listActions.onTap = [this](const FileEntry& e) { _tap(e); };
    listActions.onRename = [this](const FileEntry& e) { rename(e); };
    listActions.onRemove = [this](const FileEntry& e) { remove(e); };
    listActions.onMenu = [this](const FileEntry& e, QPoint at) { rowMenu(e, at); };
    // Drags start only outside the compact layout. rowMenu asks the list's canDragRow before
    // offering the keyboard copy.
    listActions.canDrag = [this] { return !HalvoTheme::isCompact(this); };
    // The drag carries this pane's source. The controller's accepts refuses drags whose source
    // equals its own, so a pane never takes its own file.
    listActions.dragOf = [this](const FileEntry& e) {
        return std::optional<FileDrag>(FileDrag{this->source(), e});
    };
    _list = new FileListView(_model, std::move(listActions), _body);
    _list->setAccessibleName(label);
    _body->addWidget(_list);

    // Over the rows, taking no input.
    _emptyNote = new QWidget(_list);
    _emptyNote->setObjectName(QStringLiteral("emptyNote"));
    _emptyNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* note = new QVBoxLayout(_emptyNote);
    note->setSpacing(6);
    note->addStretch(1);
    note->addWidget(new HIconView(Icons::folder, 32, &HalvoColors::textMuted, _emptyNote), 0,
                    Qt::AlignHCenter);
    auto* emptyTitle = new HText(QStringLiteral("This folder is empty"), TextStyles::body.withWeight(600),
                                 &HalvoColors::textSecondary, _emptyNote);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    note->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    // Its text is set in _render and changes while a drag highlights the pane.
    _emptyHint = new HText(QString(), TextStyles::bodySmall, &HalvoColors::textMuted, _emptyNote);
    _emptyHint->setObjectName(QStringLiteral("emptyHint"));
    _emptyHint->setAlignment(Qt::AlignHCenter);
    note->addWidget(_emptyHint, 0, Qt::AlignHCenter);
    note->addStretch(1);
    column->addWidget(_body, 1);

    // listingStarted is emitted before the state changes, so the folder, the model and the current
    // row still describe the previous listing. A row of -1 records an empty name.
    connect(_controller, &FilePaneController::listingStarted, this, [this] {
        const int row = _list->currentRow();
        _keysBefore = {state().currentFolder, row >= 0 ? _model->at(row).name : QString(), row};
    });
    connect(_controller, &FilePaneController::listed, this, [this] { _showListing(); });
    connect(_controller, &FilePaneController::changed, this, [this] { _render(); });
    // The state starts with loading set and no folder, so the first frame shows the skeleton and
    // "Loading" in the path box.
    _render();
    // After the first frame.
    QTimer::singleShot(0, _controller, [c = _controller] { c->start(); });
}

QString FilePane::pathText() const {
    return _pathBox->path();
}

void FilePane::refresh() {
    _controller->refresh();
}

void FilePane::load(const QString& folder) {
    _controller->load(folder);
}

// The model receives the entries first, because _rowAfterListing indexes state().entries and the
// returned row must point at the same entry in the list.
void FilePane::_showListing() {
    _model->setEntries(state().entries);
    _list->scrollToTop();
    _render();
    _list->setCurrentRow(_rowAfterListing());
}

// Where the keys go on after a listing: the folder just left when going up, the same entry
// (or its place, once deleted) after a reload, else the first row.
int FilePane::_rowAfterListing() const {
    const auto& entries = state().entries;
    if (entries.empty()) return -1;
    const QString folder = state().currentFolder;
    const KeysBefore& before = _keysBefore;
    // Going up: the folder left is the parent of nothing shown now but is a child of the new
    // folder. For example, leaving "/home/a/docs" for "/home/a" selects the entry whose path is
    // "/home/a/docs".
    if (!before.folder.isEmpty() && folder != before.folder && source()->parentOf(before.folder) == folder) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].isParent() && entries[i].path == before.folder) return int(i);
    }
    // On a reload of the same folder, the same name is found again. If it is gone, the old row is
    // clamped: row 5 in a list now 4 entries long becomes row 3.
    if (folder == before.folder && before.row >= 0) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == before.name) return int(i);
        return std::min(before.row, int(entries.size()) - 1);
    }
    // A new folder starts at row 0, which after sortEntries is the parent entry when there is one.
    return 0;
}

void FilePane::_render() {
    const FilePaneState& now = state();
    const QString folder = now.currentFolder;
    _pathBox->setPath(folder.isEmpty() ? QStringLiteral("Loading") : folder);
    // The handler is rebuilt on every render and reads the parent again when pressed. With no
    // parent (before any listing, or at "/"), the button gets an empty handler.
    if (_controller->parentFolder()) {
        _up->setOnPressed([this] {
            if (const auto parent = _controller->parentFolder()) load(*parent);
        });
    } else {
        _up->setOnPressed({});
    }
    // Loading wins over an error. This is consistent with load and start, which reset the error
    // whenever loading begins.
    if (now.loading) {
        _body->setCurrentWidget(_skeleton);
    } else if (now.error) {
        _banner->setMessage(*now.error);
        _body->setCurrentWidget(_errorView);
    } else {
        _body->setCurrentWidget(_list);
    }
    // Only non-parent entries count, so a listing holding just the parent entry is "empty". An
    // empty vector also counts, since all_of is true on an empty range.
    const bool empty =
        std::all_of(now.entries.begin(), now.entries.end(), [](const FileEntry& e) { return e.isParent(); });
    // The note stays hidden over the skeleton and the error view, where it would contradict them.
    _emptyNote->setVisible(empty && !now.loading && !now.error);
    _emptyHint->setText(highlighted() ? QStringLiteral("Drop to copy here")
                                      : QStringLiteral("Drag files here to copy them"));
    _placeEmptyNote();
    update();
    Q_EMIT stateChanged();
}

// The note is a child of the list, so the list's own rect covers all the rows. It is raised so
// that rows painted later do not hide it. It runs on every render and resize.
void FilePane::_placeEmptyNote() {
    _emptyNote->setGeometry(_list->rect());
    _emptyNote->raise();
}

void FilePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeEmptyNote();
}

void FilePane::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool on = highlighted();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Highlighted (an in-app or desktop drag over the pane) uses the accent colours, otherwise the
    // surface and border colours, each passed through its ColorTransition.
    const QColor fill = _fill.follow(on ? c.accentSoft : c.surface);
    const QColor border = _border.follow(on ? c.accent : c.border);
    p.setPen(QPen(border, 2));
    p.setBrush(fill);
    // The rectangle is inset by one pixel so the 2-pixel pen stays inside the widget. The layout's
    // 2-pixel margins keep the children off the border.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

// Folders (the parent entry too, when it is a folder) open on tap. A file opens the actions sheet
// only in the compact layout; in the wide layout a tap on a file does nothing here.
void FilePane::_tap(const FileEntry& entry) {
    if (entry.isDir) {
        load(entry.path);
        return;
    }
    if (HalvoTheme::isCompact(this)) fileActions(entry);
}

bool FilePane::accepts(const QMimeData* data) const {
    // qobject_cast gives null for any other kind of mime data, so desktop drags never count as
    // in-app.
    const auto* mime = qobject_cast<const FileDragMime*>(data);
    return mime && _controller->accepts(mime->drag());
}

// Four cases. An accepted in-app drag sets _inAppOver. A refused in-app drag (own pane or parent
// entry) is ignored even if it carries URLs. A drag with local paths sets the desktop flag in the
// controller. Anything else is ignored. Only the two accepting cases re-render.
void FilePane::dragEnterEvent(QDragEnterEvent* event) {
    if (accepts(event->mimeData())) {
        _inAppOver = true;
        event->acceptProposedAction();
    } else if (qobject_cast<const FileDragMime*>(event->mimeData())) {
        event->ignore();
        return;
    } else if (!localPathsOf(event->mimeData()).isEmpty()) {
        _controller->setDesktopDragOver(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
        return;
    }
    _render();
}

void FilePane::dragMoveEvent(QDragMoveEvent* event) {
    // Moves are accepted only while one of the two flags set on enter is on.
    if (highlighted()) event->acceptProposedAction();
}

// Both flags are cleared, since a leave cannot tell which kind of drag entered.
void FilePane::dragLeaveEvent(QDragLeaveEvent*) {
    _inAppOver = false;
    _controller->setDesktopDragOver(false);
    _render();
}

void FilePane::dropEvent(QDropEvent* event) {
    // Read before the flags are cleared below, because the clearing resets it.
    const bool wasDesktop = state().desktopDragOver;
    _inAppOver = false;
    _controller->setDesktopDragOver(false);
    _render();
    // The drop targets whatever folder is current at drop time.
    const QString folder = state().currentFolder;
    if (const auto* mime = qobject_cast<const FileDragMime*>(event->mimeData())) {
        if (!accepts(mime)) return;
        event->acceptProposedAction();
        if (_actions.onEntryDrop) _actions.onEntryDrop(mime->drag(), folder);
        return;
    }
    const QStringList paths = localPathsOf(event->mimeData());
    // Returning without accepting leaves the drop refused. The owner hears of desktop paths only
    // when there are some and a handler is set.
    if (!wasDesktop && paths.isEmpty()) return;
    event->acceptProposedAction();
    if (!paths.isEmpty() && _actions.onPathDrop) _actions.onPathDrop(paths, folder);
}

// The sheet's answer is ignored; the preview only shows.
void FilePane::preview(const FileEntry& entry) {
    const auto source = this->source();
    openHSheet(
        this, entry.name, [source, entry](HSheet&) -> QWidget* { return new FilePreview(source, entry); },
        [](std::any) {});
}

// The check keeps entry.name allowed, and the controller's rename does nothing for an unchanged or
// blank name.
void FilePane::rename(const FileEntry& entry) {
    const SheetBuilder builder = nameFormBuilder(
        QStringLiteral("New name"), entry.name, QStringLiteral("Rename"), _controller->nameCheck(entry.name));
    auto asking = showHSheet<QString>(this, "Rename " + entry.name, builder, kNameSheetWidth);
    startAction(this, std::move(asking), [this, entry](ActionOutcome<std::optional<QString>> answered) {
        // value_or flattens the outcome: both a failed sheet and a sheet closed with nothing give
        // no answer.
        const std::optional<QString> answer = answered.value.value_or(std::nullopt);
        if (answer) startAction(this, _controller->rename(entry, *answer), snackOnFailure(this));
    });
}

// No kept name, so every name in the listed folder is taken.
void FilePane::newFolder() {
    const SheetBuilder builder = nameFormBuilder(QStringLiteral("Folder name"), QString(),
                                                 QStringLiteral("Create folder"), _controller->nameCheck());
    auto asking = showHSheet<QString>(this, "New folder on " + label(), builder, kNameSheetWidth);
    startAction(this, std::move(asking), [this](ActionOutcome<std::optional<QString>> answered) {
        const std::optional<QString> answer = answered.value.value_or(std::nullopt);
        if (answer) startAction(this, _controller->makeFolder(*answer), snackOnFailure(this));
    });
}

void FilePane::remove(const FileEntry& entry) {
    // The lambda builds the delete task, so the controller's remove is created only when
    // confirmThenDelete calls it. Capturing the controller pointer and a copy of the entry keeps
    // the lambda free of the pane.
    confirmThenDelete(this, _controller->deleteQuestion(entry),
                      [c = _controller, entry] { return c->remove(entry); });
}

void FilePane::rowMenu(const FileEntry& entry, QPoint at) {
    // The parent entry has no menu.
    if (entry.isParent()) return;
    enum Choice { copyAcross, renameIt, deleteIt };
    std::vector<HMenuItem<int>> items;
    const auto row = _list->rowOf(entry.name);
    // Copy is offered only when the owner handles it and the row, found by name, could start a
    // drag. The arrow points toward the other side: back from a remote pane, forward from a local
    // one.
    if (_actions.onCopyAcross && row && _list->canDragRow(*row))
        items.push_back({copyAcross, "Copy to " + _actions.acrossLabel,
                         source()->isRemote() ? Icons::arrowBack : Icons::arrowForward});
    items.push_back({renameIt, "Rename " + entry.name, Icons::driveFileRenameOutline});
    items.push_back({deleteIt, "Delete " + entry.name, Icons::deleteOutline, {}, true});
    auto choosing = showHMenu<int>(this, at, std::move(items));
    // Rename and delete reopen their own questions, the name sheet and the delete confirmation.
    startAction(this, std::move(choosing), [this, entry](ActionOutcome<std::optional<int>> chosen) {
        const std::optional<int> choice = chosen.value.value_or(std::nullopt);
        if (!choice) return;
        switch (*choice) {
            case copyAcross:
                if (_actions.onCopyAcross) _actions.onCopyAcross(entry);
                break;
            case renameIt:
                rename(entry);
                break;
            case deleteIt:
                remove(entry);
                break;
        }
    });
}

void FilePane::fileActions(const FileEntry& entry) {
    // Save is offered only when the owner handles it. The handler below checks the callback again
    // before calling it.
    const bool canSave = bool(_actions.onSaveToDevice);
    const SheetBuilder builder = fileActionsBuilder(canSave);
    auto asking = showHSheet<FileAction>(this, entry.name, builder, kNameSheetWidth);
    startAction(this, std::move(asking), [this, entry](ActionOutcome<std::optional<FileAction>> chosen) {
        const std::optional<FileAction> choice = chosen.value.value_or(std::nullopt);
        if (!choice) return;
        switch (*choice) {
            case FileAction::save:
                if (_actions.onSaveToDevice) _actions.onSaveToDevice(entry);
                break;
            case FileAction::preview:
                preview(entry);
                break;
            case FileAction::remove:
                remove(entry);
                break;
        }
    });
}

}  // namespace halvo
