#include "ssh_peers.h"

namespace halvo::test {

namespace {
SshPeers* shared = nullptr;

class PeersEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        shared = new SshPeers();
        shared->sshd = std::make_unique<SshdServer>();
        shared->agent = std::make_unique<SshAgentProcess>();
        shared->agent->add(shared->sshd->keys().ed25519Path);
        shared->socks = std::make_unique<MicrosocksProcess>();
        shared->http = std::make_unique<TinyproxyProcess>();
        SshAgentProcess::setEnvironment(shared->agent->socketPath());
    }
    void TearDown() override {
        delete shared;
        shared = nullptr;
    }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);
}  // namespace

SshPeers& peers() {
    return *shared;
}

SshConnectRequest acceptingRequest(std::shared_ptr<Questions> q, SshCredentials credentials, int port,
                                   bool acceptKeys) {
    SshConnectRequest r;
    r.onHostKey = [q, acceptKeys](HostKeyPrompt p) -> QCoro::Task<bool> {
        q->asked.push_back(p);
        co_return acceptKeys;
    };
    r.onTrust = [q](KnownHostPayload k) -> QCoro::Task<void> {
        q->trusted.push_back(k);
        co_return;
    };
    credentials.username = SshdServer::userName().toStdString();
    r.credentials = std::move(credentials);
    r.host = peers().sshd->host();
    r.port = port;
    r.options.keepAliveSeconds = 0;
    return r;
}

}  // namespace halvo::test
