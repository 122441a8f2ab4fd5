#pragma once
// Holds a producer's output until its consumer says it is ready (`start`), then passes
// everything on in order, and everything later at once. An end that comes while output
// is held waits behind it. What is held is bounded: past `cap` bytes the oldest chunks
// go, as they would off the top of a scrollback.
#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace halvo {

template <typename Chunk, typename End>
class OutputGate {
  public:
    static constexpr qsizetype kDefaultCap = 8 * 1024 * 1024;

    // `size` tells a chunk's size in bytes; `emit` and `finish` hand output and the end on.
    OutputGate(std::function<qsizetype(const Chunk&)> size, std::function<void(const Chunk&)> emit,
               std::function<void(const End&)> finish, qsizetype cap = kDefaultCap)
        : _size(std::move(size)), _emit(std::move(emit)), _finish(std::move(finish)), _cap(cap) {}

    bool started() const { return _started; }
    qsizetype heldBytes() const { return _heldBytes; }

    void deliver(const Chunk& chunk) {
        if (_started) {
            _emit(chunk);
            return;
        }
        if (_heldEnd) return;  // nothing follows an end
        _held.push_back(chunk);
        _heldBytes += _size(chunk);
        while (_heldBytes > _cap && _held.size() > 1) {
            _heldBytes -= _size(_held.front());
            _held.pop_front();
        }
    }

    void end(const End& end) {
        if (_started) {
            _finish(end);
        } else if (!_heldEnd) {
            _heldEnd = end;
        }
    }

    // The consumer is connected: what was held goes first. Calling it again does nothing.
    void start() {
        if (_started) return;
        _started = true;
        while (!_held.empty()) {
            Chunk chunk = std::move(_held.front());
            _held.pop_front();
            _heldBytes -= _size(chunk);
            _emit(chunk);
        }
        if (auto end = std::exchange(_heldEnd, std::nullopt)) _finish(*end);
    }

    // Drops what nobody took (the channel was closed from this side).
    void discard() {
        _held.clear();
        _heldBytes = 0;
        _heldEnd.reset();
    }

  private:
    std::function<qsizetype(const Chunk&)> _size;
    std::function<void(const Chunk&)> _emit;
    std::function<void(const End&)> _finish;
    qsizetype _cap;
    bool _started = false;
    std::deque<Chunk> _held;
    qsizetype _heldBytes = 0;
    std::optional<End> _heldEnd;
};

}  // namespace halvo
