#include "features/sessions/session_recorder.h"
#include "models/json.h"

#include "core/vault/vault_repository.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool escaped(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// One escaped character, as the JSON writer of the rest of the program writes it.
char* writeEscape(char* o, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *o++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *o++ = char(c);
            break;
        case '\n':
            *o++ = 'n';
            break;
        case '\r':
            *o++ = 'r';
            break;
        case '\t':
            *o++ = 't';
            break;
        case '\b':
            *o++ = 'b';
            break;
        case '\f':
            *o++ = 'f';
            break;
        default:
            std::memcpy(o, "u00", 3);
            o[3] = kHex[c >> 4];
            o[4] = kHex[c & 15];
            o += 5;
    }
    return o;
}

// A JSON string's contents at `o`, which has room for six characters a byte and sixteen
// more. Sixteen bytes are copied as they are looked at, where the processor can: plain
// runs, most of any output, cost one pass.
char* writeEscaped(char* o, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        const int printable = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v));
        const int special = (~printable & 0xffff) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)) |
                            _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
        if (!special) {
            p += 16;
            o += 16;
            continue;
        }
        const int plain = __builtin_ctz(unsigned(special));
        p += plain;
        o = writeEscape(o + plain, static_cast<unsigned char>(*p++));
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (escaped(c))
            o = writeEscape(o, c);
        else
            *o++ = char(c);
    }
    return o;
}

// A growing buffer that zeroes nothing: a frame's JSON is written into it by pointer.
struct TextBuffer {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;

    // Room for `more` characters after the text, at the returned place.
    char* room(size_t more) {
        if (size + more > capacity) {
            const size_t grown = std::max(size + more, capacity * 2);
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            if (size) std::memcpy(bigger.get(), bytes.get(), size);
            bytes = std::move(bigger);
            capacity = grown;
        }
        return bytes.get() + size;
    }
    void append(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        size += text.size();
    }
    std::string_view view() const { return {bytes.get(), size}; }
};

// A frame's JSON, {"events":[[time,"o",text],...]}, into `json` (its storage reused).
void writeFrameJson(TextBuffer& json, const std::vector<SessionRecorder::Event>& events,
                    std::string_view texts) {
    json.size = 0;
    json.append("{\"events\":[");
    size_t at = 0;
    for (const SessionRecorder::Event& e : events) {
        const std::string_view text = texts.substr(at, e.length);
        at += e.length;
        char* const start = json.room(48 + 6 * text.size() + 16);
        char* o = start;
        if (&e != &events.front()) *o++ = ',';
        *o++ = '[';
        o = std::to_chars(o, o + 32, e.time).ptr;
        std::memcpy(o, ",\"", 2);
        o[2] = e.kind;
        std::memcpy(o + 3, "\",\"", 3);
        o = writeEscaped(o + 6, text);
        std::memcpy(o, "\"]", 2);
        json.size += size_t(o + 2 - start);
    }
    json.append("]}");
}

// Buffers of pending output handed back by the writer once their frame's JSON is written:
// memory the event loop fills again is memory it has touched before (fresh pages cost
// more than the copying itself).
struct SpareTexts {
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
        if (buffers.size() < 8) buffers.push_back(std::move(b));
    }
};

void finish(const std::shared_ptr<QPromise<bool>>& done, bool result) {
    if (!done) return;
    done->addResult(result);
    done->finish();
}

bool writeAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t left = size_t(n);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

struct SessionRecorder::Core {
    QByteArray path;
    std::string id;
    // Frames appended and synced so far; only the writer moves it.
    std::atomic<std::int64_t> frame = 0;
    SpareTexts spares;
};

namespace {

// One item of the writer's queue.
struct Frame {
    std::shared_ptr<SessionRecorder::Core> core;
    // Taken when the frame was handed over; none when the vault was locked then: dropped.
    VaultRepository::LocalSealer seal;
    std::string json;  // the frame's JSON (the header), or
    std::vector<SessionRecorder::Event> events;
    std::string texts;    // the events to write it from
    bool marker = false;  // nothing to write: waits behind the frames before it
    std::shared_ptr<QPromise<bool>> done;
};

// The lines written to one file since it was last synced, synced together: each frame
// still reaches the disk before it counts, with one sync (its cost is mostly per call)
// for the frames of a burst.
struct Group {
    std::shared_ptr<SessionRecorder::Core> core;
    int fd = -1;
    off_t before = 0;  // the file's length before the group's first line
    std::int64_t lines = 0;
    std::vector<std::shared_ptr<QPromise<bool>>> written;  // appended, waiting for the sync
    std::vector<std::shared_ptr<QPromise<bool>>> waiting;  // markers behind them
};

// A group is synced once this old or this large, or at once when someone waits for it.
constexpr std::chrono::milliseconds kSyncDelay{20};
constexpr size_t kSyncBytes = 1 << 20;
// Text queued for the writer beyond which handing a frame over waits.
constexpr size_t kBacklogBytes = 16 << 20;
// The writer, done with what it had, waits this long or for this much before going on.
constexpr std::chrono::milliseconds kNap{5};
constexpr size_t kBatchBytes = 256 << 10;

// The one thread that writes, seals and appends every recorder's frames, in the order
// they were handed over: the event loop only queues them and is never woken for them.
class RecordingWriter {
  public:
    static RecordingWriter& instance() {
        // Never destroyed: the thread may still wait on it while the process ends.
        static RecordingWriter* writer = new RecordingWriter;
        return *writer;
    }

