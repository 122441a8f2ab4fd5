#pragma once
// The common body of a terminal channel over one transport object: writes, sizes and
// pausing go straight to it, and closing stops holding output before the transport is
// closed in the kind's own way. The kind wires the transport's output and end.
#include "core/channels/terminal_channel.h"

#include <memory>
#include <utility>

namespace halvo {

// `Transport` has write(const QByteArray&), resize(int cols, int rows) and setPaused(bool).
template <typename Transport>
class TransportChannel : public TerminalChannel {
  public:
    void write(const QByteArray& bytes) final { _transport->write(bytes); }
    void resize(int cols, int rows, int, int) final { _transport->resize(cols, rows); }
    void close() final {
        stopHolding();
        closeTransport();
    }

  protected:
    explicit TransportChannel(std::unique_ptr<Transport> transport) : _transport(std::move(transport)) {
        // Every transport's output signal starts with the bytes; anything after them
        // (the SSH standard-error flag) does not matter to a terminal.
        connect(_transport.get(), &Transport::output, this,
                [this](const QByteArray& bytes) { deliver(bytes); });
    }

    Transport& transport() const { return *_transport; }
    // Ends the transport from this side, after close() has let go of what was held.
    virtual void closeTransport() = 0;
    void pauseTransport(bool paused) final { _transport->setPaused(paused); }

  private:
    std::unique_ptr<Transport> _transport;
};

}  // namespace halvo
