#pragma once
// One session channel of an SshConnection (an interactive shell or a command), seen from
// the event loop. Its libssh object lives on the connection's worker thread; everything
// here is a queued call to it, so callers never touch libssh.
#include "core/async/output_gate.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

class SshWorker;
struct SshChannelFlow;

// How a channel ended: the remote exit status or signal when the server sent one,
// otherwise `lost` (the connection closed under it) or a plain close.
struct SshChannelEnd {
    std::optional<int> exitStatus;
    std::string exitSignal;
    bool lost = false;
    std::string error;  // the library's text when the connection failed under the channel
};

// What the user reads when the connection under a channel went: "The connection to the
// host was lost" and, where the library's `error` tells it, why, in our words. The
// library's own text never appears in it.
QString lostConnectionSentence(const std::string& error);

struct SshPtySettings {
    std::string term = "xterm-256color";
    int cols = 80;
    int rows = 24;
};

class SshChannel : public QObject {
    Q_OBJECT
  public:
    ~SshChannel() override;

    // Bytes to the remote side, in call order. Ignored once the channel has ended.
    void write(const QByteArray& bytes);
    // A window-change request (pixel sizes 0).
    void resize(int cols, int rows);
    // Ends our side of the input (EOF); output keeps arriving.
    void sendEof();
    // Closes the channel; `ended` follows (once).
    void close();
    // Paused, the channel is not read: the server stops sending once the channel's window
    // is full, while the connection's other channels go on. Output before an end comes
    // first, so an end while paused is told once resumed.
    void setPaused(bool paused);

    // Output (and the end) is held until the consumer has connected to the signals and
    // calls this: it may have arrived while the channel was being opened.
    void startOutput();

    bool hasEnded() const { return _end.has_value(); }
    const std::optional<SshChannelEnd>& end() const { return _end; }
    // Completes when the channel has ended (at once when it already has).
    QCoro::Task<SshChannelEnd> finished();

  Q_SIGNALS:
    // Standard output (`isStderr` false) and standard error, in the order they arrived.
    void output(const QByteArray& bytes, bool isStderr);
    void ended(const halvo::SshChannelEnd& end);

  private:
    friend class SshWorker;
    friend class SshConnection;
    SshChannel(std::shared_ptr<SshWorker> worker, quint64 id, std::shared_ptr<SshChannelFlow> flow);
    void deliver(const QByteArray& bytes, bool isStderr);
    void finish(const SshChannelEnd& end);
    void emitOutput(const QByteArray& bytes, bool isStderr);
    void emitEnd(const SshChannelEnd& end);

    std::shared_ptr<SshWorker> _worker;
    quint64 _id;
    std::shared_ptr<SshChannelFlow> _flow;
    std::optional<SshChannelEnd> _end;
    // Held output stays counted as pending, so the worker's flow control bounds it.
    OutputGate<std::pair<QByteArray, bool>, SshChannelEnd> _gate;
};

}  // namespace halvo
