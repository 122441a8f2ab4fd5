/*
 * Relays the agent protocol between a socket pair and SshAgentClient. readable() gathers bytes and
 * relay() cuts out one length-prefixed frame at a time. It then passes the frame to the agent in a
 * coroutine and, through filtered(), writes the answer back. _busy keeps one request under way,
 * and _alive tells a late coroutine that the bridge is gone.
 */
#include "core/ssh/agent_bridge.h"

#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_wire.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <QCoro/QCoroTask>

#include <sys/socket.h>
#include <unistd.h>

namespace halvo {

AgentBridge::AgentBridge(SshAgentClient* agent) : _agent(agent) {
    int pair[2];
    // When socketpair fails, both ends stay -1 and there is no notifier, so takeLibsshEnd() hands
    // out -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    _ours = pair[0];
    _theirs = pair[1];
    _notifier = new QSocketNotifier(_ours, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &AgentBridge::readable);
}

// Clearing the shared flag stops a relay coroutine that is still waiting on the agent from
// touching this object. The libssh end is closed only if it was never taken.
AgentBridge::~AgentBridge() {
    *_alive = false;
    if (_ours >= 0) ::close(_ours);
    if (_theirs >= 0) ::close(_theirs);
}

int AgentBridge::takeLibsshEnd() {
    const int fd = _theirs;
    // From here the destructor leaves this descriptor alone, since libssh now owns it.
    _theirs = -1;
    return fd;
}

bool AgentBridge::takeRefusal() {
    const bool refused = _refused;
    _refused = false;
    return refused;
}

QByteArray AgentBridge::filtered(const QByteArray& request, const QByteArray& answer) {
    const std::string_view req(request.constData(), static_cast<size_t>(request.size()));
    if (req.empty()) return answer;
    // A sign request (agentSignRequest) whose answer is empty or not agentSignResponse counts as a
    // refusal.
    if (req[0] == 13 && (answer.isEmpty() || answer[0] != 14)) {
        // A refused signature: skip that key and every key libssh tried before it.
        WireReader r(req.substr(1));
        const auto blob = r.string();
        if (!blob) return answer;
        const QByteArray refused(blob->data(), static_cast<qsizetype>(blob->size()));
        // Skips every key from the last list up to and including the refused one. With A, B, C
        // listed and B refused, A and B are skipped, so the next list holds only C. A refused key
        // not in the list skips the whole list.
        for (const QByteArray& listed : _listed) {
            _skipped.insert(listed);
            if (listed == refused) break;
        }
        _skipped.insert(refused);
        _refused = true;
        return answer;
    }
    // Only an identities answer (agentIdentitiesAnswer) to an identities request is rewritten.
    // Every other answer passes through unchanged.
    if (req[0] != 11 || answer.isEmpty() || answer[0] != 12) return answer;
    WireReader r(std::string_view(answer.constData() + 1, static_cast<size_t>(answer.size() - 1)));
    const auto count = r.u32();
    if (!count) return answer;
    std::vector<std::pair<std::string_view, std::string_view>> keys;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto blob = r.string();
        const auto comment = r.string();
        if (!blob || !comment) return answer;  // malformed: libssh judges it as it is
        keys.emplace_back(*blob, *comment);
    }
    // The remembered list is replaced only once the whole answer has parsed, so a malformed answer
    // keeps the previous one.
    _listed.clear();
    std::string out(1, char(12));
    std::string body;
    std::uint32_t kept = 0;
    for (const auto& [blob, comment] : keys) {
        QByteArray b(blob.data(), static_cast<qsizetype>(blob.size()));
        if (_skipped.contains(b)) continue;
        _listed.push_back(std::move(b));
        putString(body, blob);
        putString(body, comment);
        ++kept;
    }
    // The count goes in front of the body but is known only after filtering, so the keys are
    // gathered in a separate buffer first.
    putU32(out, kept);
    out += body;
    return QByteArray::fromStdString(out);
}

void AgentBridge::readable() {
    char buf[16384];
    const ssize_t n = ::recv(_ours, buf, sizeof buf, MSG_DONTWAIT);
    // End of stream or a read error stops all further reading from the notifier.
    if (n <= 0) {
        _notifier->setEnabled(false);
        return;
    }
    _buffer.append(buf, n);
    relay();
}

void AgentBridge::relay() {
    // Requests are served one at a time. Frames that arrive meanwhile wait in _buffer until the
    // coroutine calls relay() again.
    if (_busy || _buffer.size() < 4) return;
    const quint32 n = qFromBigEndian<quint32>(_buffer.constData());
    // A zero length or one over 262144 bytes closes both directions, and libssh then sees the
    // agent as gone.
    if (n == 0 || n > 262144) {
        ::shutdown(_ours, SHUT_RDWR);
        return;
    }
    if (static_cast<quint32>(_buffer.size()) < 4 + n) return;
    QByteArray body = _buffer.mid(4, n);
    _buffer.remove(0, 4 + n);
    _busy = true;
    // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
    // frame rather than in a closure that ends with this statement.
    [](AgentBridge* self, std::shared_ptr<bool> alive, QByteArray body) -> QCoro::Task<void> {
        QByteArray answer;
        try {
            auto exchange = self->_agent->request(body);
            answer = co_await std::move(exchange);
        } catch (...) {
            // Any exception from the agent becomes a bare agentFailure answer.
            answer = QByteArray(1, char(5));
        }
        if (!*alive) co_return;
        answer = self->filtered(body, answer);
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(answer.size()), frame.data());
        frame += answer;
        ::send(self->_ours, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL);
        self->_busy = false;
        self->relay();
    }(this, _alive, std::move(body));
}

}  // namespace halvo
