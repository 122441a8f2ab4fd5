#include "core/ssh/agent_bridge.h"

#include "core/ssh/ssh_agent_client.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <QCoro/QCoroTask>

#include <sys/socket.h>
#include <unistd.h>

namespace halvo {

AgentBridge::AgentBridge(SshAgentClient* agent) : _agent(agent) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    _ours = pair[0];
    _theirs = pair[1];
    _notifier = new QSocketNotifier(_ours, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &AgentBridge::readable);
}

AgentBridge::~AgentBridge() {
    *_alive = false;
    if (_ours >= 0) ::close(_ours);
    if (_theirs >= 0) ::close(_theirs);
}

int AgentBridge::takeLibsshEnd() {
    const int fd = _theirs;
    _theirs = -1;
    return fd;
}

void AgentBridge::readable() {
    char buf[16384];
    const ssize_t n = ::recv(_ours, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        _notifier->setEnabled(false);
        return;
    }
    _buffer.append(buf, n);
    relay();
}

void AgentBridge::relay() {
    if (_busy || _buffer.size() < 4) return;
    const quint32 n = qFromBigEndian<quint32>(_buffer.constData());
    if (n == 0 || n > 262144) {
        ::shutdown(_ours, SHUT_RDWR);
        return;
    }
    if (static_cast<quint32>(_buffer.size()) < 4 + n) return;
    QByteArray body = _buffer.mid(4, n);
    _buffer.remove(0, 4 + n);
    _busy = true;
    [](AgentBridge* self, std::shared_ptr<bool> alive, QByteArray body) -> QCoro::Task<void> {
        QByteArray answer;
        try {
            auto exchange = self->_agent->request(std::move(body));
            answer = co_await std::move(exchange);
        } catch (...) {
            answer = QByteArray(1, char(5));
        }
        if (!*alive) co_return;
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(answer.size()), frame.data());
        frame += answer;
        ::send(self->_ours, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL);
        self->_busy = false;
        self->relay();
    }(this, _alive, std::move(body));
}

}  // namespace halvo
