#pragma once
// One file system as the file panes see it: this device's, or a host's over SFTP. A copy
// between two sources is a read on one piped into a write on the other.
#include "core/errors/failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvo {

// A failure of a file operation, worded for the user.
class FileOpFailure : public SentenceFailure {
  public:
    explicit FileOpFailure(QString message, QString detail = {}, std::optional<std::uint32_t> sftpStatus = {})
        : SentenceFailure(std::move(message), std::move(detail)), _sftpStatus(sftpStatus) {}
    // The status the SFTP server answered with, when it was one.
    std::optional<std::uint32_t> sftpStatus() const { return _sftpStatus; }

  private:
    std::optional<std::uint32_t> _sftpStatus;
};

struct FileEntry {
    QString name;  // ".." for the parent entry
    QString path;
    bool isDir = false;
    std::optional<std::int64_t> size;  // regular files only
    std::optional<QDateTime> modified;
    bool isLink = false;

    bool isParent() const { return name == QLatin1String(".."); }
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// A file's bytes, chunk by chunk; an empty chunk is the end.
class FileChunks {
  public:
    virtual ~FileChunks() = default;
    virtual QCoro::Task<QByteArray> next() = 0;
};

// Bytes written so far, after each chunk.
using FileProgress = std::function<void(std::int64_t written)>;

class FileSource {
  public:
    virtual ~FileSource() = default;

    virtual QCoro::Task<std::vector<FileEntry>> list(QString folder) = 0;
    // Opens the file at once (so that a missing file fails here) and streams it.
    virtual QCoro::Task<std::unique_ptr<FileChunks>> read(QString path) = 0;
    // The file at `path` is replaced only once every chunk is written: a failed write
    // leaves what was there before.
    virtual QCoro::Task<void> write(QString path, FileChunks& chunks, FileProgress progress) = 0;
    virtual QCoro::Task<void> rename(QString from, QString to) = 0;
    virtual QCoro::Task<void> remove(FileEntry entry) = 0;
    virtual QCoro::Task<void> makeDirectory(QString path) = 0;
    virtual QCoro::Task<QString> home() = 0;
    // Whether anything is at `path` (a file to be replaced, say).
    virtual QCoro::Task<bool> exists(QString path) = 0;

    virtual QString parentOf(const QString& path) const;
    // `folder` and `name` by this side's rules.
    virtual QString join(const QString& folder, const QString& name) const;
    // The same path as this side knows it, to tell two spellings of one file apart.
    virtual QString canonical(const QString& path) const { return path; }
    // The side's name in the panes.
    virtual QString label() const = 0;
    // The label inside a sentence ("... on this device."); a host's name stays as it is.
    virtual QString labelInSentence() const { return label(); }
    virtual bool isRemote() const = 0;
};

// "/"-separated paths, whatever this device uses.
QString joinRemotePath(const QString& folder, const QString& name);
QString remoteParentOf(const QString& path);

// A name that stays inside the folder it is joined to: not empty, not "." or "..", no
// "/" or NUL (and on Windows, on this device, none of the characters it reserves).
bool isPlainFileName(const QString& name, bool remote);
// Why a typed name is not one plain name, as a sentence; none when it is.
std::optional<QString> fileNameProblem(const QString& name, bool remote);
// A rename that would replace what is already at its new name.
FileOpFailure nameTakenFailure(const QString& name);

// What a dragged row carries between panes.
struct FileDrag {
    std::shared_ptr<FileSource> source;
    FileEntry entry;
};

}  // namespace halvo
