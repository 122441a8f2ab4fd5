/*
 * Replays a recording by reading its asciicast text, parsing it into output and resize events, and
 * applying them one at a time to a TerminalModel on a single-shot timer. open runs _read, which
 * stores either the events or an error message and then starts play. play, _schedule and _step
 * form the loop: each step applies one event, advances _position and schedules the next event by
 * stepDelay, until the end clears _playing. pause and restart stop the timer through _cancel, and
 * _reset wipes the terminal back to the recorded size before playing from the start.
 */
#include "features/recordings/recording_replay.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "models/json.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace halvo {

// The first line is always treated as the header. A line that is not a three-element [number,
// string, string] array, or whose kind is neither "o" nor "r", is dropped. Example: [1.5, "o",
// "hi"] gives {1.5, false, "hi"}, while [2, "i", "x"] is skipped.
std::vector<CastEvent> parseCast(const std::string& text) {
    std::vector<CastEvent> out;
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            header = false;
            continue;
        }
        // Parsing with exceptions turned off yields a value that fails the is_array check, so
        // malformed lines are skipped instead of thrown.
        const Json e = Json::parse(line, nullptr, false);
        if (!e.is_array() || e.size() != 3 || !e[0].is_number() || !e[1].is_string() || !e[2].is_string())
            continue;
        const std::string kind = e[1].get<std::string>();
        if (kind != "o" && kind != "r") continue;
        out.push_back({e[0].get<double>(), kind == "r", e[2].get<std::string>()});
    }
    return out;
}

std::chrono::microseconds stepDelay(const std::vector<CastEvent>& events, std::size_t position, int speed) {
    if (position >= events.size()) return std::chrono::microseconds(0);
    const double before = position == 0 ? 0.0 : events[position - 1].time;
    // Example: events at 1.0 s and 5.0 s at speed 2: the 4 s gap is capped at 2, halved to 1 s,
    // giving 1,000,000 µs. Times that go backwards give 0. Speeds below 1 count as 1.
    const double gap = std::min(std::max(events[position].time - before, 0.0), 2.0);
    return std::chrono::microseconds(std::llround(gap / std::max(speed, 1) * 1e6));
}

int playedPercent(std::size_t position, std::size_t count) {
    // With 0 events the divisor is 1. 1 of 3 gives 33, and 2 of 3 gives 66.67, which rounds to 67.
    const double share = double(position) * 100.0 / double(count == 0 ? 1 : count);
    return int(std::lround(share));
}

QString recordingSize(qint64 bytes) {
    // 1,048,576 bytes and above are shown in MB with one decimal. Smaller sizes round up to whole
    // KB: 1 byte gives "1 KB" and 1,048,575 gives "1024 KB".
    if (bytes >= 1'048'576)
        return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

QString recordingDescription(const RecordingInfo& info) {
    // A fixed English (United States) locale, so month names and AM/PM do not follow the system
    // locale.
    const QString when = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toString(info.startedAt.toLocalTime(), QStringLiteral("MMM d, yyyy h:mm AP"));
    QString text = when + QStringLiteral("  \u00b7  ") + recordingSize(info.size);
    if (!info.subtitle.isEmpty()) text += QStringLiteral("  \u00b7  ") + info.subtitle;
    return text;
}

QString castFileName(const QString& title, const QDateTime& startedAt) {
    // Each run of other characters becomes a single "-": "web 01/prod" becomes "web-01-prod".
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_.-]+"));
    QString clean = title;
    clean.replace(other, QStringLiteral("-"));
    return clean + '-' + startedAt.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".cast");
}

RecordingReplay::RecordingReplay(RecordingInfo info, Recordings& recordings, QObject* parent)
    : QObject(parent),
      _info(std::move(info)),
      _recordings(recordings),
      _terminal(std::make_unique<TerminalModel>(std::max(_info.width, 1), std::max(_info.height, 1))) {
    _timer.setSingleShot(true);
    // PreciseTimer keeps the millisecond waits close to the recorded timing.
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &RecordingReplay::_step);
}

RecordingReplay::~RecordingReplay() = default;

void RecordingReplay::open() {
    launch(this, _read());
}

QCoro::Task<void> RecordingReplay::_read() {
    QPointer<RecordingReplay> self(this);
    std::optional<std::vector<CastEvent>> events;
    std::optional<QString> error;
    try {
        // The plain cast carries the resizes as well as the output.
        auto reading = _recordings.exportCast(_info);
        const std::string text = co_await reading;
        events = parseCast(text);
    } catch (...) {
        error = userMessageFor(std::current_exception());
    }
    // The replay may be destroyed while the text is read; in that case no member is touched.
    if (!self) co_return;
    if (error) {
        _error = error;
        Q_EMIT changed();
        co_return;
    }
    _events = std::move(events);
    play();
}

void RecordingReplay::play() {
    if (!_events) return;
    // Pressing play after the last event starts again from the beginning.
    if (_position >= _events->size()) _reset();
    _playing = true;
    _schedule();
    Q_EMIT changed();
}

void RecordingReplay::pause() {
    _cancel();
    _playing = false;
    Q_EMIT changed();
}

void RecordingReplay::restart() {
    if (!_events) return;
    _cancel();
    _reset();
    play();
}

void RecordingReplay::setSpeed(int speed) {
    // The step already waiting keeps its delay.
    _speed = speed == 2 || speed == 4 ? speed : 1;
    Q_EMIT changed();
}

void RecordingReplay::_cancel() {
    _timer.stop();
    // Clearing _pending makes pendingDelay report that nothing is waiting.
    _pending.reset();
}

void RecordingReplay::_reset() {
    // A reset alone keeps the scrollback, and a replayed resize the size.
    _terminal->write(
        "\x1b"
        "c\x1b[3J");
    _terminal->resize(std::max(_info.width, 1), std::max(_info.height, 1));
    _position = 0;
}

void RecordingReplay::_schedule() {
    // Running out of events ends playback and clears _playing, so the player shows Play again.
    if (!_playing || !_events || _position >= _events->size()) {
        _playing = false;
        _pending.reset();
        return;
    }
    const auto delay = stepDelay(*_events, _position, _speed);
    _pending = delay;
    // QTimer takes milliseconds, so the delay is rounded: 1,500 µs waits 2 ms.
    _timer.start(int(std::llround(double(delay.count()) / 1000.0)));
}

void RecordingReplay::_step() {
    _pending.reset();
    if (!_events || _position >= _events->size()) return;
    const CastEvent& event = (*_events)[_position];
    if (event.resize) {
        int columns = 0, rows = 0;
        // Expects "COLSxROWS". A malformed or non-positive size is ignored, but the position still
        // advances.
        if (std::sscanf(event.data.c_str(), "%dx%d", &columns, &rows) == 2 && columns > 0 && rows > 0)
            _terminal->resize(columns, rows);
    } else {
        _terminal->write(event.data);
    }
    ++_position;
    _schedule();
    Q_EMIT changed();
}

}  // namespace halvo
