#pragma once
// Feeds a channel's output into a model without holding up the event loop: the
// bytes queue up and go into the model in slices of a few milliseconds, so input,
// resizes and painting get their turn even while output floods in.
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

    explicit TerminalFeeder(TerminalModel* model, QObject* parent = nullptr);

    void push(QByteArray bytes);
    qsizetype backlog() const { return _backlog; }

  Q_SIGNALS:
    // Everything pushed so far is in the model.
    void drained();

  private:
    void drain();

    TerminalModel* _model;
    std::deque<QByteArray> _queue;
    qsizetype _offset = 0;  // into the front chunk
    qsizetype _backlog = 0;
    QTimer _timer;
};

}  // namespace halvo
