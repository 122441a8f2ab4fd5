#pragma once
// An account and one SSH host, made in the data folder the vault options name before the
// application starts there: the host signs in to `sshd` with a stored password, and its host
// key is not pinned yet.
#include "support/fake_account_server.h"
#include "support/sshd_fixture.h"

#include <string>

namespace halvo::test {

void prepareAccountWithHost(const FakeAccountServer& server, const SshdServer& sshd, const std::string& email,
                            const std::string& password);

}  // namespace halvo::test
