// Output throughput of a local process through PtyChannel to its consumer, against
// the same output read from a pseudo-terminal by script(1), measured in the same run.
#include "core/channels/pty_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace halvo;

namespace {

// 200 × 1024 × 1024 = 209,715,200 bytes, which is exactly 200 one-MiB blocks.
constexpr qint64 kFileBytes = 200LL * 1024 * 1024;
QString g_file;
// g_fileBytes is set by makeFile. g_outputBytes holds only the last iteration's count.
qint64 g_fileBytes = 0, g_outputBytes = 0;
double g_ourRate = 0, g_referenceRate = 0;  // best of the iterations

// Each line has 127 printable characters cycling through the 94 from '!' and ends in a newline,
// making 128 bytes. The block grows to 1,048,576 / 128 = 8,192 lines, exactly one MiB. The last
// write is cut to the bytes still missing, so the file ends at kFileBytes exactly.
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
    g_fileBytes = f.size();
}

double megabytesPerSecond(qint64 bytes, double seconds) {
    return double(bytes) / (1024.0 * 1024.0) / seconds;
}

void BM_PtyChannelCat(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // The clock starts before the channel is created, so spawning cat counts against
        // PtyChannel. The terminal is 200 columns by 50 rows.
        auto channel = PtyChannel::start(QStringLiteral("cat"), 200, 50, {g_file});
        qint64 received = 0;
        bool ended = false;
        QObject::connect(channel.get(), &TerminalChannel::output,
                         [&received](const QByteArray& chunk) { received += chunk.size(); });
        QObject::connect(channel.get(), &TerminalChannel::ended,
                         [&ended](const ChannelEnd&) { ended = true; });
        channel->startOutput();
        while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        g_outputBytes = received;
        // Keeps the highest rate over the three iterations.
        g_ourRate = std::max(g_ourRate, megabytesPerSecond(received, seconds));
    }
}

void BM_ScriptReference(benchmark::State& state) {
    for (auto _ : state) {
        QProcess script;
        script.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        // The -c option runs cat inside the pseudo-terminal. The typescript goes to /dev/null and
        // stdout is discarded, so only script's reading of the terminal is timed.
        script.start(QStringLiteral("script"),
                     {QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("cat '%1'").arg(g_file),
                      QStringLiteral("/dev/null")});
        script.waitForFinished(-1);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // script(1) reads what cat wrote through the terminal, newlines expanded to CR LF:
        // one CR per 128-byte line.
        g_referenceRate =
            std::max(g_referenceRate, megabytesPerSecond(g_fileBytes + g_fileBytes / 128, seconds));
    }
}

}  // namespace

// Both use manual time and three iterations each. Google Benchmark runs them in registration
// order, so the reference runs first.
BENCHMARK(BM_ScriptReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyChannelCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_file = dir.filePath(QStringLiteral("output.txt"));
    // The file must exist before the benchmarks run, since both read g_file and the script rate
    // uses g_fileBytes.
    makeFile(g_file);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A ratio above 1 means PtyChannel delivered faster than script(1).
    std::printf(
        "%lld bytes through the terminal; PtyChannel %.0f MB/s, script(1) %.0f MB/s, ratio %.2f (best of "
        "3)\n",
        static_cast<long long>(g_outputBytes), g_ourRate, g_referenceRate, g_ourRate / g_referenceRate);
    return 0;
}
