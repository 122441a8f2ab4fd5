#pragma once
// The transfers of a files session without widgets. Each one checks the names, asks before
// replacing a file, reads from one side, writes to the other and reports how it ended; the
// progress line follows whichever transfer reported last.
#include "core/files/file_source.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace halvo {

struct TransferRecord {
    std::int64_t done = 0;
    QString label;
    std::optional<std::int64_t> total;
};

// How a transfer ended, for the person.
struct TransferNote {
    enum class Kind {
        done,
        failed,
        // Cut off while reading or writing: told even when the screen has gone meanwhile
        // (its session was lost), since the file did not arrive.
        unfinished,
    };
    QString text;
    Kind kind = Kind::done;
    // After a copy, the side that has the new file: its folder is shown anew.
    std::shared_ptr<FileSource> changed;
};
using TransferTell = std::function<void(TransferNote)>;

// What a transfer needs from the screen that shows it.
class TransferPrompts {
  public:
    virtual ~TransferPrompts() = default;
    // Whether to replace the file already at the destination.
    virtual QCoro::Task<bool> confirmReplace(QString title, QString message, QString confirmLabel) = 0;
    // Where a downloaded file is kept, when nothing on this device took it; none: nowhere.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) = 0;
    // Hands a downloaded file to the program that opens its kind; false when nothing took it.
    virtual bool share(const QString& path) = 0;
    // Where a transfer says how it ended: asked for when it starts and kept by it, so that it
    // can still speak once this screen has gone.
    virtual TransferTell teller() = 0;
};

class TransferController : public QObject {
    Q_OBJECT
  public:
    // `prompts` outlives the controller.
    TransferController(std::shared_ptr<FileSource> local, std::shared_ptr<FileSource> remote,
                       TransferPrompts& prompts, QObject* parent = nullptr);

    const std::shared_ptr<FileSource>& local() const { return _local; }
    const std::shared_ptr<FileSource>& remote() const { return _remote; }
    const std::optional<TransferRecord>& transfer() const { return _transfer; }

    // One entry into `folder` of `target`; true when it was copied. Told on success with
    // `completion`, or "Uploaded"/"Saved" and the name.
    QCoro::Task<bool> run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                          std::optional<QString> completion = std::nullopt);
    // Regular files of this device only, one after another; anything else is skipped.
    QCoro::Task<void> copyLocalPaths(QStringList paths, std::shared_ptr<FileSource> target, QString folder);
    // The host's file copied to a folder of this device only this user can read, then shared,
    // or kept where the person chooses when nothing takes it.
    QCoro::Task<void> saveToDevice(FileEntry entry);

  Q_SIGNALS:
    void transferChanged();

  private:
    // A copy told only when it fails.
    QCoro::Task<bool> _copy(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                            TransferTell tell);
    QCoro::Task<void> _keepDownloaded(QString downloaded, QString name, TransferTell tell);
    void _setTransfer(std::optional<TransferRecord> record);
    FileProgress _reporter(QString label, std::optional<std::int64_t> total);

    std::shared_ptr<FileSource> _local, _remote;
    TransferPrompts& _prompts;
    std::optional<TransferRecord> _transfer;
};

}  // namespace halvo
