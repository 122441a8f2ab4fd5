#include "core/storage/local_store.h"
#include "models/json.h"

#include "core/storage/local_documents.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <deque>
#include <memory>
#include <unordered_map>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#else
#include "core/storage/replace_file_win.h"
#endif

namespace halvo {

namespace {

const QString kSaveFailedMessage = QStringLiteral("Halvo could not save its data on this device.");
const QString kDiskFullMessage =
    QStringLiteral("This device is out of space, so nothing was saved. Free some space and try again.");
const QString kNoPermissionMessage =
    QStringLiteral("Halvo is not allowed to write to its data folder, so nothing was saved.");
const QString kFolderFailedMessage = QStringLiteral("Halvo could not create its data folder on this device.");

// Documents that hold private data and go with the account.
const QStringList kPrivateDocs = {QStringLiteral("history")};

constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Operations waiting for each document path, shared by every LocalStore. Only touched on
// the event loop's thread; the operations themselves run on pool threads, one at a time
// per path, in the order they were queued.
struct DocJob {
    std::function<void()> op;
    // Whoever waits for this operation: its own caller, and those of the writes it replaced.
    std::vector<std::shared_ptr<QPromise<void>>> promises;
    // A write of the whole document that the next one, when it is queued right behind it,
    // can stand in for: that one writes everything this one would and more.
    bool replaceable = false;
};

struct DocQueue {
    std::deque<DocJob> jobs;
    bool busy = false;
};

std::unordered_map<QString, DocQueue>& queues() {
    static std::unordered_map<QString, DocQueue> table;
    return table;
}

void runJob(const DocJob& job) {
    for (const auto& promise : job.promises) promise->start();
    std::exception_ptr failure;
    try {
        job.op();
    } catch (...) {
        failure = std::current_exception();
    }
    for (const auto& promise : job.promises) {
        if (failure) promise->setException(failure);
        promise->finish();
    }
}

QCoro::Task<void> drain(QString file) {
    DocQueue& queue = queues()[file];  // element references survive rehashing
    while (!queue.jobs.empty()) {
        DocJob job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        if (job.replaceable && !queue.jobs.empty() && queue.jobs.front().replaceable) {
            // Its callers learn the outcome of the write that replaces it.
            auto& next = queue.jobs.front().promises;
            next.insert(next.begin(), job.promises.begin(), job.promises.end());
            continue;
        }
        // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
        QFuture<void> running = QtConcurrent::run([job = std::move(job)] { runJob(job); });
        co_await running;
    }
    queue.busy = false;
}

// Runs `op` after everything queued for `file`, whether that succeeded or not. The
// returned future carries this operation's own failure; the queue goes on regardless.
QFuture<void> enqueue(const QString& file, std::function<void()> op, bool replaceable = false) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> result = promise->future();
    DocQueue& queue = queues()[file];
    queue.jobs.push_back(DocJob{std::move(op), {promise}, replaceable});
    if (!queue.busy) {
        queue.busy = true;
        drain(file);  // runs on by itself until the queue is empty
    }
    return result;
}

// A document as read: its object, or whether a file stands there that holds none (damaged,
// cut short, empty). A file that cannot be opened or read is not called damaged: it may read
// well next time, and nothing moves it.
struct ReadDoc {
    std::optional<Json> json;
    bool damaged = false;
};

ReadDoc readChecked(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return {};
    std::optional<Json> json =
        localdoc::parseDocument(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const bool damaged = !json;
    return {std::move(json), damaged};
}

std::optional<Json> readNow(const QString& file) {
    return readChecked(file).json;
}

// Moves a document that holds no object aside, beside it, under a name with the time
// ("vault.damaged-20261217-142503.json"), so that no later write replaces what was in it.
// The new path; nothing when the document reads well again or is gone, or the move failed.
// Runs in the document's chain, so that no write of it comes in between.
std::optional<QString> setAsideNow(const QString& file) {
    if (!readChecked(file).damaged) return std::nullopt;
    const QFileInfo info(file);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString name =
            QStringLiteral("%1.damaged-%2%3.json")
                .arg(info.completeBaseName(), stamp, n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        const QString target = info.dir().filePath(name);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
        if (QFile::rename(file, target)) return target;
        break;
    }
    qWarning().noquote() << "Could not keep the unreadable" << QDir::toNativeSeparators(file) << "aside";
    return std::nullopt;
}

// Documents moved aside, by folder, until the owner of the folder's notices takes them.
// Only touched on the event loop's thread.
std::unordered_map<QString, std::vector<SetAsideDocument>>& setAsideTable() {
    static std::unordered_map<QString, std::vector<SetAsideDocument>> table;
    return table;
}

void noteSetAside(const QString& file, const std::optional<QString>& keptAs) {
    if (!keptAs) return;
    const QFileInfo info(file);
    setAsideTable()[info.absolutePath()].push_back({info.fileName(), *keptAs});
}

#if defined(Q_OS_UNIX)
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The sentence for a failed write: what the user can do about a full disk or a folder
// that refuses writes differs from any other failure.
[[noreturn]] void writeFailed(const QString& file, int error) {
    QString message = kSaveFailedMessage;
    if (error == ENOSPC || error == EDQUOT) message = kDiskFullMessage;
    if (error == EACCES || error == EPERM || error == EROFS) message = kNoPermissionMessage;
    throw StorageFailure(message,
                         QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), errnoText(error)));
}

