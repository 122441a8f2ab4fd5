/*
 * Runs file copies between this device's source and the host's without any widgets. run wraps
 * _copy and announces a success. _copy checks the name, refuses to copy a file onto itself, asks
 * before replacing, streams chunks from source to target and keeps _transfer up to date for the
 * progress line. copyLocalPaths runs copies one after another, and saveToDevice downloads into a
 * private temporary folder, then shares the file or lets the person keep it. Each coroutine holds
 * a QPointer to the controller and checks it after every await, because the controller can be
 * destroyed while a task is suspended.
 */
#include "features/files/transfer_controller.h"

#include "core/errors/user_message.h"
#include "core/files/local_file_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

namespace halvo {

namespace {

// Files saved for opening go to a folder only this user can read (QTemporaryDir makes it
// 0700), removed when the program ends.
QString privateDownloads() {
    // A function-local static is created on the first call and reused by every later call. If it
    // cannot be created, every call returns an empty string, because the static is never created
    // again.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/halvo-downloads-XXXXXX"));
    return dir.isValid() ? dir.path() : QString();
}

}  // namespace

TransferController::TransferController(std::shared_ptr<FileSource> local, std::shared_ptr<FileSource> remote,
                                       TransferPrompts& prompts, QObject* parent)
    : QObject(parent), _local(std::move(local)), _remote(std::move(remote)), _prompts(prompts) {}

// Every change emits, including each progress callback, so listeners see one signal per reported
// chunk count.
void TransferController::_setTransfer(std::optional<TransferRecord> record) {
    _transfer = std::move(record);
    Q_EMIT transferChanged();
}

FileProgress TransferController::_reporter(QString label, std::optional<std::int64_t> total) {
    QPointer<TransferController> self(this);
    return [self, label, total](std::int64_t done) {
        // The QPointer lets a write that continues after the controller is destroyed keep calling
        // this without touching it.
        if (self) self->_setTransfer(TransferRecord{done, label, total});
    };
}

QCoro::Task<bool> TransferController::run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                                          std::optional<QString> completion) {
    QPointer<TransferController> self(this);
    // The teller is taken before the first await, so the task keeps a way to report even if the
    // screen goes away meanwhile.
    const TransferTell tell = _prompts.teller();
    const QString name = drag.entry.name;
    // Only a target that is _remote counts as an upload; any other target is worded as "Saved".
    const bool upload = target == _remote;
    auto copying = _copy(std::move(drag), target, std::move(folder), tell);
    const bool copied = co_await copying;
    // No note is sent here on failure: _copy has already reported real failures, and it declines a
    // refused replace or a self-copy silently.
    if (!self || !copied) co_return false;
    tell(TransferNote{completion.value_or((upload ? "Uploaded " : "Saved ") + name), TransferNote::Kind::done,
                      target});
    co_return true;
}

QCoro::Task<bool> TransferController::_copy(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                                            TransferTell tell) {
    QPointer<TransferController> self(this);
    const FileEntry entry = drag.entry;
    const QString name = entry.name;
    // A name from the other side that would leave the folder once joined.
    if (!isPlainFileName(name, target->isRemote())) {
        tell(TransferNote{
            QStringLiteral("That file's name cannot be used here."), TransferNote::Kind::failed, {}});
        co_return false;
    }
    const QString destination = target->join(folder, name);
    // Reading and writing one file would destroy it.
    if (drag.source == target && target->canonical(destination) == target->canonical(entry.path))
        co_return false;
    const bool upload = target == _remote;
    const QString label = (upload ? "Uploading " : "Downloading ") + name;
    const FileProgress progress = _reporter(label, entry.size);
    QString failure;
    try {
        auto checking = target->exists(destination);
        const bool present = co_await checking;
        // After every await, a destroyed controller ends the copy before any member is used.
        if (!self) co_return false;
        if (present) {
            auto asking = _prompts.confirmReplace("Replace " + name + "?",
                                                  "There is already a file named " + name + " on " +
                                                      target->labelInSentence() +
                                                      ". Replacing it overwrites that file.",
                                                  QStringLiteral("Replace"));
            const bool confirmed = co_await asking;
            if (!self || !confirmed) co_return false;
        }
        // The record is set to 0 done before reading starts, so the progress row appears before
        // the first chunk is written.
        _setTransfer(TransferRecord{0, label, entry.size});
        auto opening = drag.source->read(entry.path);
        std::unique_ptr<FileChunks> chunks = co_await opening;
        auto writing = target->write(destination, *chunks, progress);
        co_await writing;
    } catch (const std::exception& e) {
        failure = userMessageFor(e);
    }
    // Told whether or not this controller is still there: the file did not arrive.
    if (!failure.isEmpty())
        tell(TransferNote{
            (upload ? "The upload of " : "The download of ") + name + " did not finish. " + failure,
            TransferNote::Kind::unfinished,
            {}});
    if (!self) co_return false;
    // The record is cleared on success and on failure alike, which hides the progress row.
    _setTransfer(std::nullopt);
    co_return failure.isEmpty();
}

