#include "features/sessions/session_recorder.h"

#include "core/async/async.h"
#include "core/vault/vault_repository.h"

#include <QFile>
#include <QtConcurrent>

#include <deque>

#include <unistd.h>

namespace halvo {

std::string recordingFramePurpose(const std::string& id, std::int64_t index) {
    return std::string(kRecordingPurpose) + id + ":" + std::to_string(index);
}

namespace {

// UTF-16 code units of valid UTF-8 text: one per character, two above the BMP.
std::int64_t utf16Length(std::string_view text) {
    std::int64_t n = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

// Appends one line and syncs it; a short write is cut back so the next line starts
// where this one would have.
bool appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const qint64 before = file.size();
    const bool ok = file.write(line) == line.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (!ok) {
        file.resize(before);
        return false;
    }
    return true;
}

}  // namespace

struct SessionRecorder::Core {
    VaultRepository* repository;
    QString file;
    std::string id;
    std::int64_t frame = 0;
    struct Job {
        Json frame;
        std::shared_ptr<QPromise<bool>> done;
    };
    std::deque<Job> jobs;
    bool writing = false;
    // For tests: makes the next appends fail.
    std::function<bool(const QString&, const QByteArray&)> append = appendLine;
};

namespace {

QCoro::Task<void> drain(std::shared_ptr<SessionRecorder::Core> core) {
    core->writing = true;
    while (!core->jobs.empty()) {
        SessionRecorder::Core::Job job = std::move(core->jobs.front());
        core->jobs.pop_front();
        if (job.frame.is_null()) {  // close() waiting behind the frames before it
            job.done->addResult(true);
            job.done->finish();
            continue;
        }
        bool written = false;
        try {
            auto sealing = core->repository->sealLocal(std::move(job.frame),
                                                       recordingFramePurpose(core->id, core->frame));
            std::string sealed = co_await sealing;
            sealed.push_back('\n');
            QFuture<bool> appending =
                QtConcurrent::run(core->append, core->file, QByteArray::fromStdString(sealed));
            written = co_await appending;
        } catch (...) {
            written = false;  // locked: this frame is missing, the next ones are not
        }
        if (written) ++core->frame;
        job.done->addResult(written);
        job.done->finish();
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
    _pending.push_back(Json::array({_now(), "o", text}));
    _pendingChars += utf16Length(text);
    if (_pendingChars > kFlushChars)
        _flush();
    else if (!_timer.isActive())
        _timer.start();
}

void SessionRecorder::resize(int columns, int rows) {
    if (_closed) return;
    _pending.push_back(Json::array({_now(), "r", std::to_string(columns) + "x" + std::to_string(rows)}));
}

void SessionRecorder::_flush() {
    _timer.stop();
    if (_pending.empty()) return;
    Json events = std::move(_pending);
    _pending = Json::array();
    _pendingChars = 0;
    _enqueue(Json{{"events", std::move(events)}});
}

QFuture<bool> SessionRecorder::_enqueue(Json frame) {
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    QFuture<bool> result = done->future();
    _core->jobs.push_back({std::move(frame), std::move(done)});
    if (!_core->writing) launch(nullptr, drain(_core));
    return result;
}

QCoro::Task<void> SessionRecorder::close() {
    if (_closed) co_return;
    _flush();
    _closed = true;
    // Waits behind everything already handed over.
    QFuture<bool> marker = _enqueue(Json());
    co_await marker;
}

}  // namespace halvo
