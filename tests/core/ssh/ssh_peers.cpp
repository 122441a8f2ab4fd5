#include "ssh_peers.h"

#include <QFile>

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

namespace {
// Between the client and the real sftp-server.
constexpr const char* kAwkwardShim = R"(use strict; use warnings; use IO::Select; use IPC::Open2;
my $pid = open2(my $fromServer, my $toServer, '/usr/lib/openssh/sftp-server');
my ($up, $down, @held) = ('', '');
sub put { my ($fh, $data) = @_; while (length $data) { my $n = syswrite $fh, $data; die unless defined $n; substr($data, 0, $n) = ''; } }
sub packets { my ($buf) = @_; my @out; while (length $$buf >= 4) { my $n = unpack 'N', $$buf; last if length $$buf < 4 + $n; push @out, substr $$buf, 0, 4 + $n, ''; } return @out; }
sub release { put(\*STDOUT, join '', reverse @held); @held = (); }
my $select = IO::Select->new(\*STDIN, $fromServer);
while (1) {
    my @ready = $select->can_read(@held ? 0.02 : undef);
    release() unless @ready;
    for my $fh (@ready) {
        sysread($fh, my $bytes, 1 << 16) or exit 0;
        if ($fh == $fromServer) {
            $down .= $bytes;
            for my $p (packets(\$down)) {
                my $type = ord substr $p, 4, 1;
                if ($type == 101 || $type == 103) { push @held, $p; release() if @held == 8; }
                else { put(\*STDOUT, $p); }
            }
        } else {
            $up .= $bytes;
            for my $p (packets(\$up)) {
                substr($p, -4) = pack 'N', 16384 if ord(substr $p, 4, 1) == 5 && unpack('N', substr $p, -4) > 16384;
                put($toServer, $p);
            }
        }
    }
}
)";
}  // namespace

SshdServer& awkwardSftpServer() {
    SshPeers& p = peers();
    if (!p.awkwardSftp) {
        p.awkwardSftpDir = std::make_unique<QTemporaryDir>();
        const QString dir = p.awkwardSftpDir->path();
        const QString script = dir + "/awkward-sftp.pl";
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the SFTP shim");
        f.write(kAwkwardShim);
        f.close();
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup;
        f.setPermissions(readable);
        QFile::setPermissions(dir, readable | QFile::ExeOwner | QFile::ExeOther | QFile::ExeGroup);
        // ulimit -f counts 512-byte blocks; an ignored SIGXFSZ makes writes past it fail instead.
        SshdOptions options;
        options.extraConfig << QStringLiteral(
                                   "ForceCommand trap '' XFSZ; ulimit -f %1; exec /usr/bin/perl %2")
                                   .arg(kAwkwardFileLimit / 512)
                                   .arg(script);
        p.awkwardSftp = std::make_unique<SshdServer>(options);
    }
    return *p.awkwardSftp;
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
