// Our SSH client against OpenSSH's ssh(1), one run, the same private sshd on loopback:
// connect + public-key sign-in + `true`, and 200 MB of `cat` output into our channel's
// consumer against `ssh host cat FILE > /dev/null`.
#include "core/ssh/ssh_service.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

using namespace halvo;
using namespace halvo::test;

namespace {

constexpr qint64 kFileBytes = 200LL * 1024 * 1024;
constexpr int kConnects = 20, kCats = 3;
SshdServer* g_sshd = nullptr;
QString g_file;
std::vector<double> g_ourConnect, g_sshConnect, g_matchedConnect;  // seconds
double g_ourRate = 0, g_sshRate = 0, g_matchedRate = 0;            // best MB/s
// What our client negotiates with this sshd, for a second ssh(1) run on equal terms
// (by default ssh picks sntrup761x25519 and chacha20-poly1305, which we do not offer).
const QStringList kMatched = {"-o", "KexAlgorithms=curve25519-sha256",   "-o", "Ciphers=aes128-ctr",
                              "-o", "MACs=hmac-sha2-256-etm@openssh.com"};
qint64 g_received = 0;

void makeFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray line;
    for (int i = 0; i < 127; ++i) line.append(char('!' + i % 94));
    line.append('\n');
    QByteArray block;
    while (block.size() < 1 << 20) block.append(line);
    while (f.size() < kFileBytes)
        f.write(block.left(int(std::min<qint64>(block.size(), kFileBytes - f.size()))));
    f.close();
    // The sessions run as the fixture's own user.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
}

SshConnectRequest request() {
    SshConnectRequest r;
    r.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    r.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    r.credentials.username = SshdServer::userName().toStdString();
    r.credentials.privateKey = g_sshd->keys().ed25519;
    r.host = g_sshd->host();
    r.port = g_sshd->port();
    r.options.keepAliveSeconds = 0;
    return r;
}

// Waits on the event loop the way the application does. runTask's timed processEvents
// never sleeps, and its polling would be counted against us.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> out;
    auto runner = detail::capture<T>(std::move(task), out, error, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

double seconds(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ssh(1) with the fixture's options; its standard output goes to /dev/null.
double runSsh(const QString& command, const QStringList& options = {}) {
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QStringList args = options + g_sshd->sshClientArgs(g_sshd->keys().ed25519Path, g_sshd->port());
    args << command;
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("ssh"), args);
    ssh.waitForFinished(-1);
    const double s = seconds(clock);
    if (ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) std::fprintf(stderr, "ssh failed\n");
    return s;
}

void BM_SshMatchedConnectTrue(benchmark::State& state) {
    for (auto _ : state) {
        const double s = runSsh(QStringLiteral("true"), kMatched);
        state.SetIterationTime(s);
        g_matchedConnect.push_back(s);
    }
}

void BM_SshMatchedCat(benchmark::State& state) {
    for (auto _ : state) {
        const double s = runSsh("cat " + g_file, kMatched);
        state.SetIterationTime(s);
        g_matchedRate = std::max(g_matchedRate, double(kFileBytes) / (1024.0 * 1024.0) / s);
    }
}

void BM_OursConnectTrue(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto connect = SshService::connect(request());
        auto connection = awaitTask(std::move(connect));
        auto run = connection->run("true");
        const SshCommandResult result = awaitTask(std::move(run));
        connection->close();
        const double s = seconds(clock);
        state.SetIterationTime(s);
        g_ourConnect.push_back(s);
        if (result.exitStatus != 0) std::fprintf(stderr, "true failed\n");
    }
}

void BM_SshConnectTrue(benchmark::State& state) {
    for (auto _ : state) {
        const double s = runSsh(QStringLiteral("true"));
        state.SetIterationTime(s);
        g_sshConnect.push_back(s);
    }
}

void BM_OursCat(benchmark::State& state) {
    auto connect = SshService::connect(request());
    auto connection = awaitTask(std::move(connect));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto open = connection->exec("cat " + g_file.toStdString());
        auto channel = awaitTask(std::move(open));
        qint64 received = 0;
        QObject::connect(channel.get(), &SshChannel::output,
                         [&received](const QByteArray& bytes, bool) { received += bytes.size(); });
        auto finished = channel->finished();
        awaitTask(std::move(finished));
        const double s = seconds(clock);
        state.SetIterationTime(s);
        g_received = received;
        g_ourRate = std::max(g_ourRate, double(received) / (1024.0 * 1024.0) / s);
    }
}

void BM_SshCat(benchmark::State& state) {
    for (auto _ : state) {
        const double s = runSsh("cat " + g_file);
        state.SetIterationTime(s);
        g_sshRate = std::max(g_sshRate, double(kFileBytes) / (1024.0 * 1024.0) / s);
    }
}

}  // namespace

BENCHMARK(BM_SshConnectTrue)->UseManualTime()->Iterations(kConnects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SshMatchedConnectTrue)->UseManualTime()->Iterations(kConnects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursConnectTrue)->UseManualTime()->Iterations(kConnects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SshCat)->UseManualTime()->Iterations(kCats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SshMatchedCat)->UseManualTime()->Iterations(kCats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCat)->UseManualTime()->Iterations(kCats)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshdServer sshd;
    g_sshd = &sshd;
    char path[] = "/tmp/halvo-ssh-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    ::close(fd);
    g_file = QString::fromLocal8Bit(path);
    makeFile(g_file);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(g_file);
    const double ours = median(g_ourConnect), theirs = median(g_sshConnect),
                 matched = median(g_matchedConnect);
    std::printf(
        "connect + sign-in + true, median of %d: ours %.1f ms, ssh %.1f ms (ratio %.2f, target <= 1.20), "
        "ssh with our algorithms %.1f ms (ratio %.2f)\n",
        kConnects, ours * 1e3, theirs * 1e3, ours / theirs, matched * 1e3, ours / matched);
    std::printf(
        "cat of %lld bytes (received %lld), best of %d: ours %.0f MB/s, ssh %.0f MB/s (ratio %.2f, target >= "
        "0.80), ssh with our algorithms %.0f MB/s (ratio %.2f)\n",
        static_cast<long long>(kFileBytes), static_cast<long long>(g_received), kCats, g_ourRate, g_sshRate,
        g_ourRate / g_sshRate, g_matchedRate, g_ourRate / g_matchedRate);
    return 0;
}
