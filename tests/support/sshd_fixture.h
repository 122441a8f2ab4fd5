#pragma once
// Real OpenSSH peers for tests: a private sshd on loopback (password, public-key,
// keyboard-interactive through PAM, certificates through TrustedUserCAKeys), an
// ssh-agent, microsocks and tinyproxy, each on a free port under a temporary folder.
// Start the sshd once per test program (for example in a gtest Environment).
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo::test {

// A free TCP port on 127.0.0.1 (bound and released).
int freeLoopbackPort();
// Runs a program, waits up to 30 s, returns its standard output; throws on a non-zero exit.
QString runProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// Client keys made once per program with ssh-keygen.
struct SshdTestKeys {
    QString dir;
    // Private-key texts.
    std::string ed25519, rsa, ecdsa, encrypted, pemRsa, pemEcdsa, certKey, unauthorized;
    std::string passphrase;                   // of `encrypted`
    std::string certificate;                  // "-cert.pub" line for `certKey`, signed by the fixture's CA
    QString ed25519Path, rsaPath, ecdsaPath;  // files, for ssh and ssh-add
    std::string ed25519Public;                // public line of `ed25519`
};

struct SshdOptions {
    // Extra lines appended to sshd_config.
    QStringList extraConfig;
};

class SshdServer {
  public:
    // The sessions run as this dedicated user (created once, empty profile).
    static QString userName() { return QStringLiteral("halvotest"); }
    static std::string password() { return "halvo-test-password"; }

    explicit SshdServer(SshdOptions options = {});
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    // Password, public-key and keyboard-interactive sign-in, agent forwarding allowed.
    int port() const { return _ports[0]; }
    // Keyboard-interactive instead of password sign-in, agent forwarding refused.
    int kbdIntPort() const { return _ports[1]; }

    const SshdTestKeys& keys() const { return *_keys; }
    // "SHA256:..." of the server's host key of that type, as `ssh-keygen -lf` prints it.
    QString hostKeyFingerprint(const QString& type = QStringLiteral("ed25519")) const;
    // Everything sshd logged so far (LogLevel DEBUG1).
    QString log() const;
    // Sends a signal to every per-connection process of this server (SIGSTOP, SIGCONT, SIGKILL).
    void signalSessions(int signal) const;
    // Options for the system ssh client against this server (batch mode, no user config).
    QStringList sshClientArgs(const QString& identityPath, int port) const;

  private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<SshdTestKeys> _keys;
    std::vector<int> _ports;
    qint64 _pid = 0;
};

class SshAgentProcess {
  public:
    SshAgentProcess();
    // An agent whose confirmations (keys added with `confirm`) are asked of a program that
    // always declines; `declined()` counts how often it was asked.
    struct Declining {};
    explicit SshAgentProcess(Declining);
    ~SshAgentProcess();
    QString socketPath() const { return _socket; }
    void add(const QString& keyPath, bool confirm = false);
    int declined() const;
    // Points SSH_AUTH_SOCK at this agent (or unsets it with an empty path) for the program.
    static void setEnvironment(const QString& socketPath);

  private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _socket;
    qint64 _pid = 0;
};

// A SOCKS5 proxy with a user name and password.
class MicrosocksProcess {
  public:
    MicrosocksProcess();
    ~MicrosocksProcess();
    int port() const { return _port; }
    std::string username() const { return "socksuser"; }
    std::string password() const { return "sockspass"; }

  private:
    int _port = 0;
    qint64 _pid = 0;
};

// An HTTP CONNECT proxy with basic authentication.
class TinyproxyProcess {
  public:
    TinyproxyProcess();
    ~TinyproxyProcess();
    int port() const { return _port; }
    std::string username() const { return "httpuser"; }
    std::string password() const { return "httppass"; }

  private:
    std::unique_ptr<QTemporaryDir> _dir;
    int _port = 0;
    qint64 _pid = 0;
};

}  // namespace halvo::test
