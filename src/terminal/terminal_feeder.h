#pragma once
// Feeds a channel's output into a model without holding up the event loop: the
// bytes queue up and go into the model in slices of a few milliseconds, so input,
// resizes and painting get their turn even while output floods in. A small piece that
// finds the queue empty goes in at once.
//
// The queue tells when it has grown past kHighMark and when it has fallen back under
// kLowMark, so that whoever pushes can hold its source back in between: a flood then
// waits in the transport (the pseudo-terminal, the SSH window, the socket) instead of
// in memory here.
#include "terminal/terminal_model.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>

namespace halvo {

class TerminalFeeder : public QObject {
    Q_OBJECT
  public:
    static constexpr int kSliceMs = 6;
    // Per write into the model: small enough that the slice's clock is read often even
    // where the model is slow for a while (a scrollback still growing).
    static constexpr qsizetype kSliceBytes = 16 * 1024;
    // At most this much goes into an idle model straight from push().
    static constexpr qsizetype kDirectBytes = 4 * 1024;
    // Under the low mark the model still has work queued for the time a resumed source
    // takes to send again, so a flood keeps its pace.
    static constexpr qsizetype kHighMark = 4 * 1024 * 1024;
    static constexpr qsizetype kLowMark = 1024 * 1024;

    explicit TerminalFeeder(TerminalModel* model, QObject* parent = nullptr);

    void push(QByteArray bytes);
    qsizetype backlog() const { return _backlog; }
    // Between backlogHigh() and the backlogLow() that follows it.
    bool isBacklogged() const { return _backlogged; }

  Q_SIGNALS:
    // Everything pushed so far is in the model.
    void drained();
    // The backlog passed kHighMark: stop sending. Once, until backlogLow().
    void backlogHigh();
    // After backlogHigh(), the backlog fell under kLowMark: send again.
    void backlogLow();

  private:
    void drain();

    TerminalModel* _model;
    std::deque<QByteArray> _queue;
    qsizetype _offset = 0;  // into the front chunk
    qsizetype _backlog = 0;
    bool _backlogged = false;
    bool _writing = false;  // inside the model's write
    QTimer _timer;
};

}  // namespace halvo
