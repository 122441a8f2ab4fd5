#include "core/files/sftp_file_source.h"

#include "core/ssh/sftp_client.h"

#include <QRandomGenerator>

#include <set>
#include <utility>

namespace halvo {

namespace {

constexpr std::uint32_t kNoSuchFile = 2;
constexpr std::uint32_t kPermissionDenied = 3;
constexpr std::uint32_t kFailure = 4;
// From later versions of the protocol; some servers send them to older clients as well.
constexpr std::uint32_t kNoSpaceOnFilesystem = 14;
constexpr std::uint32_t kQuotaExceeded = 15;

// The POSIX file-type field of the permissions.
enum class Kind { folder, file, link, other };
Kind kindOf(std::uint32_t permissions) {
    switch ((permissions >> 12) & 0xF) {
        case 4:
            return Kind::folder;
        case 8:
            return Kind::file;
        case 10:
            return Kind::link;
        default:
            return Kind::other;
    }
}

// Awaits the client's task and gives its failure in this source's words, thrown after the
// handler, not from it.
template <typename T>
QCoro::Task<T> inFileTerms(QCoro::Task<T> task) {
    std::optional<T> value;
    std::optional<FileOpFailure> failure;
    try {
        value.emplace(co_await task);
    } catch (const SshFailure& f) {
        failure = fileOpFailureOf(f);
    }
    if (failure) throw *failure;
    co_return std::move(*value);
}

QCoro::Task<void> inFileTerms(QCoro::Task<void> task) {
    std::optional<FileOpFailure> failure;
    try {
        co_await task;
    } catch (const SshFailure& f) {
        failure = fileOpFailureOf(f);
    }
    if (failure) throw *failure;
}

class SftpChunks : public FileChunks {
  public:
    explicit SftpChunks(std::unique_ptr<SftpReader> reader) : _reader(std::move(reader)) {}
    QCoro::Task<QByteArray> next() override {
        auto task = inFileTerms(_reader->next());
        co_return co_await task;
    }

