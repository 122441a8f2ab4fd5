/*
 * Serves this device's file system to the panes through std::filesystem and Qt's file classes.
 * Listings examine each entry with QFileInfo, and reads stream the file in 1 MiB chunks. A write
 * goes to a hidden temporary beside its target and is renamed over it at the end, and a rename
 * never replaces an existing item. Failures become a FileOpFailure worded with the system's error
 * text.
 */
#include "core/files/local_file_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>

namespace halvo {

namespace {

namespace fs = std::filesystem;

constexpr qint64 kChunkBytes = 1024 * 1024;

fs::path nativePath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Does not return. The system's message is the sentence, and `otherwise` is used only when that
// message is empty.
[[noreturn]] void failWith(const std::error_code& error, const QString& otherwise) {
    const QString text = QString::fromLocal8Bit(error.message());
    throw FileOpFailure(text.isEmpty() ? otherwise : text);
}

// QFileInfo follows links, so a link to a folder comes out with both isLink and isDir set. Only
// regular files get a size.
FileEntry examine(const QString& path, const QString& name) {
    const QFileInfo info(path);  // follows links
    FileEntry e;
    e.name = name;
    e.path = path;
    e.isLink = info.isSymLink();
    e.isDir = info.isDir();
    if (info.isFile()) e.size = info.size();
    // A broken link has no target to take a time from.
    if (info.exists()) e.modified = info.lastModified();
    return e;
}

class LocalChunks : public FileChunks {
  public:
    explicit LocalChunks(std::unique_ptr<QFile> file) : _file(std::move(file)) {}
    // Each call reads up to 1 MiB. At end of file the read gives 0, the chunk is truncated to
    // empty, and that empty chunk ends the stream.
    QCoro::Task<QByteArray> next() override {
        QByteArray chunk(kChunkBytes, Qt::Uninitialized);
        const qint64 n = _file->read(chunk.data(), kChunkBytes);
        if (n < 0) throw FileOpFailure(_file->errorString());
        chunk.truncate(n);
        co_return chunk;
    }

  private:
    std::unique_ptr<QFile> _file;
};

// 0666 less the process's umask, as a file made with open(2) would get.
QFile::Permissions newFilePermissions() {
    // The umask can only be read by setting it, so the old mask is put straight back. With a mask
    // of 022 the mode is 0644: owner read and write, group and others read.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFile::Permissions p;
    if (mode & 0400) p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200) p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0040) p |= QFile::ReadGroup;
    if (mode & 0020) p |= QFile::WriteGroup;
    if (mode & 0004) p |= QFile::ReadOther;
    if (mode & 0002) p |= QFile::WriteOther;
    return p;
}

}  // namespace

std::optional<FileEntry> LocalFileSource::entryOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    return examine(info.absoluteFilePath(), info.fileName());
}

QString LocalFileSource::parentOf(const QString& path) const {
    // QFileInfo gives "." for a bare name such as "a". Like an empty result, that becomes the
    // root.
    const QString parent = QFileInfo(path).path();
    return parent.isEmpty() || parent == QLatin1String(".") ? QStringLiteral("/") : parent;
}

QString LocalFileSource::join(const QString& folder, const QString& name) const {
    return QDir(folder).filePath(name);
}

// canonicalFilePath is empty when nothing is at the path, so a path still to be created falls back
// to its cleaned absolute form.
QString LocalFileSource::canonical(const QString& path) const {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

QCoro::Task<QString> LocalFileSource::home() {
    QString home;
    for (const char* name : {"HOME", "USERPROFILE"})
        if (home.isEmpty()) home = qEnvironmentVariable(name);
    co_return home.isEmpty() ? QDir::currentPath() : home;
}

QCoro::Task<std::vector<FileEntry>> LocalFileSource::list(QString folder) {
    if (!QFileInfo(folder).isDir()) throw FileOpFailure("There is no folder at " + folder + ".");
    std::vector<FileEntry> out;
    const QString parent = parentOf(folder);
    // There is no ".." row at the root, where parentOf gives the folder itself. The QDir
    // comparison also catches two spellings of the same folder.
    if (parent != folder && QDir(parent) != QDir(folder)) {
        FileEntry up;
        up.name = QStringLiteral("..");
        up.path = parent;
        up.isDir = true;
        out.push_back(up);
    }
    std::error_code error;
    // The error_code overloads do not throw. A failed step sets `error` and ends the loop, and the
    // check after the loop reports it.
    fs::directory_iterator it(nativePath(folder), error);
    if (error) failWith(error, QStringLiteral("That folder could not be read."));
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const QString name = QFile::decodeName(it->path().filename().native().c_str());
        out.push_back(examine(join(folder, name), name));
    }
    if (error) failWith(error, QStringLiteral("That folder could not be read."));
    co_return out;
}

