#pragma once
// Lets libssh's own agent sign-in talk to our SshAgentClient: libssh gets one end of a
// socket pair as its agent socket, and the frames it writes are relayed, one at a time,
// through the client's request chain.
//
// libssh ends its whole agent sign-in when the agent refuses to sign (a key added with
// confirmation that the user declined). The bridge notes such a refusal and from then on
// lists only the keys after the refused one, so that a new agent sign-in goes on with the
// next key instead of ending.
#include <QByteArray>
#include <QObject>

#include <memory>
#include <set>
#include <vector>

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
    // Whether the agent refused a signature since the last call.
    bool takeRefusal();

  private:
    void readable();
    void relay();
    QByteArray filtered(const QByteArray& request, const QByteArray& answer);

    SshAgentClient* _agent;
    int _ours = -1;
    int _theirs = -1;
    QSocketNotifier* _notifier = nullptr;
    QByteArray _buffer;
    bool _busy = false;
    std::vector<QByteArray> _listed;  // the key blobs of the last list handed to libssh
    std::set<QByteArray> _skipped;    // refused ones and those listed before them
    bool _refused = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace halvo
