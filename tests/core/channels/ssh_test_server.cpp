/*
 * Keeps one sshd for the whole test program, created on the first sshd() call and destroyed by a
 * global test environment's TearDown after every test has run.
 */
#include "ssh_test_server.h"

#include <gtest/gtest.h>

namespace halvo::test {

namespace {
std::unique_ptr<SshdServer> g_server;

class SshdEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { g_server.reset(); }
};

[[maybe_unused]] const auto* g_environment = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);
}  // namespace

SshdServer& sshd() {
    if (!g_server) g_server = std::make_unique<SshdServer>();
    return *g_server;
}

}  // namespace halvo::test
