#include "core/ssh/ssh_connection.h"

#include "core/ssh/agent_bridge.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_worker.h"

namespace halvo {

SshConnection::SshConnection(std::shared_ptr<SshWorker> worker, std::unique_ptr<SshAgentClient> agent,
                             bool hasJump, int keepAliveSeconds, std::string fingerprint)
    : _worker(std::move(worker)),
      _agent(std::move(agent)),
      _fingerprint(std::move(fingerprint)),
      _keepAliveSeconds(keepAliveSeconds),
      _hasJump(hasJump) {
    _worker->sinks()->connection = this;
    if (_keepAliveSeconds > 0) {
        _keepAlive = std::make_unique<QTimer>();
        _keepAlive->setInterval(_keepAliveSeconds * 1000);
        connect(_keepAlive.get(), &QTimer::timeout, this, &SshConnection::keepAliveTick);
        _pingDeadline = std::make_unique<QTimer>();
        _pingDeadline->setSingleShot(true);
        _pingDeadline->setInterval(3 * _keepAliveSeconds * 1000);
        connect(_pingDeadline.get(), &QTimer::timeout, this, &SshConnection::close);
        _keepAlive->start();
    }
}

SshConnection::~SshConnection() {
    _worker->sinks()->connection = nullptr;
    _worker->sinks()->agentHandler = nullptr;
    close();
}

void SshConnection::keepAliveTick() {
    if (_closed || _pingDeadline->isActive()) return;  // one ping in flight at most
    _pingDeadline->start();
    _worker->post([](SshWorker* w) {
        if (!w) return;
        try {
            w->sendPing();
        } catch (const SshFailure&) {
        }
    });
}

void SshConnection::pingAnswered() {
    if (_pingDeadline) _pingDeadline->stop();
}

void SshConnection::lost() {
    close();
}

void SshConnection::close() {
    if (_closed) return;
    _closed = true;
    if (_keepAlive) _keepAlive->stop();
    if (_pingDeadline) _pingDeadline->stop();
    if (_sftp) _sftp->close();
    _worker->stop();  // frees the SFTP client, the target and then the jump session
    _bridges.clear();
    if (_agent) _agent->close();
    Q_EMIT closed();
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::shell(int cols,
                                                              std::map<std::string, std::string> environment,
                                                              int rows) {
    SshPtySettings pty;
    pty.cols = cols;
    pty.rows = rows;
    auto open = openChannel(std::nullopt, pty, std::move(environment));
    co_return co_await std::move(open);
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::exec(std::string command,
                                                             std::optional<SshPtySettings> pty) {
    auto open = openChannel(std::move(command), std::move(pty), {});
    co_return co_await std::move(open);
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openChannel(
    std::optional<std::string> command, std::optional<SshPtySettings> pty,
    std::map<std::string, std::string> environment) {
    if (_closed)
        throw SshFailure(QStringLiteral("The connection failed."),
                         QStringLiteral("the connection is closed"));
    // Shared, not copied into the lambda: GCC 12 corrupts strings captured inside coroutines.
    auto request = std::make_shared<SshWorker::ChannelOpen>(
        SshWorker::ChannelOpen{std::move(command), std::move(pty), std::move(environment), _forwardAgent});
    struct Result {
        SshWorker::Opened opened;
        std::vector<std::string> rejected;
    };
    auto worker = _worker;
    auto job1 = [request](SshWorker& w) {
        Result out;
        out.opened = w.openChannel(*request, out.rejected);
        return out;
    };
    const Result r = co_await worker->call(job1);
    _rejected.insert(_rejected.end(), r.rejected.begin(), r.rejected.end());
    co_return std::unique_ptr<SshChannel>(new SshChannel(worker, r.opened.id, r.opened.flow));
}

QCoro::Task<SshCommandResult> SshConnection::run(std::string command) {
    auto open = exec(std::move(command));
    std::unique_ptr<SshChannel> channel = co_await std::move(open);
    SshCommandResult result;
    QObject::connect(channel.get(), &SshChannel::output, channel.get(),
                     [&result](const QByteArray& bytes, bool) { result.output += bytes; });
    channel->startOutput();
    const SshChannelEnd end = co_await channel->finished();
    result.exitStatus = end.exitStatus;
    result.exitSignal = end.exitSignal;
    co_return result;
}

QCoro::Task<SftpClient*> SshConnection::sftp() {
    if (_sftp) co_return _sftp.get();
    auto worker = _worker;
    auto job2 = [](SshWorker& w) { w.sftp(); };
    co_await worker->call(job2);
    if (!_sftp) _sftp.reset(new SftpClient(worker));
    co_return _sftp.get();
}

}  // namespace halvo
