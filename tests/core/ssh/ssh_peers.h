#pragma once
// The real peers of this test program, started once.
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvo::test {

struct ShimmedSftp {
    QTemporaryDir dir;
    std::unique_ptr<SshdServer> sshd;
};

struct SshPeers {
    std::unique_ptr<SshdServer> sshd;
    std::unique_ptr<SshAgentProcess> agent;  // holds the ed25519 key
    std::unique_ptr<MicrosocksProcess> socks;
    std::unique_ptr<TinyproxyProcess> http;
    // Started on first use.
    std::unique_ptr<ShimmedSftp> awkwardSftp;
    std::unique_ptr<ShimmedSftp> straySftp;
};

SshPeers& peers();

// An sshd whose SFTP server answers reads of at most 16 KiB, sends its status and data
// replies back in reversed batches, and cannot write files past 8 MiB.
SshdServer& awkwardSftpServer();
constexpr qint64 kAwkwardFileLimit = 8LL * 1024 * 1024;

// An sshd whose SFTP server sends data replies nobody asked for: after the open of a path
// ending in "stray", one under an id never used before each real one; after the open of a
// path ending in "twice", each real one a second time.
SshdServer& strayRepliesSftpServer();

// The sshd fixture's PEM RSA key as `openssl pkcs8 -topk8` encrypts it with `options`, under
// kPkcs8Passphrase.
inline constexpr const char* kPkcs8Passphrase = "pkcs8 pass";
std::string pkcs8Key(const QStringList& options);

// A request that accepts every host key and records the questions.
struct Questions {
    std::vector<HostKeyPrompt> asked;
    std::vector<KnownHostPayload> trusted;
    std::vector<AuthPrompt> prompts;
};

SshConnectRequest acceptingRequest(std::shared_ptr<Questions> q, SshCredentials credentials, int port,
                                   bool acceptKeys = true);

}  // namespace halvo::test
