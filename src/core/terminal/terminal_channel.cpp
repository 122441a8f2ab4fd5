/*
 * Buffers a terminal's output until something is connected to the output signal, and keeps the
 * end-of-output signal after it. deliver, endOutput and flushHeld check hasReceiver. While nobody
 * listens, chunks gather in _held and an end waits in _endHeld, until connectNotify schedules
 * flushHeld. finish records the end once, ends output and emits ended, which done waits on.
 */
#include "core/terminal/terminal_channel.h"

#include <QMetaMethod>

#include <QCoro/QCoroSignal>

#include <utility>

namespace halvo {

namespace {
const QMetaMethod& outputSignal() {
    static const QMetaMethod signal = QMetaMethod::fromSignal(&TerminalChannel::output);
    return signal;
}
}  // namespace

TerminalChannel::TerminalChannel(QObject* parent) : QObject(parent) {}

TerminalChannel::~TerminalChannel() = default;

// Returns at once with the stored end if finish has already run; otherwise it waits for ended.
QCoro::Task<ChannelEnd> TerminalChannel::done() {
    if (!_end) co_await qCoro(this, &TerminalChannel::ended);
    co_return *_end;
}

bool TerminalChannel::hasReceiver() const {
    return isSignalConnected(outputSignal());
}

// Held chunks go out first as one merged chunk, so order is kept; nothing is accepted after output
// has ended.
void TerminalChannel::deliver(QByteArray chunk) {
    if (_outputEnded || chunk.isEmpty()) return;
    if (!hasReceiver()) {
        _held.append(chunk);
        return;
    }
    if (!_held.isEmpty()) Q_EMIT output(std::exchange(_held, {}));
    Q_EMIT output(chunk);
}

void TerminalChannel::endOutput() {
    if (_outputEnded) return;
    _outputEnded = true;
    if (!hasReceiver() && !_held.isEmpty()) {
        _endHeld = true;
        return;
    }
    if (!_held.isEmpty()) Q_EMIT output(std::exchange(_held, {}));
    Q_EMIT outputEnded();
}

void TerminalChannel::finish(ChannelEnd end) {
    if (_end) return;
    _end = std::move(end);
    endOutput();
    Q_EMIT ended(*_end);
}

void TerminalChannel::connectNotify(const QMetaMethod& signal) {
    // Emitting from inside connectNotify is not allowed; hand the held output over on
    // the next turn of the event loop.
    if (signal == outputSignal() && (!_held.isEmpty() || _endHeld))
        QMetaObject::invokeMethod(this, &TerminalChannel::flushHeld, Qt::QueuedConnection);
}

void TerminalChannel::flushHeld() {
    if (!hasReceiver()) return;
    if (!_held.isEmpty()) Q_EMIT output(std::exchange(_held, {}));
    if (std::exchange(_endHeld, false)) Q_EMIT outputEnded();
}

}  // namespace halvo