QCoro::Task<void> TransferController::copyLocalPaths(QStringList paths, std::shared_ptr<FileSource> target,
                                                     QString folder) {
    QPointer<TransferController> self(this);
    // The source is copied into a local variable so that the loop does not read the member after
    // an await.
    const std::shared_ptr<FileSource> local = _local;
    for (const QString& path : paths) {
        if (!self) co_return;
        // Directories, missing paths and paths that entryOf rejects are skipped without a note.
        if (!QFileInfo(path).isFile()) continue;
        const auto entry = LocalFileSource::entryOf(path);
        if (!entry) continue;
        // Each copy is awaited before the next starts, and a failed one does not stop the rest of
        // the list.
        auto copying = run(FileDrag{local, *entry}, target, folder);
        co_await copying;
    }
}

QCoro::Task<void> TransferController::saveToDevice(FileEntry entry) {
    QPointer<TransferController> self(this);
    const TransferTell tell = _prompts.teller();
    // An empty folder means the temporary folder could not be created.
    const QString folder = privateDownloads();
    if (folder.isEmpty()) {
        tell(TransferNote{
            QStringLiteral("The file could not be saved on this device."), TransferNote::Kind::failed, {}});
        co_return;
    }
    const std::shared_ptr<FileSource> local = _local;
    // An earlier copy there is this program's own, never the user's: no question about replacing it.
    QFile::remove(local->join(folder, entry.name));
    auto fetching = _copy(FileDrag{_remote, entry}, local, folder, tell);
    const bool fetched = co_await fetching;
    if (!self || !fetched) co_return;
    // The private folder goes when the program ends: only what takes the file now reaches it.
    const QString downloaded = local->join(folder, entry.name);
    // A successful hand-off ends the task with a note and leaves the file in the private folder.
    if (_prompts.share(downloaded)) {
        tell(TransferNote{"Downloaded " + entry.name, TransferNote::Kind::done, {}});
        co_return;
    }
    auto keeping = _keepDownloaded(downloaded, entry.name, tell);
    co_await keeping;
}

// Nothing on this device took the file: the person chooses where it stays.
QCoro::Task<void> TransferController::_keepDownloaded(QString downloaded, QString name, TransferTell tell) {
    QPointer<TransferController> self(this);
    const std::shared_ptr<FileSource> local = _local;
    auto choosing = _prompts.chooseSavePath(name);
    const std::optional<QString> chosen = co_await choosing;
    QString failure;
    if (chosen) {
        try {
            auto reading = local->read(downloaded);
            std::unique_ptr<FileChunks> chunks = co_await reading;
            auto writing = local->write(*chosen, *chunks, {});
            co_await writing;
        } catch (const std::exception& e) {
            failure = userMessageFor(e);
        }
    }
    // The temporary copy is removed when the dialog was cancelled and when the write failed,
    // unless the chosen path resolves to that same file, as when the person picks the temporary
    // file itself.
    if (!chosen || local->canonical(*chosen) != local->canonical(downloaded)) QFile::remove(downloaded);
    // A cancelled dialog ends the task without a note.
    if (!self || !chosen) co_return;
    if (!failure.isEmpty()) {
        tell(TransferNote{name + " was not saved. " + failure, TransferNote::Kind::failed, {}});
        co_return;
    }
    tell(TransferNote{"Saved " + name, TransferNote::Kind::done, {}});
}

}  // namespace halvo
