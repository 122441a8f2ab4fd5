#include "features/files/sftp_view.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "core/files/local_file_source.h"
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
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

namespace halvo {

namespace {

class DesktopSharer : public FileSharer {
  public:
    bool share(const QString& path, QWidget*) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

// Files saved for opening go to a folder only this user can read (QTemporaryDir makes it
// 0700), removed when the program ends.
QString privateDownloads() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/halvo-downloads-XXXXXX"));
    return dir.isValid() ? dir.path() : QString();
}

void tellUnfinished(QWidget* window, bool upload, const QString& name, const QString& failure) {
    if (!window) return;
    showHSnack(window,
               (upload ? "The upload of " : "The download of ") + name + " did not finish. " + failure,
               HTone::danger);
}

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

const Provider<FileSharer> fileSharerProvider{
    [](ProviderContainer&) -> std::unique_ptr<FileSharer> { return std::make_unique<DesktopSharer>(); }};

SftpView::SftpView(ProviderContainer& container, std::shared_ptr<FileSource> local,
                   std::shared_ptr<FileSource> remote, QWidget* parent)
    : QWidget(parent), _container(container), _local(std::move(local)), _remote(std::move(remote)) {
    setObjectName(QStringLiteral("sftpView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    _progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(_progressRow);
    progressLayout->setContentsMargins(16, 0, 16, 0);
    _progress = new HProgress(QString(), std::nullopt, _progressRow);
    _progress->setObjectName(QStringLiteral("transferProgress"));
    progressLayout->addWidget(_progress);
    _progressRow->hide();
    column->addWidget(_progressRow);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(8);
    FilePaneActions localActions;
    localActions.onEntryDrop = [this](FileDrag drag, QString folder) {
        launch(this, run(std::move(drag), _local, std::move(folder)));
    };
    localActions.onPathDrop = [this](QStringList paths, QString folder) {
        launch(this, copyLocalPaths(std::move(paths), _local, std::move(folder)));
    };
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
    _applyLayout();
}

void SftpView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void SftpView::_applyLayout() {
    const bool compact = HalvoTheme::isCompact(this);
    if (_compact == compact) return;
    _compact = compact;
    _localPane->setVisible(!compact);
    _transferBar->setVisible(!compact);
    _uploadButton->setVisible(compact);
}

FilePane* SftpView::_paneOf(const std::shared_ptr<FileSource>& source) const {
    return source == _remote ? _remotePane : source == _local ? _localPane : nullptr;
}

void SftpView::_setTransfer(std::optional<TransferRecord> record) {
    _transfer = std::move(record);
    _progressRow->setVisible(_transfer.has_value());
    if (_transfer) {
        _progress->setLabel(_transfer->label);
        std::optional<double> value;
        if (_transfer->total && *_transfer->total != 0)
            value = std::clamp(double(_transfer->done) / double(*_transfer->total), 0.0, 1.0);
        _progress->setValue(value);
    }
    Q_EMIT transferChanged();
}

FileProgress SftpView::_reporter(QString label, std::optional<std::int64_t> total) {
    QPointer<SftpView> self(this);
    return [self, label, total](std::int64_t done) {
        if (self) self->_setTransfer(TransferRecord{done, label, total});
    };
}

QCoro::Task<bool> SftpView::run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                                std::optional<QString> completion) {
    QPointer<SftpView> self(this);
    const QString name = drag.entry.name;
    const bool upload = target == _remote;
    auto copying = _run(std::move(drag), target, std::move(folder));
    const bool copied = co_await copying;
    if (!self || !copied) co_return false;
    showHSnack(this, completion.value_or((upload ? "Uploaded " : "Saved ") + name), HTone::success);
    if (FilePane* pane = _paneOf(target)) pane->refresh();
    co_return true;
}

QCoro::Task<bool> SftpView::_run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder) {
    QPointer<SftpView> self(this);
    // A failure is still told when the view has gone meanwhile (its session was lost).
    QPointer<QWidget> window(this->window());
    const FileEntry entry = drag.entry;
    const QString name = entry.name;
    // A name from the other side that would leave the folder once joined.
    if (!isPlainFileName(name, target->isRemote())) {
        showHSnack(this, QStringLiteral("That file's name cannot be used here."), HTone::danger);
        co_return false;
    }
    const QString destination = target->join(folder, name);
    // Reading and writing one file would destroy it.
    if (drag.source == target && target->canonical(destination) == target->canonical(entry.path))
        co_return false;
    const bool upload = target == _remote;
    QString failure;
    try {
        auto checking = target->exists(destination);
        const bool present = co_await checking;
        if (!self) co_return false;
        if (present) {
            ConfirmOptions options;
            options.destructive = true;
            auto asking =
                confirmAction(this, "Replace " + name + "?",
                              "There is already a file named " + name + " on " + target->labelInSentence() +
                                  ". Replacing it overwrites that file.",
                              QStringLiteral("Replace"), options);
            const bool confirmed = co_await asking;
            if (!self || !confirmed) co_return false;
        }
        const QString label = (upload ? "Uploading " : "Downloading ") + name;
        _setTransfer(TransferRecord{0, label, entry.size});
        auto opening = drag.source->read(entry.path);
        std::unique_ptr<FileChunks> chunks = co_await opening;
        const FileProgress progress = _reporter(label, entry.size);
        auto writing = target->write(destination, *chunks, progress);
        co_await writing;
    } catch (const std::exception& e) {
        failure = userMessageFor(e);
    }
    // Said in the window, naming the file: the view may be gone or going with its session.
    if (!failure.isEmpty()) tellUnfinished(window, upload, name, failure);
    if (!self) co_return false;
    _setTransfer(std::nullopt);
    co_return failure.isEmpty();
}

QCoro::Task<void> SftpView::copyLocalPaths(QStringList paths, std::shared_ptr<FileSource> target,
                                           QString folder) {
    QPointer<SftpView> self(this);
    for (const QString& path : paths) {
        if (!self) co_return;
        if (!QFileInfo(path).isFile()) continue;
        const auto entry = LocalFileSource::entryOf(path);
        if (!entry) continue;
        auto copying = run(FileDrag{_local, *entry}, target, folder);
        co_await copying;
    }
}

QCoro::Task<void> SftpView::pickAndUpload() {
    QPointer<SftpView> self(this);
    OpenFileRequest request;
    request.parent = this;
    auto choosing = _container.read(fileDialogsProvider).chooseOpenPath(request);
    const std::optional<QString> chosen = co_await choosing;
    if (!self || !chosen || !_remotePane) co_return;
    auto copying = copyLocalPaths({*chosen}, _remote, _remotePane->state().currentFolder);
    co_await copying;
}

QCoro::Task<void> SftpView::saveToDevice(FileEntry entry) {
    QPointer<SftpView> self(this);
    const QString folder = privateDownloads();
    if (folder.isEmpty()) {
        showHSnack(this, QStringLiteral("The file could not be saved on this device."), HTone::danger);
        co_return;
    }
    // An earlier copy there is this program's own, never the user's: no question about replacing it.
    QFile::remove(_local->join(folder, entry.name));
    auto fetching = _run(FileDrag{_remote, entry}, _local, folder);
    const bool fetched = co_await fetching;
    if (!self || !fetched) co_return;
    // The private folder goes when the program ends: only what takes the file now reaches it.
    const QString downloaded = _local->join(folder, entry.name);
    if (_container.read(fileSharerProvider).share(downloaded, this)) {
        showHSnack(this, "Downloaded " + entry.name, HTone::success);
        co_return;
    }
    auto saving = _saveWithDialog(downloaded, entry.name);
    co_await saving;
}

// Nothing on this device took the file: the user chooses where it stays.
QCoro::Task<void> SftpView::_saveWithDialog(QString downloaded, QString name) {
    QPointer<SftpView> self(this);
    SaveFileRequest request;
    request.parent = this;
    request.suggestedName = name;
    request.acceptLabel = QStringLiteral("Save");
    auto choosing = _container.read(fileDialogsProvider).chooseSavePath(request);
    const std::optional<QString> chosen = co_await choosing;
    QString failure;
    if (chosen) {
        try {
            auto reading = _local->read(downloaded);
            std::unique_ptr<FileChunks> chunks = co_await reading;
            auto writing = _local->write(*chosen, *chunks, {});
            co_await writing;
        } catch (const std::exception& e) {
            failure = userMessageFor(e);
        }
    }
    if (!chosen || _local->canonical(*chosen) != _local->canonical(downloaded)) QFile::remove(downloaded);
    if (!self || !chosen) co_return;
    if (!failure.isEmpty()) {
        showHSnack(this, name + " was not saved. " + failure, HTone::danger);
        co_return;
    }
    showHSnack(this, "Saved " + name, HTone::success);
}

}  // namespace halvo
