// Our SFTP client against OpenSSH's `sftp -b`, the same private sshd on loopback: upload
// and download of a 200 MiB file, best of three. Each run starts from nothing on both sides:
// connect, public-key sign-in, start SFTP, transfer, close.
#include "bench_support.h"

#include "core/ssh/sftp_client.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace halvo;
using namespace halvo::bench;
using namespace halvo::test;

namespace {

constexpr qint64 kFileBytes = 200LL * 1024 * 1024;
constexpr int kRuns = 3;
SshdServer* g_sshd = nullptr;
QString g_source;     // read by both directions: uploaded from here, downloaded from here
QString g_remoteDir;  // uploads land here, written by the session user
QString g_copy;       // downloads land here
enum Rate { oursUp, sftpUp, matchedUp, oursDown, sftpDown, matchedDown, rates };
double g_best[rates] = {};  // MB/s

void record(benchmark::State& state, Rate which, double s, qint64 bytes) {
    state.SetIterationTime(s);
    if (bytes != kFileBytes) std::fprintf(stderr, "transferred %lld bytes\n", static_cast<long long>(bytes));
    g_best[which] = std::max(g_best[which], mebibytesPerSecond(bytes, s));
}

void runOurs(benchmark::State& state, bool upload) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto connect = SshService::connect(signInRequest(*g_sshd));
        auto connection = awaitTask(std::move(connect));
        auto open = connection->sftp();
        SftpClient* sftp = awaitTask(std::move(open));
        auto transfer =
            upload ? sftp->upload(g_source, g_remoteDir + "/ours") : sftp->download(g_source, g_copy);
        const std::uint64_t bytes = awaitTask(std::move(transfer));
        connection->close();
        record(state, upload ? oursUp : oursDown, seconds(clock), static_cast<qint64>(bytes));
    }
}

void runSftp(benchmark::State& state, bool upload, const QStringList& options, Rate which) {
    const QString target = upload ? g_remoteDir + "/sftp" : g_copy;
    QTemporaryDir dir;
    const QString batch = dir.filePath("batch");
    QFile f(batch);
    f.open(QIODevice::WriteOnly);
    f.write(((upload ? "put " : "get ") + g_source + " " + target + "\n").toUtf8());
    f.close();
    // The fixture's ssh options end in "-l user host"; sftp spells the port -P and takes user@host.
    QStringList args = options + g_sshd->sshClientArgs(g_sshd->keys().ed25519Path, g_sshd->port());
    args[args.indexOf("-p")] = QStringLiteral("-P");
    const QString host = args.takeLast(), user = args.takeLast();
    args.removeLast();
    args << "-b" << batch << user + "@" + host;
    for (auto _ : state) {
        QFile::remove(target);
        QProcess sftp;
        sftp.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        sftp.start(QStringLiteral("sftp"), args);
        sftp.waitForFinished(-1);
        const double s = seconds(clock);
        if (sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
            std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
        record(state, which, s, QFileInfo(target).size());
    }
}

void BM_OursUpload(benchmark::State& state) {
    runOurs(state, true);
}
void BM_SftpUpload(benchmark::State& state) {
    runSftp(state, true, {}, sftpUp);
}
void BM_SftpMatchedUpload(benchmark::State& state) {
    runSftp(state, true, kOurAlgorithms, matchedUp);
}
void BM_OursDownload(benchmark::State& state) {
    runOurs(state, false);
}
void BM_SftpDownload(benchmark::State& state) {
    runSftp(state, false, {}, sftpDown);
}
void BM_SftpMatchedDownload(benchmark::State& state) {
    runSftp(state, false, kOurAlgorithms, matchedDown);
}

}  // namespace

BENCHMARK(BM_SftpUpload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpMatchedUpload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursUpload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpDownload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpMatchedDownload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDownload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshdServer sshd;
    g_sshd = &sshd;
    QTemporaryDir remote;
    QFile::setPermissions(remote.path(), QFile::Permissions(0x7777));
    g_remoteDir = remote.path();
    g_source = temporaryFile("halvo-sftp-bench");
    g_copy = temporaryFile("halvo-sftp-bench-copy");
    makeFile(g_source, kFileBytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(g_source);
    QFile::remove(g_copy);
    for (const auto& [name, ours, sftp, matched] :
         {std::tuple{"upload", g_best[oursUp], g_best[sftpUp], g_best[matchedUp]},
          std::tuple{"download", g_best[oursDown], g_best[sftpDown], g_best[matchedDown]}}) {
        std::printf(
            "%s of %lld bytes, best of %d: ours %.0f MB/s, sftp -b %.0f MB/s (ratio %.2f, target >= 0.80), "
            "sftp -b with our algorithms %.0f MB/s (ratio %.2f)\n",
            name, static_cast<long long>(kFileBytes), kRuns, ours, sftp, ours / sftp, matched,
            ours / matched);
    }
    return 0;
}
