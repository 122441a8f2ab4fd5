// Listing a remote folder of 10,000 files into a file pane against `sftp -b` running
// `ls -l` on the same folder, the same private sshd, best of three. The pane's time runs
// from asking for the folder to its rows being in place; both keep one connection open,
// so only the listing is timed.
#include "bench_support.h"

#include "core/files/sftp_file_source.h"
#include "core/ssh/sftp_client.h"
#include "features/files/file_list_view.h"
#include "features/files/file_pane.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace halvo;
using namespace halvo::bench;
using namespace halvo::test;

namespace {

constexpr int kFiles = 10000;
constexpr int kRuns = 3;

SshdServer* g_sshd = nullptr;
QString g_folder;
double g_pane = 1e9, g_sftp = 1e9;  // best seconds

void BM_PaneListing(benchmark::State& state) {
    auto connect = SshService::connect(signInRequest(*g_sshd));
    auto connection = awaitTask(std::move(connect));
    auto open = connection->sftp();
    SftpClient* sftp = awaitTask(std::move(open));
    QWidget window;
    window.resize(1200, 800);
    auto* pane = new FilePane(std::make_shared<SftpFileSource>(sftp, QStringLiteral("bench")), {}, &window);
    pane->setGeometry(0, 0, 600, 800);
    window.show();
    while (pane->state().loading) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        pane->load(g_folder);
        while (pane->state().loading || pane->state().currentFolder != g_folder)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();  // the rows' first paint
        const double s = seconds(clock);
        state.SetIterationTime(s);
        g_pane = std::min(g_pane, s);
        if (pane->listView()->model()->rowCount() != kFiles + 1) std::fprintf(stderr, "wrong row count\n");
        pane->load(QStringLiteral("/"));
        while (pane->state().loading) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    connection->close();
}

// Seconds of one `sftp -b` run of `command`, sign-in included.
double runSftp(const QString& command) {
    QTemporaryDir dir;
    const QString batch = dir.filePath("batch");
    QFile f(batch);
    f.open(QIODevice::WriteOnly);
    f.write((command + "\n").toUtf8());
    f.close();
    QStringList args = g_sshd->sshClientArgs(g_sshd->keys().ed25519Path, g_sshd->port());
    args[args.indexOf("-p")] = QStringLiteral("-P");
    const QString host = args.takeLast(), user = args.takeLast();
    args.removeLast();
    args << "-b" << batch << user + "@" + host;
    QProcess sftp;
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    sftp.start(QStringLiteral("sftp"), args);
    sftp.waitForFinished(-1);
    return seconds(clock);
}

// The listing alone: a run of `ls -l` less a run of `pwd` (sign-in and start-up).
void BM_SftpListing(benchmark::State& state) {
    for (auto _ : state) {
        const double listing = runSftp("ls -l " + g_folder);
        const double baseline = runSftp(QStringLiteral("pwd"));
        const double s = std::max(listing - baseline, 1e-6);
        state.SetIterationTime(s);
        g_sftp = std::min(g_sftp, s);
    }
}

}  // namespace

BENCHMARK(BM_PaneListing)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpListing)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SshdServer sshd;
    g_sshd = &sshd;
    QTemporaryDir remote;
    QFile::setPermissions(remote.path(), QFile::Permissions(0x7755));
    g_folder = remote.path();
    for (int i = 0; i < kFiles; ++i) {
        QFile file(remote.filePath(QStringLiteral("file-%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "listing %d files, best of %d: pane %.0f ms, sftp -b ls -l %.0f ms (sign-in taken off), ratio %.2f\n",
        kFiles, kRuns, g_pane * 1000, g_sftp * 1000, g_sftp / g_pane);
    return 0;
}