// A temporary file of this write's own beside the document, "<document>.<random>.tmp". It
// is always a new file: whatever already stands at a name (a link planted there, another
// writer's file) is never opened, and another name is tried.
int createTemporary(const QByteArray& path, QByteArray& tmp) {
    for (int attempt = 0;; ++attempt) {
        tmp = path + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
        const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || attempt == 15) return fd;
    }
}

using Writer = std::function<void(std::string_view)>;

// Writes what `fill` gives the writer, in pieces, to a new temporary file, and renames it
// over the document once all of it is on the disk.
void writeNowWith(const QString& file, const std::function<void(const Writer&)>& fill) {
    const QByteArray path = QFile::encodeName(file);
    QByteArray tmp;
    const int fd = createTemporary(path, tmp);
    if (fd < 0) writeFailed(file, errno);
    bool open = true;
    auto fail = [&](int error) {
        open = false;
        ::close(fd);
        ::unlink(tmp.constData());
        writeFailed(file, error);
    };
    if (::fchmod(fd, 0600) != 0) fail(errno);
    const Writer write = [&](std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            done += static_cast<std::size_t>(n);
        }
    };
    try {
        fill(write);
    } catch (...) {
        if (open) {
            ::close(fd);
            ::unlink(tmp.constData());
        }
        throw;
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmp.constData());
        writeFailed(file, error);
    }
    if (::rename(tmp.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(tmp.constData());
        writeFailed(file, error);
    }
    // Make the rename itself durable.
    const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}
#else
[[noreturn]] void saveFailed(const QString& file, const QString& what) {
    throw StorageFailure(kSaveFailedMessage,
                         QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), what));
}

using Writer = std::function<void(std::string_view)>;

void writeNowWith(const QString& file, const std::function<void(const Writer&)>& fill) {
    std::string text;
    fill([&](std::string_view piece) { text += piece; });
    if (const auto error = writeAndReplace(QDir::toNativeSeparators(file).toStdWString(), text))
        saveFailed(file, QString::fromStdWString(*error));
}
#endif

void writeNow(const QString& file, std::string_view text) {
    writeNowWith(file, [text](const Writer& write) { write(text); });
}

QCoro::Task<void> finished(QFuture<void> future) {
    co_await future;
}

// The write's end, and then the note of the document it moved aside first (if it did).
QCoro::Task<void> finishedNoting(QFuture<void> future, QString file,
                                 std::shared_ptr<std::optional<QString>> keptAs) {
    std::exception_ptr failure;
    try {
        co_await future;
    } catch (...) {
        failure = std::current_exception();
    }
    noteSetAside(file, *keptAs);
    if (failure) std::rethrow_exception(failure);
}

void removeNow(const QString& file) {
    if (QFileInfo::exists(file) && !QFile::remove(file))
        throw StorageFailure(kSaveFailedMessage, QStringLiteral("could not delete %1").arg(file));
}

}  // namespace

LocalStore::LocalStore(QString dataFolder) : _folder(std::move(dataFolder)) {}

QString LocalStore::defaultDataFolder() {
    // GenericDataLocation is $XDG_DATA_HOME or ~/.local/share on Linux and the roaming
    // application-data folder on Windows.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(
        QStringLiteral("%1/%2").arg(QLatin1String(kCompanyName), QLatin1String(kProductName)));
}

