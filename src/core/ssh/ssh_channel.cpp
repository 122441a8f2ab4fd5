/*
 * Acts as the event-loop side of one worker channel. Commands post closures to the worker; each
 * closure acts by channel id and does nothing if the worker is gone (null). Output and the end
 * arrive through deliver() and finish() into an OutputGate, which holds them until startOutput()
 * and then emits them in order. emitOutput lowers the shared pending count and asks the worker to
 * resume once the backlog drops under 1 MiB.
 */
#include "core/ssh/ssh_channel.h"

#include "core/ssh/ssh_worker.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <limits>
#include <utility>

namespace halvo {

QString lostConnectionSentence(const std::string& error) {
    const QString text = QString::fromStdString(error);
    // Matching ignores case, and the first rule that matches wins. For example, "Connection reset
    // by peer" gets the reset sentence.
    auto has = [&](const char* words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // The end of the stream, or the server's own goodbye.
    if (has("Socket error: disconnected") || has("SSH_MSG_DISCONNECT"))
        return QStringLiteral("The connection to the host was lost: the host closed it.");
    if (has("reset by peer") || has("broken pipe"))
        return QStringLiteral("The connection to the host was lost: the host or the network reset it.");
    if (has("timed out"))
        return QStringLiteral("The connection to the host was lost: the network stopped answering.");
    if (has("unreachable") || has("no route"))
        return QStringLiteral("The connection to the host was lost: the network to it is unreachable.");
    return QStringLiteral("The connection to the host was lost.");
}

// The gate sizes a chunk by its byte count, and its limit is the largest qsizetype, so it never
// refuses to hold output.
SshChannel::SshChannel(std::shared_ptr<SshWorker> worker, quint64 id, std::shared_ptr<SshChannelFlow> flow)
    : _worker(std::move(worker)),
      _id(id),
      _flow(std::move(flow)),
      _gate([](const std::pair<QByteArray, bool>& chunk) { return chunk.first.size(); },
            [this](const std::pair<QByteArray, bool>& chunk) { emitOutput(chunk.first, chunk.second); },
            [this](const SshChannelEnd& end) { emitEnd(end); }, std::numeric_limits<qsizetype>::max()) {
    // The channel registers before replaying, so output arriving during the replay finds it.
    SshWorkerSinks& sinks = *_worker->sinks();
    sinks.channels[_id] = this;
    sinks.newestChannel = std::max(sinks.newestChannel, _id);
    // What came while the channel was being opened goes the usual way: held until startOutput().
    if (auto it = sinks.early.find(_id); it != sinks.early.end()) {
        const SshWorkerSinks::Early early = std::move(it->second);
        sinks.early.erase(it);
        for (const auto& [bytes, isStderr] : early.output) deliver(bytes, isStderr);
        if (early.end) finish(*early.end);
    }
    // Removes every early entry whose id is below this channel's.
    sinks.early.erase(sinks.early.begin(), sinks.early.lower_bound(_id));  // of opens that failed
}

SshChannel::~SshChannel() {
    _worker->sinks()->channels.erase(_id);
    // Only a channel that has not ended asks the worker to close it on destruction.
    if (!_end)
        _worker->post([id = _id](SshWorker* w) {
            if (w) w->closeChannel(id);
        });
}

void SshChannel::write(const QByteArray& bytes) {
    // Empty writes are dropped, and so is everything after the end.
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
    // Closing drops held output and emits a plain end at once. Since _end is then set, anything
    // the worker sends afterwards is ignored.
    _gate.discard();  // closed here: what nobody took is not wanted
    _worker->post([id = _id](SshWorker* w) {
        if (w) w->closeChannel(id);
    });
    emitEnd(SshChannelEnd{});
}

void SshChannel::setPaused(bool paused) {
    if (_end) return;
    _worker->post([id = _id, paused](SshWorker* w) {
        if (w) w->holdChannel(id, paused);
    });
}

QCoro::Task<SshChannelEnd> SshChannel::finished() {
    // Returns at once if the channel has already ended; otherwise it waits for the ended signal.
    if (_end) co_return *_end;
    co_return co_await qCoro(this, &SshChannel::ended);
}

void SshChannel::startOutput() {
    _gate.start();
}

void SshChannel::deliver(const QByteArray& bytes, bool isStderr) {
    if (_end) return;
    _gate.deliver({bytes, isStderr});
}

void SshChannel::emitOutput(const QByteArray& bytes, bool isStderr) {
    // fetch_sub returns the count before subtracting. For example, with 1.5 MiB pending and a 600
    // KiB chunk, 900 KiB remain, under 1 MiB, so a paused flow is resumed.
    const qint64 before = _flow->pending.fetch_sub(bytes.size());
    if (_flow->paused && before - bytes.size() < 1024 * 1024) {
        _worker->post([id = _id](SshWorker* w) {
            if (w) w->resumeChannel(id);
        });
    }
    // The pending count drops even when the output is no longer emitted, so flow control stays
    // balanced.
    if (!_end) Q_EMIT output(bytes, isStderr);
}

void SshChannel::finish(const SshChannelEnd& end) {
    // Routing the end through the gate keeps it after any output still held there.
    _gate.end(end);
}

void SshChannel::emitEnd(const SshChannelEnd& end) {
    // `ended` is emitted once at most, whether the end came from close() or from the worker.
    if (_end) return;
    _end = end;
    Q_EMIT ended(end);
}

}  // namespace halvo