QCoro::Task<std::unique_ptr<FileChunks>> LocalFileSource::read(QString path) {
    auto file = std::make_unique<QFile>(path);
    // The file is opened before the task returns, so a missing or unreadable file fails here
    // rather than at the first chunk.
    if (!file->open(QIODevice::ReadOnly)) throw FileOpFailure(file->errorString());
    co_return std::make_unique<LocalChunks>(std::move(file));
}

QCoro::Task<void> LocalFileSource::write(QString path, FileChunks& chunks, FileProgress progress) {
    // Written beside the target (the target of a link, if it is one) and renamed over it
    // once complete, so a failure leaves what was there.
    const QFileInfo target(path);
    // Writing goes through a link: the temporary sits beside the link's target and replaces that
    // target, and the link itself stays.
    const QString finalPath = target.isSymLink() ? target.symLinkTarget() : path;
    const QFileInfo finalInfo(finalPath);
    // For "notes.txt" the temporary is ".notes.txt.XXXXXX.part", with QTemporaryFile filling in
    // the Xs. Being in the same folder keeps the final rename within one file system.
    QTemporaryFile file(finalInfo.absolutePath() + QStringLiteral("/.") + finalInfo.fileName() +
                        QStringLiteral(".XXXXXX.part"));
    if (!file.open()) throw FileOpFailure(file.errorString());
    // A new file gets the usual permissions, a replaced one keeps its own.
    if (!file.setPermissions(finalInfo.exists() ? QFile::permissions(finalPath) : newFilePermissions()))
        throw FileOpFailure(file.errorString());
    std::int64_t written = 0;
    for (;;) {
        auto chunkTask = chunks.next();
        const QByteArray chunk = co_await chunkTask;
        if (chunk.isEmpty()) break;
        if (file.write(chunk) != chunk.size()) throw FileOpFailure(file.errorString());
        written += chunk.size();
        if (progress) progress(written);
    }
    if (!file.flush()) throw FileOpFailure(file.errorString());
    std::error_code error;
    fs::rename(nativePath(file.fileName()), nativePath(finalPath), error);
    if (error) failWith(error, QStringLiteral("The file could not be written."));
    // Auto-remove is turned off only after the rename has succeeded. On any earlier failure the
    // temporary is deleted together with `file`.
    file.setAutoRemove(false);
}

QCoro::Task<void> LocalFileSource::rename(QString from, QString to) {
    // A rename never replaces what is at the new name (a plain rename(2) would, silently).
    const QString name = QFileInfo(to).fileName();
    std::error_code error;
#ifdef Q_OS_LINUX
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    // RENAME_NOREPLACE checks and renames in one step, so nothing can appear at `to` between a
    // check and the rename. EEXIST means the name is taken.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) co_return;
    if (errno == EEXIST) throw nameTakenFailure(name);
    // File systems without the flag fall back to looking first.
    if (errno != EINVAL && errno != ENOSYS)
        failWith(std::error_code(errno, std::generic_category()),
                 QStringLiteral("That could not be renamed."));
#endif
    // Where that flag is not available, the new name is checked first. A broken link at `to` also
    // counts as taken.
    const QFileInfo target(to);
    if (target.exists() || target.isSymLink()) throw nameTakenFailure(name);
    fs::rename(nativePath(from), nativePath(to), error);
    if (error) failWith(error, QStringLiteral("That could not be renamed."));
    co_return;
}

QCoro::Task<void> LocalFileSource::remove(FileEntry entry) {
    // A folder goes only when it is empty, a link as the link: nothing is removed recursively.
    std::error_code error;
    // fs::remove returns false without an error when nothing is there. That case becomes "no such
    // file", so the user hears why.
    if (!fs::remove(nativePath(entry.path), error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) failWith(error, QStringLiteral("That could not be deleted."));
    co_return;
}

QCoro::Task<void> LocalFileSource::makeDirectory(QString path) {
    std::error_code error;
    // create_directory returns false without an error when a folder is already there. That becomes
    // "file exists" instead of a silent success.
    if (!fs::create_directory(nativePath(path), error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error) failWith(error, QStringLiteral("The folder could not be created."));
    co_return;
}

QCoro::Task<bool> LocalFileSource::exists(QString path) {
    const QFileInfo info(path);
    co_return info.exists() || info.isSymLink();
}

}  // namespace halvo
