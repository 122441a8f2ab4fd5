#include "core/storage/local_store.h"
#include "models/json.h"

#include "core/storage/local_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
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
struct DocQueue {
    std::deque<std::function<void()>> jobs;
    bool busy = false;
};

std::unordered_map<QString, DocQueue>& queues() {
    static std::unordered_map<QString, DocQueue> table;
    return table;
}

QCoro::Task<void> drain(QString file) {
    DocQueue& queue = queues()[file];  // element references survive rehashing
    while (!queue.jobs.empty()) {
        std::function<void()> job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
        QFuture<void> running = QtConcurrent::run(std::move(job));
        co_await running;
    }
    queue.busy = false;
}

// Runs `op` after everything queued for `file`, whether that succeeded or not. The
// returned future carries this operation's own failure; the queue goes on regardless.
QFuture<void> enqueue(const QString& file, std::function<void()> op) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> result = promise->future();
    DocQueue& queue = queues()[file];
    queue.jobs.push_back([op = std::move(op), promise] {
        promise->start();
        try {
            op();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if (!queue.busy) {
        queue.busy = true;
        drain(file);  // runs on by itself until the queue is empty
    }
    return result;
}

std::optional<Json> readNow(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return localdoc::parseDocument(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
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

void writeNow(const QString& file, const std::string& text) {
    const QByteArray path = QFile::encodeName(file);
    const QByteArray tmp = path + ".tmp";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) writeFailed(file, errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tmp.constData());
        writeFailed(file, error);
    };
    if (::fchmod(fd, 0600) != 0) fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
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

void writeNow(const QString& file, const std::string& text) {
    if (const auto error = writeAndReplace(QDir::toNativeSeparators(file).toStdWString(), text))
        saveFailed(file, QString::fromStdWString(*error));
}
#endif

QCoro::Task<void> finished(QFuture<void> future) {
    co_await future;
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
    QFuture<std::optional<Json>> reading = QtConcurrent::run(readNow, file);
    co_return co_await reading;
}

QCoro::Task<void> LocalStore::_writeJson(QString file, Json map) {
    // Not a coroutine itself: the text is fixed at the call, and later changes to the
    // caller's object do not reach this write.
    std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
    return finished(enqueue(file, [file, text = std::move(text)] { writeNow(file, text); }));
}

QCoro::Task<void> LocalStore::_updateJson(QString file, std::function<Json(std::optional<Json>)> change) {
    return finished(enqueue(file, [file, change = std::move(change)] {
        writeNow(file, change(readNow(file)).dump(-1, ' ', false, Json::error_handler_t::replace));
    }));
}

QCoro::Task<Json> LocalStore::loadSettings() {
    std::optional<Json> settings = co_await _readJson(_settingsFile());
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
    co_return localdoc::readAccount(co_await _readJson(_accountFile()));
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

QCoro::Task<std::vector<StoredItem>> LocalStore::loadItems() {
    // Read and converted off the event loop: the vault can be large.
    QFuture<std::vector<StoredItem>> reading =
        QtConcurrent::run([](QString file) { return localdoc::readItems(readNow(file)); }, _vaultFile());
    co_return co_await reading;
}

QCoro::Task<void> LocalStore::saveItems(std::vector<StoredItem> items) {
    auto shared = std::make_shared<std::vector<StoredItem>>(std::move(items));
    return saveItemsFrom([shared] { return std::move(*shared); });
}

QCoro::Task<void> LocalStore::saveItemsFrom(std::function<std::vector<StoredItem>()> produce) {
    const QString file = _vaultFile();
    return finished(enqueue(file, [file, produce = std::move(produce)] {
        Json list = Json::array();
        for (const StoredItem& item : produce()) list.push_back(item.toJson());
        writeNow(file, Json{{"items", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    }));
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
