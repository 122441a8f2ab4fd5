#pragma once
// The writer of one recording: output and resizes buffered into frames, each frame
// sealed with the vault key and appended as one line, strictly in order.
#include "models/json.h"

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

    struct Core;

  private:
    friend class Recordings;
    SessionRecorder(VaultRepository& repository, QString file, std::string id);
    // Hands a frame to the write chain; the future tells whether it was appended.
    QFuture<bool> _enqueue(Json frame);
    void _flush();
    double _now() const;

    std::shared_ptr<Core> _core;
    QString _file;
    std::string _id;
    QElapsedTimer _clock;
    Json _pending = Json::array();
    std::int64_t _pendingChars = 0;
    QTimer _timer;
    bool _closed = false;
};

}  // namespace halvo
