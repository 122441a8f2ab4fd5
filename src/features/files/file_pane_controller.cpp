/*
 * Holds one side's listing state and runs its changes against a FileSource. start asks for the
 * home folder and then loads it. load stamps each request with a counter so only the newest result
 * lands, and brackets a successful listing with listingStarted and listed. Every state mutation
 * emits changed. Rename, new folder and delete go through _change, which lists the current folder
 * again once the change has finished.
 */
#include "features/files/file_pane_controller.h"

#include "features/files/file_listing.h"

#include <QPointer>

namespace halvo {

FilePaneController::FilePaneController(std::shared_ptr<FileSource> source, QObject* parent)
    : QObject(parent), _source(std::move(source)) {}

void FilePaneController::start() {
    _state.loading = true;
    _state.error.reset();
    Q_EMIT changed();
    // If the home lookup fails, loading stops and the failure is shown. currentFolder stays empty,
    // so refresh runs start again.
    startAction(this, _source->home(), [this](ActionOutcome<QString> home) {
        if (home.value) {
            load(*home.value);
            return;
        }
        _state.loading = false;
        _state.error = home.failure;
        Q_EMIT changed();
    });
}

void FilePaneController::refresh() {
    // Before any listing succeeded there is no folder to reload: find the first one again.
    if (_state.currentFolder.isEmpty()) {
        start();
        return;
    }
    load(_state.currentFolder);
}

void FilePaneController::load(const QString& folder) {
    // If A is loaded (1) and then B (2), A's result arrives with 1 ≠ 2 and is dropped, so fast
    // clicks end on B.
    const std::uint64_t listing = ++_listing;
    Q_EMIT listingStarted();
    _state.loading = true;
    _state.error.reset();
    Q_EMIT changed();
    startAction(this, _source->list(folder),
                [this, listing, folder](ActionOutcome<std::vector<FileEntry>> listed) {
                    // A dropped result leaves the loading flag to the newer request.
                    if (listing != _listing) return;
                    _state.loading = false;
                    // On failure the folder and entries keep the last successful listing, so a
                    // later refresh reloads that folder rather than the failed one.
                    if (listed.failure) {
                        _state.error = listed.failure;
                    } else {
                        sortEntries(*listed.value);
                        _state.currentFolder = folder;
                        _state.entries = std::move(*listed.value);
                        Q_EMIT this->listed();
                    }
                    Q_EMIT changed();
                });
}

std::optional<QString> FilePaneController::parentFolder() const {
    const QString& folder = _state.currentFolder;
    // An empty folder (nothing listed yet) or "/" has no parent; otherwise the source decides.
    if (folder.isEmpty() || folder == QLatin1String("/")) return std::nullopt;
    return _source->parentOf(folder);
}

bool FilePaneController::accepts(const FileDrag& drag) const {
    return drag.source && drag.source != _source && !drag.entry.isParent();
}

void FilePaneController::setDesktopDragOver(bool over) {
    // Setting the same value emits nothing, so repeated enter and leave events don't redraw.
    if (_state.desktopDragOver == over) return;
    _state.desktopDragOver = over;
    Q_EMIT changed();
}

NameCheck FilePaneController::nameCheck(const QString& keep) const {
    // The folder as listed when the form opened.
    return [remote = _source->isRemote(), entries = _state.entries,
            keep](const QString& name) -> std::optional<QString> {
        if (auto problem = fileNameProblem(name, remote)) return problem;
        // The kept name still has to pass the format rules above.
        if (name == keep) return std::nullopt;
        for (const FileEntry& e : entries)
            if (!e.isParent() && e.name == name) return nameTakenFailure(name).message();
        return std::nullopt;
    };
}

QCoro::Task<void> FilePaneController::rename(FileEntry entry, QString answer) {
    const QString name = answer.trimmed();
    if (name.isEmpty() || name == entry.name) co_return;
    // The new path is joined to the folder that is current when rename is called.
    auto changing = _change(_source->rename(entry.path, _source->join(_state.currentFolder, name)));
    co_await changing;
}

QCoro::Task<void> FilePaneController::makeFolder(QString answer) {
    const QString name = answer.trimmed();
    if (name.isEmpty()) co_return;
    auto changing = _change(_source->makeDirectory(_source->join(_state.currentFolder, name)));
    co_await changing;
}

QCoro::Task<void> FilePaneController::remove(FileEntry entry) {
    auto changing = _change(_source->remove(entry));
    co_await changing;
}

// A failure reaches the caller; success shows the folder anew.
QCoro::Task<void> FilePaneController::_change(QCoro::Task<void> change) {
    QPointer<FilePaneController> self(this);
    co_await change;
    if (self) refresh();
}

DeleteQuestion FilePaneController::deleteQuestion(const FileEntry& entry) const {
    const QString side = _source->labelInSentence();
    return {"Delete " + entry.name + "?",
            entry.isDir ? "The folder is removed from " + side +
                              ". This cannot be undone, and it only works when the folder is empty."
                        : "The file is removed from " + side + ". This cannot be undone.",
            QStringLiteral("Delete")};
}

}  // namespace halvo
