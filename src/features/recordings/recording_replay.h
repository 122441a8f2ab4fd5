#pragma once
// Replaying one recording into a read-only terminal of its size: play, pause, restart and
// 1x, 2x or 4x. Output and resize events both apply, so full-screen programs replay right.
#include "features/sessions/recordings.h"
#include "terminal/terminal_model.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

struct CastEvent {
    double time = 0;
    bool resize = false;  // "r": the data is "COLSxROWS"
    std::string data;
};

// The events of an asciicast v2 text (the header line and unreadable lines are skipped).
std::vector<CastEvent> parseCast(const std::string& text);
// The wait before `events[position]`: the gap to the previous one (0 before the first),
// at least 0 and at most 2 seconds, divided by the speed, in whole microseconds.
std::chrono::microseconds stepDelay(const std::vector<CastEvent>& events, std::size_t position, int speed);
// position × 100 / count (1 when there are none), halves away from zero.
int playedPercent(std::size_t position, std::size_t count);

// "0 KB", "1 KB", "1024 KB", "1.0 MB".
QString recordingSize(qint64 bytes);
// "Mar 5, 2024 3:07 PM  ·  12 KB  ·  subtitle".
QString recordingDescription(const RecordingInfo& info);
// The export's suggested name: the cleaned title, "-", yyyyMMdd-HHmm in local time, ".cast".
QString castFileName(const QString& title, const QDateTime& startedAt);

class RecordingReplay : public QObject {
    Q_OBJECT
  public:
    RecordingReplay(RecordingInfo info, Recordings& recordings, QObject* parent = nullptr);
    ~RecordingReplay() override;

    TerminalModel& terminal() { return *_terminal; }
    const RecordingInfo& info() const { return _info; }
    bool loaded() const { return _events.has_value(); }
    const std::optional<QString>& error() const { return _error; }
    std::size_t position() const { return _position; }
    std::size_t count() const { return _events ? _events->size() : 0; }
    bool playing() const { return _playing; }
    int speed() const { return _speed; }
    // The wait of the step pending now (tests).
    std::optional<std::chrono::microseconds> pendingDelay() const { return _pending; }

    // Reads the events once and plays at once.
    void open();
    void play();
    void pause();
    void restart();
    void setSpeed(int speed);

  Q_SIGNALS:
    void changed();

  private:
    QCoro::Task<void> _read();
    void _schedule();
    void _step();
    void _reset();
    void _cancel();

    RecordingInfo _info;
    Recordings& _recordings;
    std::unique_ptr<TerminalModel> _terminal;
    std::optional<std::vector<CastEvent>> _events;
    std::optional<QString> _error;
    std::size_t _position = 0;
    bool _playing = false;
    int _speed = 1;
    QTimer _timer;
    std::optional<std::chrono::microseconds> _pending;
};

}  // namespace halvo
