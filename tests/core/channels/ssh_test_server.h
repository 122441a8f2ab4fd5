#pragma once
// One sshd for this test program, started on first use, and a signed-in connection to it.
#include "core/ssh/ssh_service.h"

#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <memory>

namespace halvo::test {

// Started on first use, stopped when the test program's tests have run.
SshdServer& sshd();

inline std::unique_ptr<SshConnection> connectToSshd() {
    SshConnectRequest request;
    request.host = sshd().host();
    request.port = sshd().port();
    request.credentials.username = SshdServer::userName().toStdString();
    request.credentials.password = SshdServer::password();
    request.options.keepAliveSeconds = 0;
    request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    return runTask(SshService::connect(std::move(request)));
}

}  // namespace halvo::test
