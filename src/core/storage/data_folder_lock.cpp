#include "core/storage/data_folder_lock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#else
#include <QLockFile>
#endif

namespace halvo {

namespace {

// What a write of a document leaves behind when the process ends in the middle of it (the
// older fixed name too). Only files of this form are removed.
void removeLeftoverTemporaries(const QString& folder) {
    static const QRegularExpression leftover(QStringLiteral(R"(^[^/]+\.json(\.[0-9a-f]+)?\.tmp$)"));
    const QDir dir(folder);
    // A link stands for itself here: removing it leaves whatever it points at alone.
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (leftover.match(name).hasMatch()) QFile::remove(dir.filePath(name));
    }
}

}  // namespace

#if defined(Q_OS_UNIX)
struct DataFolderLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);  // closing lets go of the lock
    }
};
#else
struct DataFolderLock::Handle {
    explicit Handle(const QString& path) : file(path) { file.setStaleLockTime(0); }
    QLockFile file;
};
#endif

DataFolderLock::DataFolderLock(QString folder, std::unique_ptr<Handle> handle)
    : _folder(std::move(folder)), _handle(std::move(handle)) {}

DataFolderLock::~DataFolderLock() = default;

std::unique_ptr<DataFolderLock> DataFolderLock::take(const QString& folder, Outcome& outcome) {
    outcome = Outcome::unusable;
    if (!QDir().mkpath(folder)) return nullptr;
    const QString path = QDir(folder).filePath(lockFileName());
#if defined(Q_OS_UNIX)
    auto handle = std::make_unique<Handle>();
    // Never through a link, and closed in every program this one starts (shells, ssh), so
    // that none of them keeps the folder held after Halvo has ended.
    handle->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle->fd < 0) return nullptr;
    int locked = -1;
    do {
        locked = ::flock(handle->fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) outcome = Outcome::taken;
        return nullptr;
    }
#else
    auto handle = std::make_unique<Handle>(path);
    if (!handle->file.tryLock(0)) {
        if (handle->file.error() == QLockFile::LockFailedError) outcome = Outcome::taken;
        return nullptr;
    }
#endif
    outcome = Outcome::held;
    removeLeftoverTemporaries(folder);
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(folder, std::move(handle)));
}

}  // namespace halvo
