#pragma once
// A signed-in SSH connection. Every libssh object of it (the target session, the jump
// session, channels, SFTP) belongs to one worker thread; this object lives on the event
// loop and talks to the worker by queued calls only.
#include "core/ssh/ssh_channel.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

class AgentBridge;
class SftpClient;
class SshAgentClient;
class SshWorker;

// Output of a command run to its end: stdout and stderr together in arrival order.
struct SshCommandResult {
    QByteArray output;
    std::optional<int> exitStatus;
    std::string exitSignal;
};

class SshConnection : public QObject {
    Q_OBJECT
  public:
    ~SshConnection() override;

    // An interactive shell on a pseudo-terminal of type "xterm-256color". `environment`
    // is sent as "env" requests; refused names land in `rejectedRequests` as "env:NAME".
    QCoro::Task<std::unique_ptr<SshChannel>> shell(int cols, std::map<std::string, std::string> environment,
                                                   int rows);
    // A command on a channel of its own, with a pseudo-terminal when `pty` is given.
    QCoro::Task<std::unique_ptr<SshChannel>> exec(std::string command,
                                                  std::optional<SshPtySettings> pty = {});
    // Runs a command without a pseudo-terminal and gives its whole output once the channel closed.
    QCoro::Task<SshCommandResult> run(std::string command);
    // The SFTP client, opened on the first call and kept.
    QCoro::Task<SftpClient*> sftp();

    // Cancels the keep-alive and closes SFTP, the target, the jump session and the agent client.
    void close();
    bool isClosed() const { return _closed; }

    // "env:NAME" for every refused environment variable, "agent" for refused forwarding.
    const std::vector<std::string>& rejectedRequests() const { return _rejected; }
    SshAgentClient* agent() const { return _agent.get(); }
    bool hasJumpClient() const { return _hasJump; }
    // The target's host-key fingerprint as accepted during sign-in.
    const std::string& hostKeyFingerprint() const { return _fingerprint; }
    // The numeric address the connection reached the target at; none through a jump host or
    // a proxy. mosh-server listens on it, whatever else the host name resolves to.
    const std::optional<QString>& peerAddress() const { return _peerAddress; }

  Q_SIGNALS:
    // The connection closed, by `close`, by the keep-alive or because the server or network ended it.
    void closed();

  private:
    friend class SshService;
    friend class SshWorker;
    SshConnection(std::shared_ptr<SshWorker> worker, std::unique_ptr<SshAgentClient> agent, bool hasJump,
                  int keepAliveSeconds, std::string fingerprint);
    QCoro::Task<std::unique_ptr<SshChannel>> openChannel(std::optional<std::string> command,
                                                         std::optional<SshPtySettings> pty,
                                                         std::map<std::string, std::string> environment);
    void keepAliveTick();
    void pingAnswered();
    void lost();

    std::shared_ptr<SshWorker> _worker;
    std::unique_ptr<SshAgentClient> _agent;
    std::vector<std::unique_ptr<AgentBridge>> _bridges;  // libssh's agent sockets during sign-in
    std::unique_ptr<SftpClient> _sftp;
    std::unique_ptr<QTimer> _keepAlive;
    std::unique_ptr<QTimer> _pingDeadline;
    std::optional<QString> _peerAddress;
    std::vector<std::string> _rejected;
    std::string _fingerprint;
    int _keepAliveSeconds = 0;
    bool _hasJump = false;
    bool _forwardAgent = false;
    bool _closed = false;
};

}  // namespace halvo