    // Waits while the writer is far behind, so an endless flood of output cannot fill the
    // memory: the session then reads no faster than its recording is written.
    void hand(Frame&& frame) {
        std::unique_lock guard(_lock);
        _room.wait(guard, [&] { return _queuedBytes < kBacklogBytes; });
        _queuedBytes += frame.texts.size() + frame.json.size();
        if (frame.done || _queuedBytes >= kBatchBytes) _urgent = true;
        _queue.push_back(std::move(frame));
        if (_sleeping || (_napping && _urgent)) _wake.notify_one();
    }

    // Returns when everything handed over so far is appended or dropped.
    void waitForAll() {
        Frame frame;
        frame.marker = true;
        frame.done = std::make_shared<QPromise<bool>>();
        frame.done->start();
        QFuture<bool> all = frame.done->future();
        hand(std::move(frame));
        all.waitForFinished();
    }

  private:
    using Clock = std::chrono::steady_clock;

    RecordingWriter() {
        std::thread([this] {
#ifdef __linux__
            pthread_setname_np(pthread_self(), "recording");
            // Behind the sessions when the processor is short (a thread's own nice value on
            // Linux): a flood of output reads at full speed on two cores, and the writer
            // still keeps up.
            constexpr int kWriterNice = 10;
            (void)::setpriority(PRIO_PROCESS, 0, kWriterNice);
#endif
            run();
        }).detach();
    }

    void run() {
        std::deque<Frame> round;
        for (;;) {
            {
                std::unique_lock guard(_lock);
                // A short nap lets the frames of a burst gather: one wake-up for several.
                if (!_urgent) {
                    _napping = true;
                    Clock::time_point until = Clock::now() + kNap;
                    if (!_groups.empty()) until = std::min(until, _syncBy);
                    _wake.wait_until(guard, until, [&] { return _urgent; });
                    _napping = false;
                }
                if (_queue.empty() && _groups.empty()) {
                    _sleeping = true;
                    _wake.wait(guard, [&] { return !_queue.empty(); });
                    _sleeping = false;
                }
                round.swap(_queue);
                _queuedBytes = 0;
                _urgent = false;
            }
            _room.notify_all();
            for (Frame& frame : round) write(frame);
            round.clear();
            if (_syncNow || _unsynced >= kSyncBytes || (!_groups.empty() && Clock::now() >= _syncBy))
                syncAll();
        }
    }

    Group& groupOf(const std::shared_ptr<SessionRecorder::Core>& core) {
        for (Group& group : _groups)
            if (group.core == core) return group;
        if (_groups.empty()) _syncBy = Clock::now() + kSyncDelay;
        return _groups.emplace_back(Group{core});
    }

    void write(Frame& frame) {
        if (frame.marker && !frame.core) {  // everything before it
            if (_groups.empty())
                finish(frame.done, true);
            else
                _groups.back().waiting.push_back(std::move(frame.done));
            _syncNow = true;
            return;
        }
        Group& group = groupOf(frame.core);
        if (frame.done) _syncNow = true;
        if (frame.marker) {
            group.waiting.push_back(std::move(frame.done));
            return;
        }
        if (!frame.events.empty()) {
            writeFrameJson(_json, frame.events, frame.texts);
            frame.core->spares.give(std::move(frame.texts));
        }
        const std::string_view json = frame.events.empty() ? std::string_view(frame.json) : _json.view();
        const std::int64_t index = frame.core->frame.load() + group.lines;
        bool sealed = false;
        if (frame.seal) {
            try {
                frame.seal(_sealed, json, recordingFramePurpose(frame.core->id, index));
                sealed = true;
            } catch (...) {
            }
        }
        // A frame that cannot be sealed or appended is missing; its index is not used.
        if (!sealed || !append(group, frame.core->path)) {
            finish(frame.done, false);
            return;
        }
        ++group.lines;
        _unsynced += _sealed.size() + 1;
        if (frame.done) group.written.push_back(std::move(frame.done));
    }

