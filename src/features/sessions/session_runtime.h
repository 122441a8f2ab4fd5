#pragma once
// What the session manager and its connector keep of one open session beside its
// published state: the connection, the channel and its hooks, pending questions, the
// recorder and line tracking.
#include "core/channels/terminal_channel.h"
#include "core/ssh/ssh_service.h"
#include "features/sessions/line_tracker.h"
#include "features/sessions/session_recorder.h"
#include "features/sessions/utf8_stream.h"
#include "terminal/terminal_feeder.h"
#include "terminal/terminal_model.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace halvo {

// What a session says when its connection went away without a word of its own.
inline const QString kSessionLost = QStringLiteral("The connection was lost.");
// How long a new terminal size must hold before the program is told.
constexpr int kResizeSettleMs = 40;

class SftpClient;
class SshConnection;

struct SessionRuntime {
    std::shared_ptr<SshConnection> connection;
    std::unique_ptr<TerminalChannel> channel;
    SftpClient* sftp = nullptr;
    std::shared_ptr<QPromise<bool>> hostKeyAnswer;
    std::shared_ptr<QPromise<std::optional<std::vector<std::string>>>> promptAnswer;
    // The output subscription and every other hook: deleting it cuts them all.
    std::unique_ptr<QObject> output;
    std::unique_ptr<TerminalFeeder> feeder;
    Utf8Stream decoder;
    std::shared_ptr<TerminalModel> terminal;  // the model hooked to the channel
    TerminalModel::ObserverId observer = 0;
    // Sizes the view gives while it is laid out wait here until they settle.
    QPointer<QTimer> resizeSettle;
    std::shared_ptr<SessionRecorder> recorder;
    LineTracker lineTracker;
    std::shared_ptr<CurrentLine> currentLine = std::make_shared<CurrentLine>();
    int pixelWidth = 0, pixelHeight = 0;  // of the latest size
    bool endHandled = false;
    bool cancelled = false;
};

}  // namespace halvo
