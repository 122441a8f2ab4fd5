#pragma once
// The writer of one recording: output and resizes buffered into frames, each frame
// sealed with the vault key and appended as one line, strictly in order.
#include "models/json_fwd.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

class VaultRepository;

// The purpose label of recording frames; a frame's associated data adds "<id>:<index>".
inline constexpr char kRecordingPurpose[] = "halvo.recording.v1:";
std::string recordingFramePurpose(const std::string& id, std::int64_t index);

class SessionRecorder : public QObject {
    Q_OBJECT
  public:
    static constexpr int kFlushChars = 32768;
    static constexpr std::chrono::milliseconds kFlushDelay{2000};

    ~SessionRecorder() override;

    const std::string& id() const { return _id; }
    const QString& file() const { return _file; }
    bool isClosed() const { return _closed; }

    // Output as the terminal received it (valid UTF-8).
    void output(std::string_view text);
    void resize(int columns, int rows);
    // Writes what is buffered and waits until every frame is appended or dropped.
    QCoro::Task<void> close();

    // Frames appended so far (the header included).
    std::int64_t framesWritten() const;

    struct Event {
        double time;
        char kind;      // 'o' output, 'r' resize
        size_t length;  // of its text, in the frame's texts
    };
    struct Core;

  private:
    friend class Recordings;
    SessionRecorder(VaultRepository& repository, QString file, std::string id);
    // Hands a frame's JSON text (the header) to the writer; the future tells whether it was appended.
    QFuture<bool> _enqueue(std::string json);
    void _addEvent(char kind, std::string_view text);
    void _flush();
    // On quit: seals and appends what is buffered and queued before returning.
    void _writeNowBlocking();
    double _now() const;

    VaultRepository& _repository;
    std::shared_ptr<Core> _core;
    QString _file;
    std::string _id;
    QElapsedTimer _clock;
    // The pending events, and their texts one after another.
    std::vector<Event> _pending;
    std::string _texts;
    std::int64_t _pendingChars = 0;
    QTimer _timer;
    bool _closed = false;
};

}  // namespace halvo