    // Appends the sealed text and a line feed; a short write is cut back so the next line
    // starts where this one would have.
    bool append(Group& group, const QByteArray& path) {
        if (group.fd < 0) {
            group.fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (group.fd < 0) return false;
            group.before = ::lseek(group.fd, 0, SEEK_END);
            if (group.before < 0) {
                ::close(group.fd);
                group.fd = -1;
                return false;
            }
        }
        const off_t at = ::lseek(group.fd, 0, SEEK_END);
        char feed = '\n';
        iovec parts[2] = {{_sealed.data(), _sealed.size()}, {&feed, 1}};
        if (at >= 0 && writeAll(group.fd, parts, 2)) return true;
        if (at >= 0) (void)::ftruncate(group.fd, at);
        return false;
    }

    // The group's lines count only once they are on the disk; when syncing fails none of
    // them is kept, so line i still holds frame i.
    static void sync(Group& group) {
        bool synced = true;
        if (group.fd >= 0) {
            synced = group.lines == 0 || ::fsync(group.fd) == 0;
            if (!synced) (void)::ftruncate(group.fd, group.before);
            ::close(group.fd);
            if (synced) group.core->frame += group.lines;
        }
        for (auto& done : group.written) finish(done, synced);
        for (auto& done : group.waiting) finish(done, true);
    }

    void syncAll() {
        for (Group& group : _groups) sync(group);
        _groups.clear();
        _unsynced = 0;
        _syncNow = false;
    }

    std::mutex _lock;
    std::condition_variable _wake;
    std::condition_variable _room;
    std::deque<Frame> _queue;
    size_t _queuedBytes = 0;
    bool _napping = false;
    bool _sleeping = false;
    bool _urgent = false;  // someone waits, or a batch's worth is queued
    // Only the writer's thread touches these.
    std::vector<Group> _groups;
    Clock::time_point _syncBy;
    size_t _unsynced = 0;
    bool _syncNow = false;
    // Reused from frame to frame: the JSON and the sealed text of the frame being written.
    TextBuffer _json;
    std::string _sealed;
};

// A fresh buffer of pending texts holds this much before it grows.
constexpr size_t kTextsReserve = 2 * SessionRecorder::kFlushChars;

VaultRepository::LocalSealer sealerNow(VaultRepository& repository) {
    try {
        return repository.localSealer();
    } catch (...) {
        return {};  // locked: this frame is missing, the next ones are not
    }
}

}  // namespace

SessionRecorder::SessionRecorder(VaultRepository& repository, QString file, std::string id)
    : _repository(repository), _core(std::make_shared<Core>()), _file(std::move(file)), _id(std::move(id)) {
    _core->path = QFile::encodeName(_file);
    _core->id = _id;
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
    return _core->frame.load();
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
// written by the writer.
void SessionRecorder::_addEvent(char kind, std::string_view text) {
    if (_texts.capacity() == 0) _texts = _core->spares.take();
    if (_texts.capacity() < kTextsReserve) _texts.reserve(kTextsReserve);
    _texts.append(text);
    _pending.push_back({_now(), kind, text.size()});
}

void SessionRecorder::_flush() {
    _timer.stop();
    if (_pending.empty()) return;
    Frame frame;
    frame.core = _core;
    frame.seal = sealerNow(_repository);
    frame.events = std::exchange(_pending, {});
    frame.texts = std::exchange(_texts, _core->spares.take());
    _pendingChars = 0;
    RecordingWriter::instance().hand(std::move(frame));
}

QFuture<bool> SessionRecorder::_enqueue(std::string json) {
    Frame frame;
    frame.core = _core;
    frame.seal = sealerNow(_repository);
    frame.json = std::move(json);
    frame.done = std::make_shared<QPromise<bool>>();
    frame.done->start();
    QFuture<bool> result = frame.done->future();
    RecordingWriter::instance().hand(std::move(frame));
    return result;
}

void SessionRecorder::_writeNowBlocking() {
    _flush();
    _closed = true;
    RecordingWriter::instance().waitForAll();
}

QCoro::Task<void> SessionRecorder::close() {
    if (_closed) co_return;
    _flush();
    _closed = true;
    // Waits behind everything already handed over.
    Frame frame;
    frame.core = _core;
    frame.marker = true;
    frame.done = std::make_shared<QPromise<bool>>();
    frame.done->start();
    QFuture<bool> marker = frame.done->future();
    RecordingWriter::instance().hand(std::move(frame));
    co_await marker;
}

}  // namespace halvo