QCoro::Task<void> LocalStore::init() {
    if (_folder.isEmpty()) _folder = defaultDataFolder();
    if (!QDir().mkpath(_folder))
        throw StorageFailure(kFolderFailedMessage, QDir::toNativeSeparators(_folder));
    QFile::setPermissions(_folder, kOwnerOnlyFolder);
    const QFileInfo parent(QFileInfo(_folder).absolutePath());
    if (parent.fileName() == QLatin1String(kCompanyName))
        QFile::setPermissions(parent.filePath(), kOwnerOnlyFolder);
    QFile::remove(QDir(_folder).filePath(QStringLiteral("teams.json")));
    co_return;
}

QString LocalStore::recordingsDir() const {
    return QDir(_folder).filePath(QStringLiteral("recordings"));
}

QString LocalStore::_doc(const QString& name) const {
    return QDir(_folder).filePath(name + QStringLiteral(".json"));
}

QCoro::Task<std::optional<Json>> LocalStore::_readJson(QString file) {
    QFuture<ReadDoc> reading = QtConcurrent::run(readChecked, file);
    ReadDoc read = co_await reading;
    if (read.damaged) {
        auto keeping = _setAside(file);
        co_await keeping;
    }
    co_return std::move(read.json);
}

QCoro::Task<void> LocalStore::_setAside(QString file) {
    auto keptAs = std::make_shared<std::optional<QString>>();
    return finishedNoting(enqueue(file, [file, keptAs] { *keptAs = setAsideNow(file); }), file, keptAs);
}

std::vector<SetAsideDocument> LocalStore::takeSetAside() {
    auto& table = setAsideTable();
    const auto it = table.find(QFileInfo(_vaultFile()).absolutePath());
    if (it == table.end()) return {};
    std::vector<SetAsideDocument> taken = std::move(it->second);
    table.erase(it);
    return taken;
}

