#include "terminal/terminal_feeder.h"

#include <QElapsedTimer>

namespace halvo {

TerminalFeeder::TerminalFeeder(TerminalModel* model, QObject* parent) : QObject(parent), _model(model) {
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    connect(&_timer, &QTimer::timeout, this, &TerminalFeeder::drain);
}

void TerminalFeeder::push(QByteArray bytes) {
    if (bytes.isEmpty()) return;
    // A small piece on an empty queue (an echo, a prompt) goes in at once: waiting for the
    // loop's next turn would only hold its pixels back. Not from inside a write, which
    // must finish first.
    if (_queue.empty() && !_writing && bytes.size() <= kDirectBytes) {
        _writing = true;
        _model->write(std::string_view(bytes.constData(), size_t(bytes.size())));
        _writing = false;
        if (_queue.empty()) Q_EMIT drained();
        return;
    }
    _backlog += bytes.size();
    _queue.push_back(std::move(bytes));
    if (!_timer.isActive()) _timer.start();
    if (!_backlogged && _backlog > kHighMark) {
        _backlogged = true;
        Q_EMIT backlogHigh();
    }
}

void TerminalFeeder::drain() {
    QElapsedTimer clock;
    clock.start();
    while (!_queue.empty() && clock.elapsed() < kSliceMs) {
        const QByteArray& front = _queue.front();
        const qsizetype n = std::min(kSliceBytes, front.size() - _offset);
        _writing = true;
        _model->write(std::string_view(front.constData() + _offset, size_t(n)));
        _writing = false;
        _offset += n;
        _backlog -= n;
        if (_offset == front.size()) {
            _queue.pop_front();
            _offset = 0;
        }
        // Told within the slice: one slice can take more than the low mark, and the source
        // should be on its way again before the queue runs dry. A receiver may push here.
        if (_backlogged && _backlog < kLowMark) {
            _backlogged = false;
            Q_EMIT backlogLow();
        }
    }
    if (_queue.empty())
        Q_EMIT drained();
    else
        _timer.start();  // let the rest of the loop run first
}

}  // namespace halvo
