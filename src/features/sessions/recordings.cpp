/*
 * Manages the sealed recording files in the recordings folder. Each file holds lines: the first is
 * a sealed header, every later one a sealed frame, and each is opened through the vault with a
 * purpose built from the recording id and the line's index. start writes the header through a new
 * SessionRecorder and keeps a weak reference to it in _live. list opens only headers, while events
 * and exportCast open frames through _frames. Deleting closes a live recorder before its file is
 * removed, and every start and deletion bumps the counter and emits changed.
 */
#include "features/sessions/recordings.h"
#include "models/json.h"

#include "core/async/async.h"
#include "core/vault/vault_providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>

namespace halvo {

namespace {

const QString kExtension = QStringLiteral(".halvocast");

// With firstOnly, reads a single line and drops its newline, returning nothing when that line is
// empty; otherwise splits the whole file on '\n' and drops the empty piece a trailing newline
// leaves. A file that cannot be opened gives no lines.
std::vector<QByteArray> readLines(const QString& path, bool firstOnly) {
    QFile file(path);
    std::vector<QByteArray> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    if (firstOnly) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        if (!line.isEmpty()) lines.push_back(line);
        return lines;
    }
    for (QByteArray& line : file.readAll().split('\n')) lines.push_back(std::move(line));
    if (!lines.empty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// Decodes without carrying state from earlier calls and reports whether any sequence was invalid,
// so a header line that is not UTF-8 is skipped before it reaches the vault.
bool strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

}  // namespace

Recordings::Recordings(VaultRepository& vault, QString dataFolder, QObject* parent)
    : Notifier(parent), _vault(vault), _store(std::move(dataFolder)) {}

void Recordings::_bump() {
    ++_counter;
    Q_EMIT changed();
}

QString Recordings::folder() const {
    return _store.recordingsDir();
}

// Initialises the store first when its data folder is unset or missing, then creates the
// recordings folder along with its parents; a failure throws StorageFailure to the caller.
QCoro::Task<QString> Recordings::_dir() {
    if (_store.dataFolder().isEmpty() || !QDir(_store.dataFolder()).exists()) {
        auto init = _store.init();
        co_await init;
    }
    const QString dir = _store.recordingsDir();
    if (!QDir().mkpath(dir))
        throw StorageFailure(QStringLiteral("Halvo could not create its recordings folder."), dir);
    co_return dir;
}

QCoro::Task<std::shared_ptr<SessionRecorder>> Recordings::start(int columns, int rows, QString subtitle,
                                                                QString title) {
    // A vault that is not unlocked gives a null recorder before anything touches the disk. The
    // fresh UUID names the file and, through the purposes, ties every sealed line to this
    // recording.
    if (_vault.state().status != VaultStatus::unlocked) co_return std::shared_ptr<SessionRecorder>();
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto dir = _dir();
    const QString folder = co_await dir;
    std::shared_ptr<SessionRecorder> recorder(
        new SessionRecorder(_vault, QDir(folder).filePath(QString::fromStdString(id) + kExtension), id));
    // A version 2 header: the size in columns and rows, the start in seconds since the epoch, the
    // title, and the subtitle under a "halvo" member that exportCast leaves out.
    Json header = Json::object();
    header["version"] = 2;
    header["width"] = columns;
    header["height"] = rows;
    header["timestamp"] = QDateTime::currentSecsSinceEpoch();
    header["title"] = title.toStdString();
    header["halvo"] = Json{{"subtitle", subtitle.toStdString()}};
    QFuture<bool> writing = recorder->_enqueue(header.dump());
    const bool written = co_await writing;
    // Without its header a recording could never be listed or read: none is started.
    if (!written) {
        QFile::remove(recorder->file());
        co_return std::shared_ptr<SessionRecorder>();
    }
    // Only a weak reference is kept, so the caller's shared_ptr decides how long the recorder
    // lives, and deleting closes it only while it is still alive.
    _live[id] = recorder;
    _bump();
    co_return recorder;
}

// Each entry with the extension is read for its first line only, and its id is the file name
// without the extension. A header that is missing, not UTF-8, not opened by the vault, or that
// throws keeps that file out of the list without failing the rest. Missing fields fall back to
// "Session", 0, 80 and 24. The result is newest first, and the stable sort keeps directory order
// among equal start times.
QCoro::Task<std::vector<RecordingInfo>> Recordings::list() {
    auto dir = _dir();
    const QString folder = co_await dir;
    std::vector<RecordingInfo> out;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || !entry.filePath().endsWith(kExtension)) continue;
        try {
            const std::string id = entry.fileName().chopped(kExtension.size()).toStdString();
            const auto lines = readLines(entry.filePath(), true);
            if (lines.empty() || !strictUtf8(lines.front())) continue;
            auto opening = _vault.openLocal(lines.front().toStdString(), recordingFramePurpose(id, 0));
            const std::optional<Json> header = co_await opening;
            if (!header) continue;
            RecordingInfo info;
            info.id = id;
            info.file = entry.filePath();
            info.title = QString::fromStdString(jsonread::text(*header, "title", "Session"));
            if (const Json* h = jsonread::member(*header, "halvo"); h && h->is_object())
                info.subtitle = QString::fromStdString(jsonread::text(*h, "subtitle"));
            info.startedAt = QDateTime::fromSecsSinceEpoch(jsonread::integer(*header, "timestamp", 0));
            info.width = jsonread::integer32(*header, "width", 80);
            info.height = jsonread::integer32(*header, "height", 24);
            info.size = QFileInfo(entry.filePath()).size();
            out.push_back(std::move(info));
        } catch (...) {
            // An unreadable file, or a locked vault: not listed.
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const RecordingInfo& a, const RecordingInfo& b) {
        return a.startedAt > b.startedAt;
    });
    co_return out;
}

