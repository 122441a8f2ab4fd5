#pragma once
// Lets libssh's own agent sign-in talk to our SshAgentClient: libssh gets one end of a
// socket pair as its agent socket, and the frames it writes are relayed, one at a time,
// through the client's request chain.
#include <QByteArray>
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace halvo {

class SshAgentClient;

class AgentBridge : public QObject {
    Q_OBJECT
  public:
    explicit AgentBridge(SshAgentClient* agent);
    ~AgentBridge() override;
    // The end for libssh; it takes ownership. Once only.
    int takeLibsshEnd();

  private:
    void readable();
    void relay();

    SshAgentClient* _agent;
    int _ours = -1;
    int _theirs = -1;
    QSocketNotifier* _notifier = nullptr;
    QByteArray _buffer;
    bool _busy = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace halvo
