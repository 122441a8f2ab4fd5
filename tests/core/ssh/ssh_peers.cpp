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

std::string pkcs8Key(const QStringList& options) {
    const QStringList arguments =
        QStringList{"pkcs8", "-topk8", "-passout", QStringLiteral("pass:") + kPkcs8Passphrase} + options;
    return runProgram("openssl", arguments, QByteArray::fromStdString(peers().sshd->keys().pemRsa))
        .toStdString();
}

namespace {
// What every shim starts with: the real sftp-server behind it, writing whole, and cutting
// a stream into packets.
constexpr const char* kShimPrelude = R"(use strict; use warnings; use IO::Select; use IPC::Open2;
my $pid = open2(my $fromServer, my $toServer, '/usr/lib/openssh/sftp-server');
sub put { my ($fh, $data) = @_; while (length $data) { my $n = syswrite $fh, $data; die unless defined $n; substr($data, 0, $n) = ''; } }
sub packets { my ($buf) = @_; my @out; while (length $$buf >= 4) { my $n = unpack 'N', $$buf; last if length $$buf < 4 + $n; push @out, substr $$buf, 0, 4 + $n, ''; } return @out; }
)";

// Between the client and the real sftp-server.
constexpr const char* kAwkwardShim = R"(my ($up, $down, @held) = ('', '');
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
// Between the client and the real sftp-server. After an open of a path ending in "stray",
// every data reply is preceded by one of 200,000 bytes under an id the client never used;
// after an open of a path ending in "twice", every data reply is sent twice.
constexpr const char* kStrayShim = R"(my ($up, $down, $mode, $stray) = ('', '', '', 0);
my $select = IO::Select->new(\*STDIN, $fromServer);
while (1) {
    for my $fh ($select->can_read) {
        sysread($fh, my $bytes, 1 << 16) or exit 0;
        if ($fh == $fromServer) {
            $down .= $bytes;
            for my $p (packets(\$down)) {
                my $data = ord(substr $p, 4, 1) == 103;
                if ($data && $mode eq 'stray') {
                    my $body = 'x' x 200000;
                    put(\*STDOUT, pack('NCNN', 9 + length $body, 103, 0x7fff0000 + $stray++, length $body) . $body);
                }
                put(\*STDOUT, $p);
                put(\*STDOUT, $p) if $data && $mode eq 'twice';
            }
        } else {
            $up .= $bytes;
            for my $p (packets(\$up)) {
                if (ord(substr $p, 4, 1) == 3) {
                    my $path = substr $p, 13, unpack('N', substr $p, 9, 4);
                    $mode = $path =~ /stray$/ ? 'stray' : $path =~ /twice$/ ? 'twice' : '';
                }
                put($toServer, $p);
            }
        }
    }
}
)";

// An sshd whose SFTP channels run `shim` (Perl) under `prefix` (shell), started once into `slot`.
SshdServer& shimmedSftpServer(std::unique_ptr<ShimmedSftp>& slot, const char* shim, const QString& prefix) {
    if (!slot) {
        slot = std::make_unique<ShimmedSftp>();
        const QString dir = slot->dir.path();
        const QString script = dir + "/sftp-shim.pl";
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the SFTP shim");
        f.write(QByteArray(kShimPrelude) + shim);
        f.close();
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup;
        f.setPermissions(readable);
        QFile::setPermissions(dir, readable | QFile::ExeOwner | QFile::ExeOther | QFile::ExeGroup);
        SshdOptions options;
        options.extraConfig << QStringLiteral("ForceCommand %1exec /usr/bin/perl %2").arg(prefix, script);
        slot->sshd = std::make_unique<SshdServer>(options);
    }
    return *slot->sshd;
}

}  // namespace

SshdServer& awkwardSftpServer() {
    // ulimit -f counts 512-byte blocks; an ignored SIGXFSZ makes writes past it fail instead.
    return shimmedSftpServer(peers().awkwardSftp, kAwkwardShim,
                             QStringLiteral("trap '' XFSZ; ulimit -f %1; ").arg(kAwkwardFileLimit / 512));
}

SshdServer& strayRepliesSftpServer() {
    return shimmedSftpServer(peers().straySftp, kStrayShim, QString());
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