QCoro::Task<std::optional<QString>> LocalStore::keepAside(QString name) {
    const QString file = _doc(name);
    auto keptAs = std::make_shared<std::optional<QString>>();
    QFuture<void> moving = enqueue(file, [file, keptAs] {
        if (!QFileInfo::exists(file)) return;
        const QFileInfo info(file);
        const QString target = info.dir().filePath(
            QStringLiteral("%1.kept-%2.json")
                .arg(info.completeBaseName(),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        if (!QFileInfo::exists(target) && QFile::rename(file, target)) *keptAs = target;
    });
    co_await moving;
    co_return *keptAs;
}

QCoro::Task<void> LocalStore::_writeJson(QString file, Json map) {
    // Not a coroutine itself: the text is fixed at the call, and later changes to the
    // caller's object do not reach this write.
    std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
    return finished(enqueue(file, [file, text = std::move(text)] { writeNow(file, text); }));
}

QCoro::Task<void> LocalStore::_updateJson(QString file, std::function<Json(std::optional<Json>)> change) {
    auto keptAs = std::make_shared<std::optional<QString>>();
    return finishedNoting(
        enqueue(file,
                [file, change = std::move(change), keptAs] {
                    ReadDoc current = readChecked(file);
                    if (current.damaged) *keptAs = setAsideNow(file);
                    writeNow(
                        file,
                        change(std::move(current.json)).dump(-1, ' ', false, Json::error_handler_t::replace));
                }),
        file, keptAs);
}

QCoro::Task<Json> LocalStore::loadSettings() {
    auto reading = _readJson(_settingsFile());
    std::optional<Json> settings = co_await reading;
    co_return settings.value_or(Json::object());
}

Json LocalStore::loadSettingsNow() const {
    const QString folder = _folder.isEmpty() ? defaultDataFolder() : _folder;
    return readNow(QDir(folder).filePath(QStringLiteral("settings.json"))).value_or(Json::object());
}

QCoro::Task<void> LocalStore::saveSettings(Json map) {
    return _writeJson(_settingsFile(), std::move(map));
}

QCoro::Task<void> LocalStore::saveSetting(std::string key, Json value) {
    return _updateJson(_settingsFile(),
                       [key = std::move(key), value = std::move(value)](std::optional<Json> doc) {
                           Json settings = doc.value_or(Json::object());
                           if (value.is_null())
                               settings.erase(key);
                           else
                               settings[key] = value;
                           return settings;
                       });
}

QCoro::Task<std::optional<std::pair<AccountInfo, std::int64_t>>> LocalStore::loadAccount() {
    auto reading = _readJson(_accountFile());
    co_return localdoc::readAccount(co_await reading);
}

QCoro::Task<void> LocalStore::saveAccount(AccountInfo account, std::int64_t revision) {
    return _writeJson(_accountFile(), Json{{"account", account.toJson()}, {"revision", revision}});
}

QCoro::Task<void> LocalStore::saveRevision(std::int64_t revision) {
    return _updateJson(_accountFile(), [revision](std::optional<Json> doc) {
        Json account = doc.value_or(Json::object());
        account["revision"] = revision;
        return account;
    });
}

namespace {

// Runs work(i) for every i below count on the pool's threads, the calling one among them.
void onThePool(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = i;
    QtConcurrent::blockingMap(indices, [&](std::size_t i) { work(i); });
}

// vault.json in the form this program writes, read straight from the mapped file by several
// threads at once; nothing for any other form or when the file cannot be mapped. Writes
// replace the file by renaming another over it, so the mapped one never changes under us.
std::optional<std::vector<StoredItem>> readWrittenFile(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = f.size();
    if (size <= 0) return std::nullopt;
    uchar* mapped = f.map(0, size);
    if (!mapped) return std::nullopt;
    auto items = localdoc::readWrittenItems(
        std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(size)), onThePool);
    f.unmap(mapped);
    return items;
}

}  // namespace

QCoro::Task<std::vector<StoredItem>> LocalStore::loadItems() {
    // Read and converted off the event loop: the vault can be large.
    struct Read {
        std::vector<StoredItem> items;
        bool damaged = false;
    };
    const QString file = _vaultFile();
    // The future holds the list by pointer: awaiting a future copies its value.
    QFuture<std::shared_ptr<Read>> reading = QtConcurrent::run(
        [](QString file) {
            // The form this program writes is read directly; any other goes through the
            // general reader, which also finds a damaged document.
            if (auto items = readWrittenFile(file))
                return std::make_shared<Read>(Read{std::move(*items), false});
            ReadDoc read = readChecked(file);
            return std::make_shared<Read>(Read{localdoc::readItems(read.json), read.damaged});
        },
        file);
    const std::shared_ptr<Read> read = co_await reading;
    if (read->damaged) {
        auto keeping = _setAside(file);
        co_await keeping;
    }
    co_return std::move(read->items);
}

QCoro::Task<void> LocalStore::saveItems(std::vector<StoredItem> items) {
    auto shared = std::make_shared<std::vector<StoredItem>>(std::move(items));
    return saveItemsFrom([shared](StoredItemsText& text) {
        for (const StoredItem& item : *shared) text.add(item);
    });
}

QCoro::Task<void> LocalStore::saveItemsFrom(std::function<void(StoredItemsText&)> produce) {
    const QString file = _vaultFile();
    auto write = [file, produce = std::move(produce)] {
        writeNowWith(file, [&](const Writer& sink) {
            StoredItemsText text(sink);
            produce(text);
            text.finish();
        });
    };
    return finished(enqueue(file, std::move(write), /*replaceable=*/true));
}

QCoro::Task<std::optional<Json>> LocalStore::loadDoc(QString name) {
    return _readJson(_doc(name));
}

QCoro::Task<void> LocalStore::saveDoc(QString name, Json map) {
    return _writeJson(_doc(name), std::move(map));
}

QCoro::Task<void> LocalStore::clearAll() {
    QStringList files = {_vaultFile(), _accountFile()};
    for (const QString& name : kPrivateDocs) files << _doc(name);
    // Queued on each document's chain, so a write asked for earlier cannot bring it back.
    QList<QFuture<void>> removals;
    for (const QString& file : files) removals << enqueue(file, [file] { removeNow(file); });
    for (QFuture<void>& removal : removals) co_await removal;
    const QString recordings = recordingsDir();
    QFuture<bool> removing = QtConcurrent::run([recordings] {
        QDir dir(recordings);
        return !dir.exists() || dir.removeRecursively();
    });
    const bool removed = co_await removing;
    if (!removed)
        throw StorageFailure(kSaveFailedMessage, QStringLiteral("could not delete %1").arg(recordings));
}

}  // namespace halvo
