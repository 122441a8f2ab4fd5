#include "core/ssh/ssh_channel.h"

#include "core/ssh/ssh_worker.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>

#include <algorithm>
#include <utility>

namespace halvo {

SshChannel::SshChannel(std::shared_ptr<SshWorker> worker, quint64 id, std::shared_ptr<SshChannelFlow> flow)
    : _worker(std::move(worker)), _id(id), _flow(std::move(flow)) {
    SshWorkerSinks& sinks = *_worker->sinks();
    sinks.channels[_id] = this;
    sinks.newestChannel = std::max(sinks.newestChannel, _id);
    // What came while the channel was being opened goes the usual way: with nothing
    // connected yet, it is held until something is.
    if (auto it = sinks.early.find(_id); it != sinks.early.end()) {
        const SshWorkerSinks::Early early = std::move(it->second);
        sinks.early.erase(it);
        for (const auto& [bytes, isStderr] : early.output) deliver(bytes, isStderr);
        if (early.end) finish(*early.end);
    }
    sinks.early.erase(sinks.early.begin(), sinks.early.lower_bound(_id));  // of opens that failed
}

SshChannel::~SshChannel() {
    _worker->sinks()->channels.erase(_id);
    if (!_end)
        _worker->post([id = _id](SshWorker* w) {
            if (w) w->closeChannel(id);
        });
}

void SshChannel::write(const QByteArray& bytes) {
    if (_end || bytes.isEmpty()) return;
    _worker->post([id = _id, bytes](SshWorker* w) {
        if (w) w->writeChannel(id, bytes);
    });
}

void SshChannel::resize(int cols, int rows) {
    if (_end) return;
    _worker->post([id = _id, cols, rows](SshWorker* w) {
        if (w) w->resizeChannel(id, cols, rows);
    });
}

void SshChannel::sendEof() {
    if (_end) return;
    _worker->post([id = _id](SshWorker* w) {
        if (w) w->eofChannel(id);
    });
}

void SshChannel::close() {
    if (_end) return;
    _heldOutput.clear();  // closed here: what nobody took is not wanted
    _heldEnd.reset();
    _worker->post([id = _id](SshWorker* w) {
        if (w) w->closeChannel(id);
    });
    finish(SshChannelEnd{});
}

QCoro::Task<SshChannelEnd> SshChannel::finished() {
    if (_end) co_return *_end;
    co_return co_await qCoro(this, &SshChannel::ended);
}

bool SshChannel::hasReceiver() const {
    return isSignalConnected(QMetaMethod::fromSignal(&SshChannel::output));
}

void SshChannel::connectNotify(const QMetaMethod& signal) {
    // Emitting from inside connectNotify is not allowed: the next turn hands it over.
    if (signal == QMetaMethod::fromSignal(&SshChannel::output) && (!_heldOutput.empty() || _heldEnd))
        QMetaObject::invokeMethod(this, &SshChannel::flushHeld, Qt::QueuedConnection);
}

void SshChannel::flushHeld() {
    if (!hasReceiver()) return;
    for (const auto& [bytes, isStderr] : std::exchange(_heldOutput, {})) emitOutput(bytes, isStderr);
    if (auto end = std::exchange(_heldEnd, std::nullopt)) finish(*end);
}

void SshChannel::deliver(const QByteArray& bytes, bool isStderr) {
    if (_end) return;
    if (!hasReceiver()) {  // nothing connected yet: held, so that no output is lost
        _heldOutput.emplace_back(bytes, isStderr);
        return;
    }
    if (!_heldOutput.empty() || _heldEnd) flushHeld();
    emitOutput(bytes, isStderr);
}

void SshChannel::emitOutput(const QByteArray& bytes, bool isStderr) {
    const qint64 before = _flow->pending.fetch_sub(bytes.size());
    if (_flow->paused && before - bytes.size() < 1024 * 1024) {
        _worker->post([id = _id](SshWorker* w) {
            if (w) w->resumeChannel(id);
        });
    }
    if (!_end) Q_EMIT output(bytes, isStderr);
}

void SshChannel::finish(const SshChannelEnd& end) {
    if (!_heldOutput.empty()) {
        if (!hasReceiver()) {  // the end waits for the output before it
            if (!_heldEnd) _heldEnd = end;
            return;
        }
        flushHeld();
    }
    if (_end) return;
    _end = end;
    Q_EMIT ended(end);
}

}  // namespace halvo