// Reads the whole file on a worker thread, then opens every line after the header in order,
// skipping blank ones. The first line that fails to open ends the list, so no frame after it is
// returned.
QCoro::Task<std::vector<Json>> Recordings::_frames(QString file, std::string id) {
    QFuture<std::vector<QByteArray>> reading = QtConcurrent::run(readLines, file, false);
    const std::vector<QByteArray> lines = co_await reading;
    std::vector<Json> frames;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) continue;
        // The purpose index is the line's own position in the file, the header being 0, so lines
        // cannot be reordered without failing to open.
        auto opening = _vault.openLocal(lines[i].toStdString(), recordingFramePurpose(id, std::int64_t(i)));
        const std::optional<Json> frame = co_await opening;
        if (!frame) break;
        frames.push_back(*frame);
    }
    co_return frames;
}

// Keeps only well-formed output events: three-element arrays with "o" in the middle, a numeric
// time and string text. Resize events and malformed entries are dropped.
QCoro::Task<std::vector<std::pair<double, std::string>>> Recordings::events(RecordingInfo info) {
    auto reading = _frames(info.file, info.id);
    const std::vector<Json> frames = co_await reading;
    std::vector<std::pair<double, std::string>> out;
    for (const Json& frame : frames) {
        const Json* events = jsonread::member(frame, "events");
        if (!events || !events->is_array()) continue;
        for (const Json& e : *events)
            if (e.is_array() && e.size() == 3 && e[1] == "o" && e[0].is_number() && e[2].is_string())
                out.emplace_back(e[0].get<double>(), e[2].get<std::string>());
    }
    co_return out;
}

// Builds a fresh header from the listed info, without the subtitle, then appends each "o" and "r"
// event as one JSON line. Frames without an events array are skipped.
QCoro::Task<std::string> Recordings::exportCast(RecordingInfo info) {
    Json header = Json::object();
    header["version"] = 2;
    header["width"] = info.width;
    header["height"] = info.height;
    header["timestamp"] = info.startedAt.toSecsSinceEpoch();
    header["title"] = info.title.toStdString();
    std::string out = header.dump() + "\n";
    auto reading = _frames(info.file, info.id);
    const std::vector<Json> frames = co_await reading;
    for (const Json& frame : frames) {
        const Json* events = jsonread::member(frame, "events");
        if (!events || !events->is_array()) continue;
        // Resizes go out too: a full-screen program replays right only at its size.
        for (const Json& e : *events)
            if (e.is_array() && e.size() == 3 && (e[1] == "o" || e[1] == "r") && e[0].is_number() &&
                e[2].is_string())
                out += e.dump() + "\n";
    }
    co_return out;
}

// The live entry is erased even when its recorder is already gone. The file is then removed and
// the counter bumped whether or not the removal succeeds.
QCoro::Task<void> Recordings::deleteRecording(RecordingInfo info) {
    if (const auto it = _live.find(info.id); it != _live.end()) {
        if (auto recorder = it->second.lock()) {
            auto closing = recorder->close();
            co_await closing;
        }
        _live.erase(info.id);
    }
    QFile::remove(info.file);
    _bump();
}

QCoro::Task<void> Recordings::deleteAll() {
    // Moving the map out and clearing it empties _live before the first await, so this loop works
    // only on its own snapshot.
    auto live = std::move(_live);
    _live.clear();
    for (auto& [id, weak] : live) {
        if (auto recorder = weak.lock()) {
            auto closing = recorder->close();
            co_await closing;
        }
    }
    auto dir = _dir();
    const QString folder = co_await dir;
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (entry.filePath().endsWith(kExtension)) QFile::remove(entry.filePath());
    _bump();
}

// Built from the vault and from the data folder of the vault's provider options.
const Provider<Recordings> recordingsProvider{[](ProviderContainer& container) {
    return std::make_unique<Recordings>(container.read(vaultProvider), vaultProviderOptions().dataFolder);
}};

}  // namespace halvo
