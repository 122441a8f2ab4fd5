#pragma once
// The byte channel a terminal session runs on, whatever carries it (SSH shell, local
// pseudo-terminal, telnet, serial line), and the record of how it ended.
#include "core/async/output_gate.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace halvo {

struct ChannelEnd {
    // The other side finished normally (exited, closed) or this side closed the channel.
    bool clean = true;
    std::optional<int> exitCode;
    // Why the channel ended, for an end that is not clean.
    std::optional<QString> message;

    static ChannelEnd cleanEnd(std::optional<int> exitCode = std::nullopt) { return {true, exitCode, {}}; }
    static ChannelEnd lost(QString message) { return {false, std::nullopt, std::move(message)}; }
    bool operator==(const ChannelEnd&) const = default;
};

// Output, its end and the channel's end are held until the consumer has connected and
// calls startOutput(), so a consumer that connects after an asynchronous open loses nothing.
// outputEnded() always follows the last output() chunk, and ended() (and done()) follow
// outputEnded().
class TerminalChannel : public QObject {
    Q_OBJECT
  public:
    ~TerminalChannel() override;

    // Sends bytes to the other side without waiting.
    virtual void write(const QByteArray& bytes) = 0;
    virtual void resize(int cols, int rows, int pixelWidth, int pixelHeight) = 0;
    // Ends the channel from this side and releases its transport.
    virtual void close() = 0;

    // The consumer is connected: held output, then what comes later, goes to output().
    void startOutput();

    // The consumer is behind: the channel stops reading its transport, so the other side
    // is held back by the transport itself, until it is resumed. A chunk already on its
    // way may still come. Writes are not paused. The end still follows all output, so a
    // channel whose other side ends while paused may tell it only once resumed.
    void setOutputPaused(bool paused);
    bool isOutputPaused() const { return _paused; }

    // Completes with the first end that happened, once it has been handed over.
    QCoro::Task<ChannelEnd> done();
    const std::optional<ChannelEnd>& end() const { return _end; }
    bool isOutputEnded() const { return _outputEnded; }

  Q_SIGNALS:
    void output(const QByteArray& chunk);
    void outputEnded();
    void ended(const halvo::ChannelEnd& end);

  protected:
    explicit TerminalChannel(QObject* parent = nullptr);

    // For the kinds: deliver a received chunk, end the output stream, and decide the end.
    // Only the first finish() counts; it also ends the output.
    void deliver(QByteArray chunk);
    void endOutput();
    void finish(ChannelEnd end);
    bool isFinished() const { return _end.has_value(); }
    // For close(): what nobody took is not wanted, and the end is told at once.
    // It also resumes a paused channel, so that nothing waits for a consumer that left.
    void stopHolding();
    // For the kinds: stop or start reading the transport.
    virtual void pauseTransport(bool paused) = 0;

  private:
    OutputGate<QByteArray, bool> _gate;
    bool _outputEnded = false;
    bool _endSent = false;
    bool _paused = false;
    std::optional<ChannelEnd> _end;
};

}  // namespace halvo
