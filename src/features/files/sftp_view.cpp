/*
 * Builds a two-pane files session: a FilePane for this device and one for the host, a transfer bar
 * between them, and an upload button that replaces both the local pane and the bar on a compact
 * window. Pane actions and buttons launch tasks on a TransferController, which receives this view
 * as its TransferPrompts for replace questions, save dialogs, sharing and end-of-transfer notes.
 * The controller's transferChanged drives the progress row and is re-emitted by the view. Notes
 * from teller become snack bars and refresh the pane whose source changed.
 */
#include "features/files/sftp_view.h"

#include "core/async/async.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_progress.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/files/file_pane.h"
#include "platform/platform_services.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace halvo {

namespace {

// share returns openUrl's result, so it is false when the desktop opened nothing; the context
// widget is ignored.
class DesktopSharer : public FileSharer {
  public:
    bool share(const QString& path, QWidget*) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

// A fixed 60 px column that paints a 1 px line in the theme's border color on its left and right
// edges.
class TransferBar : public QWidget {
  public:
    explicit TransferBar(QWidget* parent) : QWidget(parent) { setFixedWidth(60); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor border = HalvoTheme::colors(this).border;
        p.fillRect(QRect(0, 0, 1, height()), border);
        p.fillRect(QRect(width() - 1, 0, 1, height()), border);
    }
};

}  // namespace

// share reads this provider from the container on every call, so a container can supply a
// different FileSharer.
const Provider<FileSharer> fileSharerProvider{
    [](ProviderContainer&) -> std::unique_ptr<FileSharer> { return std::make_unique<DesktopSharer>(); }};

SftpView::SftpView(ProviderContainer& container, std::shared_ptr<FileSource> local,
                   std::shared_ptr<FileSource> remote, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _local(std::move(local)),
      _remote(std::move(remote)),
      _transfers(
          std::make_unique<TransferController>(_local, _remote, static_cast<TransferPrompts&>(*this))) {
    setObjectName(QStringLiteral("sftpView"));
    connect(_transfers.get(), &TransferController::transferChanged, this, [this] { _showTransfer(); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    _progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(_progressRow);
    progressLayout->setContentsMargins(16, 0, 16, 0);
    _progress = new HProgress(QString(), std::nullopt, _progressRow);
    _progress->setObjectName(QStringLiteral("transferProgress"));
    progressLayout->addWidget(_progress);
    // The row stays hidden until _showTransfer finds a transfer record.
    _progressRow->hide();
    column->addWidget(_progressRow);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(8);
    FilePaneActions localActions;
    // A dropped entry is copied into the folder it was dropped on, on this pane's side, whichever
    // side the entry came from.
    localActions.onEntryDrop = [this](FileDrag drag, QString folder) {
        launch(this, run(std::move(drag), _local, std::move(folder)));
    };
    localActions.onPathDrop = [this](QStringList paths, QString folder) {
        launch(this, copyLocalPaths(std::move(paths), _local, std::move(folder)));
    };
    // Copying across targets the other pane's current folder; while that pane has no folder yet
    // (empty string), the action does nothing.
    localActions.onCopyAcross = [this](FileEntry entry) {
        if (_remotePane && !_remotePane->state().currentFolder.isEmpty())
            launch(this,
                   run(FileDrag{_local, std::move(entry)}, _remote, _remotePane->state().currentFolder));
    };
    localActions.acrossLabel = _remote->label();
    _localPane = new FilePane(_local, std::move(localActions), this);

    FilePaneActions remoteActions;
    remoteActions.onEntryDrop = [this](FileDrag drag, QString folder) {
        launch(this, run(std::move(drag), _remote, std::move(folder)));
    };
    remoteActions.onPathDrop = [this](QStringList paths, QString folder) {
        launch(this, copyLocalPaths(std::move(paths), _remote, std::move(folder)));
    };
    // In the wide layout this action is ignored, even if a pane offers it.
    remoteActions.onSaveToDevice = [this](FileEntry entry) {
        // Offered in the compact layout only.
        if (HalvoTheme::isCompact(this)) launch(this, saveToDevice(std::move(entry)));
    };
    remoteActions.onCopyAcross = [this](FileEntry entry) {
        if (_localPane && !_localPane->state().currentFolder.isEmpty())
            launch(this, run(FileDrag{_remote, std::move(entry)}, _local, _localPane->state().currentFolder));
    };
    remoteActions.acrossLabel = _local->label();
    _remotePane = new FilePane(_remote, std::move(remoteActions), this);

    _transferBar = new TransferBar(this);
    _transferBar->setObjectName(QStringLiteral("transferBar"));
    auto* bar = new QVBoxLayout(_transferBar);
    bar->setContentsMargins(4, 12, 4, 12);
    bar->setSpacing(8);
    bar->addStretch(1);
    auto* upload =
        new HIconButton(Icons::arrowForward, QStringLiteral("Upload a file to the host"), _transferBar);
    upload->setObjectName(QStringLiteral("uploadToHost"));
    upload->setOnPressed([this] { launch(this, pickAndUpload()); });
    auto* download =
        new HIconButton(Icons::arrowBack, QStringLiteral("Download a file from the host"), _transferBar);
    download->setObjectName(QStringLiteral("downloadFromHost"));
    // Downloading has no button action; it only tells the person to drag a file from the right
    // pane.
    download->setOnPressed([this] {
        showHSnack(this, QStringLiteral("Drag a file from the right pane to the left to download it."));
    });
    for (HIconButton* b : {upload, download}) {
        b->setIconSize(20);
        bar->addWidget(b, 0, Qt::AlignHCenter);
    }
    auto* caption = new HText(QStringLiteral("Drag between panes"), TextStyles::caption,
                              &HalvoColors::textMuted, _transferBar);
    caption->setFlow(HText::Flow::wrap);
    caption->setAlignment(Qt::AlignHCenter);
    bar->addWidget(caption);
    bar->addStretch(1);

    panes->addWidget(_localPane, 1);
    panes->addWidget(_transferBar);
    panes->addWidget(_remotePane, 1);
    column->addLayout(panes, 1);

    _uploadButton = new HButton(QStringLiteral("Upload a file"), HButtonVariant::primary, this);
    _uploadButton->setObjectName(QStringLiteral("uploadButton"));
    _uploadButton->setIcon(Icons::upload);
    _uploadButton->setExpand(true);
    _uploadButton->setOnPressed([this] { launch(this, pickAndUpload()); });
    column->addWidget(_uploadButton);
    // The first call always applies a layout, because _compact starts empty and so differs from
    // either answer.
    _applyLayout();
}

SftpView::~SftpView() = default;

// A resize can cross the compact threshold, so the pane and button visibility is re-evaluated
// after each one.
void SftpView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void SftpView::_applyLayout() {
    const bool compact = HalvoTheme::isCompact(this);
    // Visibility changes only when compactness flips, so repeated resizes within one mode change
    // nothing.
    if (_compact == compact) return;
    _compact = compact;
    _localPane->setVisible(!compact);
    _transferBar->setVisible(!compact);
    _uploadButton->setVisible(compact);
}

// Sources are matched by pointer identity; any other source yields nullptr, and teller then skips
// the refresh.
FilePane* SftpView::_paneOf(const std::shared_ptr<FileSource>& source) const {
    return source == _remote ? _remotePane : source == _local ? _localPane : nullptr;
}

void SftpView::_showTransfer() {
    const std::optional<TransferRecord>& transfer = _transfers->transfer();
    _progressRow->setVisible(transfer.has_value());
    if (transfer) {
        _progress->setLabel(transfer->label);
        std::optional<double> value;
        // The fraction is done/total clamped to [0, 1]: 3 MB of 4 MB gives 0.75, and 5 MB reported
        // against 4 MB gives 1.0. An unknown or zero total leaves the value empty.
        if (transfer->total && *transfer->total != 0)
            value = std::clamp(double(transfer->done) / double(*transfer->total), 0.0, 1.0);
        _progress->setValue(value);
    }
    // Emitted even when the row was only hidden, so observers of the view see every controller
    // change.
    Q_EMIT transferChanged();
}

QCoro::Task<bool> SftpView::run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                                std::optional<QString> completion) {
    return _transfers->run(std::move(drag), std::move(target), std::move(folder), std::move(completion));
}

QCoro::Task<void> SftpView::copyLocalPaths(QStringList paths, std::shared_ptr<FileSource> target,
                                           QString folder) {
    return _transfers->copyLocalPaths(std::move(paths), std::move(target), std::move(folder));
}

QCoro::Task<void> SftpView::saveToDevice(FileEntry entry) {
    return _transfers->saveToDevice(std::move(entry));
}

// self guards against the view being destroyed while the dialog is open. A cancelled dialog or a
// missing remote pane ends the task without copying.
QCoro::Task<void> SftpView::pickAndUpload() {
    QPointer<SftpView> self(this);
    OpenFileRequest request;
    request.parent = this;
    auto choosing = _container.read(fileDialogsProvider).chooseOpenPath(request);
    const std::optional<QString> chosen = co_await choosing;
    if (!self || !chosen || !_remotePane) co_return;
    // The upload goes into the remote pane's current folder as it is after the dialog closes.
    auto copying = copyLocalPaths({*chosen}, _remote, _remotePane->state().currentFolder);
    co_await copying;
}

// Used by the controller before overwriting an existing file; the dialog is marked destructive.
QCoro::Task<bool> SftpView::confirmReplace(QString title, QString message, QString confirmLabel) {
    return confirmAction(this, std::move(title), std::move(message), std::move(confirmLabel),
                         ConfirmOptions{.destructive = true});
}

// Only the suggested name and a "Save" button label are set on the request.
QCoro::Task<std::optional<QString>> SftpView::chooseSavePath(QString suggestedName) {
    SaveFileRequest request;
    request.parent = this;
    request.suggestedName = std::move(suggestedName);
    request.acceptLabel = QStringLiteral("Save");
    return _container.read(fileDialogsProvider).chooseSavePath(std::move(request));
}

bool SftpView::share(const QString& path) {
    return _container.read(fileSharerProvider).share(path, this);
}

// A transfer cut off is said in the window, naming the file: the view may be gone or going
// with its session. Everything else is said only while the view is there.
TransferTell SftpView::teller() {
    // The closure captures QPointers, never this, so it is still valid to call after the view or
    // its window has been destroyed. The window is looked up when teller is called, not when a
    // note arrives.
    QPointer<SftpView> self(this);
    QPointer<QWidget> window(this->window());
    return [self, window](TransferNote note) {
        // Unfinished notes go to the window, so they still appear after this view has gone, and
        // they never trigger a refresh.
        if (note.kind == TransferNote::Kind::unfinished) {
            if (window) showHSnack(window, note.text, HTone::danger);
            return;
        }
        if (!self) return;
        showHSnack(self, note.text, note.kind == TransferNote::Kind::done ? HTone::success : HTone::danger);
        // Only notes that carry a changed source refresh a pane, and only while the view still
        // exists.
        if (note.changed)
            if (FilePane* pane = self->_paneOf(note.changed)) pane->refresh();
    };
}

}  // namespace halvo
