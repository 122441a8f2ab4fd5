#include "features/sessions/session_recorder.h"

#include "core/async/async.h"
#include "core/vault/vault_repository.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace halvo {

std::string recordingFramePurpose(const std::string& id, std::int64_t index) {
    return std::string(kRecordingPurpose) + id + ":" + std::to_string(index);
}

namespace {

// UTF-16 code units of valid UTF-8 text: one per character, two above the BMP. Runs of
// ASCII, most of any output, are counted eight bytes at a time.
std::int64_t utf16Length(std::string_view text) {
    std::int64_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                n += 8;
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

// Appends `text` and a line feed and syncs them; a short write is cut back so the next
// line starts where this one would have. The feed goes on its own: adding it to a large
// sealed text would copy all of it.
bool appendLine(const QString& path, std::string_view text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    const qint64 before = file.size();
    const bool ok = file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                    file.write("\n", 1) == 1 && ::fsync(file.handle()) == 0;
    if (!ok) {
        file.resize(before);
        return false;
    }
    return true;
}

// A JSON string's contents, as the JSON writer of the rest of the program escapes them.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

// One worker writes the frames' JSON and one appends them, whatever the number of
// recorders: the session's own event loop keeps the rest of the processor.
QThreadPool& recordingWorker(int which) {
    static QThreadPool* pools[2] = {};
    QThreadPool*& pool = pools[which];
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return *pool;
}
enum RecordingWorker { kJsonWorker = 0, kAppendWorker = 1 };

// A fresh buffer of pending texts holds this much before it grows.
constexpr size_t kTextsReserve = 2 * SessionRecorder::kFlushChars;

// Buffers of pending output handed back and forth between the event loop and the
// workers that write the frames: memory the event loop fills again is memory it has
// touched before (fresh pages cost more than the copying itself).
struct RecordingSpareTexts {
    std::mutex lock;
    std::vector<std::string> buffers;

    std::string take() {
        const std::lock_guard guard(lock);
        if (buffers.empty()) return {};
        std::string b = std::move(buffers.back());
        buffers.pop_back();
        return b;
    }
    void give(std::string b) {
        b.clear();
        const std::lock_guard guard(lock);
        if (buffers.size() < 3) buffers.push_back(std::move(b));
    }
};

struct SessionRecorder::Job {
    std::string json;                             // the frame (the header), or
    QFuture<std::shared_ptr<std::string>> built;  // the frame being written from its events
    bool fromEvents = false;                      // neither: close() waiting behind the others
    std::shared_ptr<QPromise<bool>> done;
};

struct SessionRecorder::Core {
    VaultRepository* repository;
    QString file;
    std::string id;
    std::int64_t frame = 0;
    std::deque<Job> jobs;
    bool writing = false;
    bool quitting = false;
    // The job in flight: who waits for it (none once settled), and what it waits on.
    std::shared_ptr<QPromise<bool>> currentDone;
    bool building = false;
    QFuture<std::shared_ptr<std::string>> json;
    QFuture<bool> appended;
    std::shared_ptr<RecordingSpareTexts> spares = std::make_shared<RecordingSpareTexts>();
    // Appends one sealed line (the text, then a line feed); tests replace it.
    std::function<bool(const QString&, std::string_view)> append = appendLine;
};

namespace {

void finish(const std::shared_ptr<QPromise<bool>>& done, bool result) {
    done->addResult(result);
    done->finish();
}

// A frame's JSON: {"events":[[time,"o",text],...]}, as the JSON writer of the rest of the
// program writes it. The texts' buffer goes back to be filled again.
std::shared_ptr<std::string> frameJson(const std::vector<SessionRecorder::Event>& events, std::string texts,
                                       const std::shared_ptr<RecordingSpareTexts>& spares) {
    auto json = std::make_shared<std::string>();
    json->reserve(texts.size() + texts.size() / 8 + 40 * events.size() + 16);
    *json += "{\"events\":[";
    char time[32];
    size_t at = 0;
    for (const SessionRecorder::Event& e : events) {
        if (&e != &events.front()) *json += ',';
        *json += '[';
        json->append(time, std::to_chars(time, time + sizeof time, e.time).ptr);
        *json += ",\"";
        *json += e.kind;
        *json += "\",\"";
        appendEscaped(*json, std::string_view(texts).substr(at, e.length));
        *json += "\"]";
        at += e.length;
    }
    *json += "]}";
    if (spares) spares->give(std::move(texts));
    return json;
}

// Seals the frame and appends it, both away from the event loop: the sealed text never
// comes back to it.
QFuture<bool> writeFrame(SessionRecorder::Core& core, std::string json) {
    try {
        QFuture<std::string> sealing =
            core.repository->sealLocalTextAway(std::move(json), recordingFramePurpose(core.id, core.frame));
        return sealing.then(&recordingWorker(kAppendWorker),
                            [append = core.append, file = core.file](QFuture<std::string> sealed) {
                                return append(file, sealed.takeResult());
                            });
    } catch (...) {
        return QtFuture::makeReadyFuture(false);  // locked: this frame is missing, the next ones are not
    }
}

// The job in flight is done: its index is used only when the frame was appended.
void settle(SessionRecorder::Core& core, bool written) {
    if (written) ++core.frame;
    finish(std::exchange(core.currentDone, nullptr), written);
}

template <typename T>
std::optional<T> resultOf(QFuture<T>& future) {
    try {
        future.waitForFinished();
        return future.result();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> drain(std::shared_ptr<SessionRecorder::Core> core) {
    core->writing = true;
    while (!core->jobs.empty() && !core->quitting) {
        SessionRecorder::Job job = std::move(core->jobs.front());
        core->jobs.pop_front();
        if (job.json.empty() && !job.fromEvents) {  // close() waiting behind the frames before it
            finish(job.done, true);
            continue;
        }
        core->currentDone = std::move(job.done);
        if (job.fromEvents) {
            core->building = true;
            core->json = job.built;
            const std::shared_ptr<std::string> json = co_await job.built;
            if (!core->currentDone) break;  // quitting took the job over
            core->building = false;
            job.json = std::move(*json);
        }
        core->appended = writeFrame(*core, std::move(job.json));
        QFuture<bool> appending = core->appended;
        bool written = false;
        try {
            written = co_await appending;
        } catch (...) {
            written = false;
        }
        if (!core->currentDone) break;
        settle(*core, written);
    }
    core->writing = false;
}

}  // namespace

SessionRecorder::SessionRecorder(VaultRepository& repository, QString file, std::string id)
    : _core(std::make_shared<Core>(Core{&repository, file, id})), _file(std::move(file)), _id(std::move(id)) {
    _clock.start();
    _timer.setSingleShot(true);
    _timer.setInterval(kFlushDelay);
    connect(&_timer, &QTimer::timeout, this, &SessionRecorder::_flush);
    // Quitting ends the event loop: what is still buffered or queued is written first.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &SessionRecorder::_writeNowBlocking);
}

SessionRecorder::~SessionRecorder() = default;

std::int64_t SessionRecorder::framesWritten() const {
    return _core->frame;
}

double SessionRecorder::_now() const {
    return double(_clock.nsecsElapsed() / 1000) / 1'000'000.0;
}

void SessionRecorder::output(std::string_view text) {
    if (_closed || text.empty()) return;
    _addEvent('o', text);
    _pendingChars += utf16Length(text);
    if (_pendingChars > kFlushChars)
        _flush();
    else if (!_timer.isActive())
        _timer.start();
}

void SessionRecorder::resize(int columns, int rows) {
    if (_closed) return;
    _addEvent('r', std::to_string(columns) + "x" + std::to_string(rows));
}

// The event loop only copies the text, into a buffer it has filled before; the JSON is
// written by a worker.
void SessionRecorder::_addEvent(char kind, std::string_view text) {
    if (_texts.capacity() == 0) _texts = _core->spares->take();
    if (_texts.capacity() < kTextsReserve) _texts.reserve(kTextsReserve);
    _texts.append(text);
    _pending.push_back({_now(), kind, text.size()});
}

void SessionRecorder::_flush() {
    _timer.stop();
    if (_pending.empty()) return;
    // The JSON is written at once, whatever the write chain still has to do: the texts'
    // buffer comes back for the next frame.
    Job job;
    job.fromEvents = true;
    job.built = QtConcurrent::run(&recordingWorker(kJsonWorker), frameJson, std::exchange(_pending, {}),
                                  std::exchange(_texts, _core->spares->take()), _core->spares);
    _pendingChars = 0;
    _enqueue(std::move(job));
}

QFuture<bool> SessionRecorder::_enqueue(std::string json) {
    Job job;
    job.json = std::move(json);
    return _enqueue(std::move(job));
}

QFuture<bool> SessionRecorder::_enqueue(Job&& job) {
    job.done = std::make_shared<QPromise<bool>>();
    job.done->start();
    QFuture<bool> result = job.done->future();
    _core->jobs.push_back(std::move(job));
    if (!_core->writing && !_core->quitting) launch(nullptr, drain(_core));
    return result;
}

void SessionRecorder::_writeNowBlocking() {
    Core& core = *_core;
    core.quitting = true;  // the chain stops; the rest is written here, in order
    _flush();
    _closed = true;
    if (core.currentDone) {
        std::optional<bool> written;
        if (core.building) {
            const auto json = resultOf(core.json);
            core.building = false;
            if (json && *json) {
                QFuture<bool> appending = writeFrame(core, std::move(**json));
                written = resultOf(appending);
            }
        } else {
            written = resultOf(core.appended);
        }
        settle(core, written.value_or(false));
    }
    while (!core.jobs.empty()) {
        Job job = std::move(core.jobs.front());
        core.jobs.pop_front();
        if (job.fromEvents) {
            const auto json = resultOf(job.built);
            if (json && *json) job.json = std::move(**json);
        } else if (job.json.empty()) {
            finish(job.done, true);
            continue;
        }
        core.currentDone = std::move(job.done);
        if (job.json.empty()) {
            settle(core, false);
            continue;
        }
        QFuture<bool> appending = writeFrame(core, std::move(job.json));
        settle(core, resultOf(appending).value_or(false));
    }
}

QCoro::Task<void> SessionRecorder::close() {
    if (_closed) co_return;
    _flush();
    _closed = true;
    // Waits behind everything already handed over.
    QFuture<bool> marker = _enqueue(std::string());
    co_await marker;
}

}  // namespace halvo
