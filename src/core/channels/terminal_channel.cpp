/*
 * Holds a channel's output and its end in a gate until the consumer calls startOutput(), then
 * emits output(), outputEnded() and ended() in that order.
 */
#include "core/channels/terminal_channel.h"

#include <QCoro/QCoroSignal>

namespace halvo {

TerminalChannel::TerminalChannel(QObject* parent)
    : QObject(parent),
      _gate([](const QByteArray& chunk) { return chunk.size(); },
            [this](const QByteArray& chunk) { Q_EMIT output(chunk); },
            [this](bool) { Q_EMIT outputEnded(); }) {}

TerminalChannel::~TerminalChannel() = default;

QCoro::Task<ChannelEnd> TerminalChannel::done() {
    // Waits only while the end has not been emitted; once it has, _end is set and this returns at
    // once.
    if (!_endSent) co_await qCoro(this, &TerminalChannel::ended);
    co_return *_end;
}

void TerminalChannel::startOutput() {
    if (_gate.started()) return;
    _gate.start();
    // An end that came while output was held is emitted here, after the gate has started.
    if (_end && !_endSent) {
        _endSent = true;
        Q_EMIT ended(*_end);
    }
}

void TerminalChannel::setOutputPaused(bool paused) {
    if (_paused == paused) return;
    _paused = paused;
    pauseTransport(paused);
}

void TerminalChannel::stopHolding() {
    _gate.discard();
    startOutput();
    setOutputPaused(false);
}

void TerminalChannel::deliver(QByteArray chunk) {
    // Empty chunks, and chunks after the output ended, are dropped.
    if (_outputEnded || chunk.isEmpty()) return;
    _gate.deliver(chunk);
}

void TerminalChannel::endOutput() {
    if (_outputEnded) return;
    _outputEnded = true;
    _gate.end(true);
}

void TerminalChannel::finish(ChannelEnd end) {
    if (_end) return;
    _end = std::move(end);
    endOutput();
    if (!_gate.started()) return;  // startOutput() hands it over after the output
    _endSent = true;
    Q_EMIT ended(*_end);
}

}  // namespace halvo