  private:
    std::unique_ptr<SftpReader> _reader;
};

// The partial files this program's uploads write beside their targets: "." + name + "." +
// eight hex digits + ".part".
QString partialPathFor(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return joinRemotePath(remoteParentOf(path),
                          QStringLiteral(".%1.%2.part")
                              .arg(name)
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

// The partials this run's uploads left behind on a server (their upload was cut off and the
// partial could not be removed, most often because the connection went), by server and path.
// A listing of their folder removes those. A partial file found anywhere else may be another
// device's or another client's upload still under way, so it is never touched.
std::set<std::pair<QString, QString>>& partialsLeft() {
    static std::set<std::pair<QString, QString>> paths;
    return paths;
}

// One upload's partial: recorded as left unless the upload moved it over its target or
// removed it, whichever way the upload ends (even when its task is dropped halfway).
struct OwnPartial {
    OwnPartial(QString serverLabel, QString partialPath)
        : server(std::move(serverLabel)), path(std::move(partialPath)) {}
    ~OwnPartial() {
        if (!settled) partialsLeft().emplace(server, path);
    }
    OwnPartial(const OwnPartial&) = delete;
    OwnPartial& operator=(const OwnPartial&) = delete;
    QString server, path;
    bool settled = false;
};

FileEntry parentEntry(const QString& folder) {
    FileEntry up;
    up.name = QStringLiteral("..");
    up.path = remoteParentOf(folder);
    up.isDir = true;
    return up;
}

}  // namespace

namespace {

const QString kNoRoom =
    QStringLiteral("The server has no room left for that: its disk is full or its quota is used up.");

// The words servers use for a full disk or a used-up quota (strerror's among them).
bool namesNoRoom(const QString& said) {
    for (const char* words : {"no space", "disk full", "quota", "not enough space"})
        if (said.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

FileOpFailure fileOpFailureOf(const SshFailure& failure) {
    if (const auto* s = dynamic_cast<const SftpStatusFailure*>(&failure)) {
        QString message;
        switch (s->status()) {
            case kNoSuchFile:
                message = QStringLiteral("That file or folder is not there any more.");
                break;
            case kPermissionDenied:
                message = QStringLiteral("The server refused access to that.");
                break;
            case kFailure: {
                // The generic status: its text says more when the server gives one beyond
                // the status's own name.
                const QString said = s->serverMessage().trimmed();
                if (namesNoRoom(said))
                    message = kNoRoom;
                else if (said.isEmpty() || said.compare(QLatin1String("Failure"), Qt::CaseInsensitive) == 0)
                    message = QStringLiteral("The server could not complete that.");
                else
                    message = QStringLiteral("The server could not complete that: ") + said +
                              (said.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
                break;
            }
            case kNoSpaceOnFilesystem:
            case kQuotaExceeded:
                message = kNoRoom;
                break;
            default:
                message = s->serverMessage().isEmpty() ? QStringLiteral("The server refused that.")
                                                       : s->serverMessage();
        }
        return FileOpFailure(message, s->detail(), s->status());
    }
    return FileOpFailure(failure.message(), failure.detail());
}

SftpFileSource::SftpFileSource(SftpClient* client, QString label)
    : _shared(std::make_shared<Shared>(Shared{client, std::move(label)})) {}

SftpFileSource::~SftpFileSource() {
    _shared->client = nullptr;
}

SftpClient& SftpFileSource::_live(const Shared& shared) {
    if (!shared.client) throw FileOpFailure(QStringLiteral("The connection is closed."));
    return *shared.client;
}

QCoro::Task<QString> SftpFileSource::home() {
    const std::shared_ptr<Shared> shared = _shared;
    auto task = inFileTerms(_live(*shared).realPath(QStringLiteral(".")));
    co_return co_await task;
}

QCoro::Task<std::vector<FileEntry>> SftpFileSource::list(QString folder) {
    const std::shared_ptr<Shared> shared = _shared;
    auto listing = inFileTerms(_live(*shared).list(folder));
    std::vector<SftpEntry> listed = co_await listing;
    std::vector<FileEntry> out;
    out.reserve(listed.size() + 1);
    // The client leaves out "." and ".."; the parent entry is ours.
    if (folder != QLatin1String("/")) out.push_back(parentEntry(folder));
    for (const SftpEntry& s : listed) {
        // A name that would reach outside the folder once joined is not listed at all.
        if (!isPlainFileName(s.name, true)) continue;
        FileEntry e;
        e.name = s.name;
        e.path = joinRemotePath(folder, s.name);
        const Kind kind = kindOf(s.permissions);
        // A partial file this run's own upload left there (cut off with its connection) is
        // removed now; one that cannot be removed stays listed and the next listing tries again.
        const auto left = partialsLeft().find({shared->label, e.path});
        if (kind == Kind::file && left != partialsLeft().end()) {
            bool removed = false;
            try {
                auto removing = _live(*shared).remove(e.path);
                co_await removing;
                removed = true;
            } catch (const SftpStatusFailure& f) {
                removed = f.status() == kNoSuchFile;
            } catch (const Failure&) {
            }
            if (removed) {
                partialsLeft().erase({shared->label, e.path});
                continue;
            }
        }
        e.isDir = kind == Kind::folder;
        e.isLink = kind == Kind::link;
        if (kind == Kind::file) e.size = static_cast<std::int64_t>(s.size);
        if (s.modifiedAt != 0) e.modified = QDateTime::fromSecsSinceEpoch(s.modifiedAt);
        out.push_back(std::move(e));
    }
    co_return out;
}

QCoro::Task<std::unique_ptr<FileChunks>> SftpFileSource::read(QString path) {
    const std::shared_ptr<Shared> shared = _shared;
    auto opening = inFileTerms(_live(*shared).openRead(path));
    std::unique_ptr<SftpReader> reader = co_await opening;
    co_return std::make_unique<SftpChunks>(std::move(reader));
}

QCoro::Task<void> SftpFileSource::write(QString path, FileChunks& chunks, FileProgress progress) {
    const std::shared_ptr<Shared> shared = _shared;
    // Into a temporary name beside the target, renamed over it once complete.
    const QString partial = partialPathFor(path);
    OwnPartial own(shared->label, partial);
    auto opening = inFileTerms(_live(*shared).openWrite(partial));
    std::unique_ptr<SftpWriter> writer = co_await opening;
    std::exception_ptr error;
    bool written = false;
    try {
        // The next chunk is read while the last one is on its way.
        std::optional<QCoro::Task<void>> sending;
        for (;;) {
            auto chunkTask = chunks.next();
            QByteArray chunk = co_await chunkTask;
            if (sending) {
                co_await *sending;
                sending.reset();
                if (progress) progress(static_cast<std::int64_t>(writer->done()));
            }
            if (chunk.isEmpty()) break;
            sending.emplace(writer->write(std::move(chunk)));
        }
        auto finishing = writer->finish();
        co_await finishing;
        if (progress) progress(static_cast<std::int64_t>(writer->done()));
        writer.reset();
        auto replacing = _live(*shared).replace(partial, path);
        co_await replacing;
        own.settled = true;
        written = true;
    } catch (...) {
        error = std::current_exception();
    }
    if (written) co_return;
    writer.reset();
    try {
        auto removing = _live(*shared).remove(partial);
        co_await removing;
        own.settled = true;
    } catch (...) {
        // The write has failed already, and that is what the user hears; the partial stays
        // recorded as ours, for the next listing of its folder to remove.
    }
    // The session's connection went meanwhile: that is why, whatever the request said.
    if (!shared->client) throw FileOpFailure(QStringLiteral("The connection is closed."));
    std::optional<FileOpFailure> failure;
    try {
        std::rethrow_exception(error);
    } catch (const SshFailure& f) {
        failure = fileOpFailureOf(f);
    }
    throw *failure;
}

QCoro::Task<void> SftpFileSource::rename(QString from, QString to) {
    const std::shared_ptr<Shared> shared = _shared;
    // Servers differ in whether a rename replaces what is at the new name; here it never does.
    auto looking = exists(to);
    if (co_await looking) throw nameTakenFailure(to.mid(to.lastIndexOf(QLatin1Char('/')) + 1));
    auto renaming = inFileTerms(_live(*shared).rename(from, to));
    co_await renaming;
}

QCoro::Task<void> SftpFileSource::remove(FileEntry entry) {
    const std::shared_ptr<Shared> shared = _shared;
    auto removing = inFileTerms(entry.isDir && !entry.isLink ? _live(*shared).removeDirectory(entry.path)
                                                             : _live(*shared).remove(entry.path));
    co_await removing;
}

QCoro::Task<void> SftpFileSource::makeDirectory(QString path) {
    const std::shared_ptr<Shared> shared = _shared;
    auto making = inFileTerms(_live(*shared).makeDirectory(path));
    co_await making;
}

QCoro::Task<bool> SftpFileSource::exists(QString path) {
    const std::shared_ptr<Shared> shared = _shared;
    std::optional<FileOpFailure> failure;
    bool found = false;
    try {
        auto task = _live(*shared).stat(path);
        co_await task;
        found = true;
    } catch (const SftpStatusFailure& f) {
        if (f.status() != kNoSuchFile) failure = fileOpFailureOf(f);
    } catch (const SshFailure& f) {
        failure = fileOpFailureOf(f);
    }
    if (failure) throw *failure;
    co_return found;
}

}  // namespace halvo
