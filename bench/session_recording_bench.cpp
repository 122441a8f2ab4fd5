// The cost of recording: `cat` of a large file through a local shell session into its
// terminal model, with recording on against recording off, in the same run (alternating,
// the median of each compared). And the speed of history suggestions over 200 hosts of
// 300 commands.
//
//   cmake --build build --target session_recording_bench && build/bench/session_recording_bench
//
// Add `--benchmark_filter=Cat` for the recording alone; prefix `taskset -c 0,1` for a
// two-core machine. The last lines give the speed ratio and this process's processor time
// per 100 MB, the recording writer's share included (the shell and cat are not counted).
#include "core/vault/vault_providers.h"
#include "features/sessions/command_history.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"
#include "terminal/terminal_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace halvo;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

constexpr qint64 kFileBytes = 100LL * 1024 * 1024;
QString g_file;
ProviderContainer* g_container = nullptr;
std::vector<double> g_seconds[2];  // each run: recording off, on
std::vector<double> g_cpu[2];      // this process's processor time in each run (the shell's is apart)
std::vector<double> g_closing;     // closing a recorded session: the recording's last frames
std::vector<double> g_writer;      // the recording writer's share of it

// Processor time of this process's threads of that name, from /proc.
double threadSeconds(const QByteArray& name) {
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
        QFile stat(tasks.filePath(task + "/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) seconds += double(fields[11].toLongLong() + fields[12].toLongLong()) / 100.0;
    }
    return seconds;
}

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
}

// Looks at the screen only, and only after the model changed, so that watching costs little.
bool shows(const TerminalModel& model, const std::string& text, uint64_t& seen) {
    if (model.changeCount() == seen) return false;
    seen = model.changeCount();
    for (int r = 0; r < model.rows(); ++r)
        if (model.lineText(model.scrollbackCount() + r).find(text) != std::string::npos) return true;
    return false;
}

void BM_CatThroughLocalShell(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    auto& prefs = g_container->read(terminalPrefsProvider);
    runTask(
        prefs.update([record](const TerminalPrefs& p) { return p.copyWith({.recordSessions = record}); }));
    SessionManager& manager = g_container->read(sessionManagerProvider);
    int round = 0;
    for (auto _ : state) {
        const std::string id = manager.openLocal();
        waitUntil([&] { return manager.byId(id)->phase == SessionPhase::connected; });
        const auto model = manager.byId(id)->terminal;
        model->resize(200, 50);
        const std::string mark = "done-" + std::to_string(++round) + "-";
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = processorSeconds();
        const double writerBefore = threadSeconds("recording");
        manager.input(id, "cat " + g_file.toStdString() + "; echo " + mark + "$((1+1))\r");
        uint64_t seen = 0;
        waitUntil([&] { return shows(*model, mark + "2", seen); }, std::chrono::minutes(5));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        g_seconds[record].push_back(seconds);
        g_cpu[record].push_back(processorSeconds() - cpuBefore);
        if (record) g_writer.push_back(threadSeconds("recording") - writerBefore);
        QElapsedTimer closing;
        closing.start();
        runTask(manager.close(id));
        if (record) g_closing.push_back(double(closing.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_CatThroughLocalShell)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Suggest(benchmark::State& state) {
    CommandHistory& history = g_container->read(commandHistoryProvider);
    if (history.state().size() < 200) {
        for (int h = 0; h < 200; ++h)
            for (int c = 0; c < 300; ++c)
                runTask(history.add("host-" + std::to_string(h),
                                    "cmd " + std::to_string(h) + " " + std::to_string(c) + " --flag"));
    }
    // "zz" matches nothing: every command of every host is looked at.
    const std::string typed = state.range(0) ? "zz" : "cm";
    for (auto _ : state) benchmark::DoNotOptimize(history.suggest("host-100", typed));
}
BENCHMARK(BM_Suggest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SHELL", "/bin/sh");
    QApplication app(argc, argv);
    test::KeyringSession keyring;
    keyring.start();
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress().toUtf8());
    test::FakeAccountServer server;
    server.start();
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    vaultProviderOptions().secureService =
        QStringLiteral("HalvoBench-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    g_container = new ProviderContainer();
    VaultRepository& repo = g_container->read(vaultProvider);
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(server.url()));
    runTask(repo.registerAccount("bench@example.com", "correct horse battery staple", std::nullopt));
    g_file = folder.filePath("big.txt");
    makeFile(g_file);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_seconds[0].empty() && !g_seconds[1].empty()) {
        const double off = median(g_seconds[0]), on = median(g_seconds[1]);
        const double bestOff = *std::min_element(g_seconds[0].begin(), g_seconds[0].end());
        const double bestOn = *std::min_element(g_seconds[1].begin(), g_seconds[1].end());
        std::printf(
            "recording on / off speed: %.3f median (%.0f ms on, %.0f ms off), %.3f best (%.0f ms on, "
            "%.0f ms off), %zu runs each\n",
            off / on, on * 1000, off * 1000, bestOff / bestOn, bestOn * 1000, bestOff * 1000,
            g_seconds[1].size());
        std::printf(
            "processor time of this process per run: %.0f ms on (the recording writer %.0f ms), %.0f ms "
            "off (medians); closing a recorded session: %.0f ms\n",
            median(g_cpu[1]) * 1000, median(g_writer) * 1000, median(g_cpu[0]) * 1000,
            median(g_closing) * 1000);
    }
    g_container->read(sessionManagerProvider).closeAll();
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    return 0;
}
