#pragma once
// The real peers of this test program, started once.
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvo::test {

struct SshPeers {
    std::unique_ptr<SshdServer> sshd;
    std::unique_ptr<SshAgentProcess> agent;  // holds the ed25519 key
    std::unique_ptr<MicrosocksProcess> socks;
    std::unique_ptr<TinyproxyProcess> http;
};

SshPeers& peers();

// A request that accepts every host key and records the questions.
struct Questions {
    std::vector<HostKeyPrompt> asked;
    std::vector<KnownHostPayload> trusted;
    std::vector<AuthPrompt> prompts;
};

SshConnectRequest acceptingRequest(std::shared_ptr<Questions> q, SshCredentials credentials, int port,
                                   bool acceptKeys = true);

}  // namespace halvo::test
