// Key generation per type: ours (through the public, threaded entry point) against
// `ssh-keygen -t TYPE [-b BITS] -N '' -f FILE` in the same run; prints medians and ratios.
#include "core/ssh/ssh_key_generator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The algorithm drives our generator; keygenType and bits become ssh-keygen arguments. A null bits
// omits -b.
struct Type {
    halvo::SshKeyAlgorithm algorithm;
    const char* name;
    const char* keygenType;
    const char* bits;
    int repetitions;
};

const Type kTypes[] = {
    {halvo::SshKeyAlgorithm::ed25519, "ed25519", "ed25519", nullptr, 25},
    {halvo::SshKeyAlgorithm::rsa3072, "rsa3072", "rsa", "3072", 15},
    {halvo::SshKeyAlgorithm::rsa4096, "rsa4096", "rsa", "4096", 15},
    {halvo::SshKeyAlgorithm::ecdsaP256, "ecdsaP256", "ecdsa", "256", 25},
    {halvo::SshKeyAlgorithm::ecdsaP384, "ecdsaP384", "ecdsa", "384", 25},
};

// The Type arrives by value as the extra argument of RegisterBenchmark. QCoro::waitFor blocks
// until the generation task completes, and DoNotOptimize keeps the result live.
void ours(benchmark::State& state, Type type) {
    for (auto _ : state) {
        auto key = QCoro::waitFor(halvo::generateSshKey(type.algorithm, QStringLiteral("bench"), QString()));
        benchmark::DoNotOptimize(key.privateKey.size());
    }
}

void sshKeygen(benchmark::State& state, Type type) {
    // A single directory for the whole benchmark, deleted when dir is destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("key"));
    QStringList args{"-q", "-t", type.keygenType, "-N", "", "-C", "bench", "-f", path};
    if (type.bits) args << "-b" << type.bits;
    for (auto _ : state) {
        // The previous iteration's key pair is deleted so each run writes into an empty path.
        QFile::remove(path);
        QFile::remove(path + ".pub");
        QProcess p;
        p.start(QStringLiteral("ssh-keygen"), args);
        // A run that fails or takes longer than 120 s marks the whole benchmark as skipped with an
        // error.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) state.SkipWithError("ssh-keygen failed");
    }
}

// Collects the medians so that the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only the "median" aggregate is kept, keyed by the registered name such as "ours/ed25519".
    // Every run is still passed on to the normal table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const Type& type : kTypes) {
        // One iteration per repetition makes each sample one key generation. ReportAggregatesOnly
        // hands the reporter only aggregates, which include the median.
        benchmark::RegisterBenchmark((std::string("ours/") + type.name).c_str(), ours, type)
            ->Iterations(1)
            ->Repetitions(type.repetitions)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("ssh-keygen/") + type.name).c_str(), sshKeygen, type)
            ->Iterations(1)
            ->Repetitions(type.repetitions)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-10s %12s %16s %8s\n", "type", "ours (ms)", "ssh-keygen (ms)", "ratio");
    for (const Type& type : kTypes) {
        // The map's operator[] yields 0 for a name with no median, for example one filtered out.
        // The a > 0 && b > 0 check drops that row. Example: 12 ms against 8 ms prints a ratio of
        // 1.50.
        const double a = reporter.medians[std::string("ours/") + type.name];
        const double b = reporter.medians[std::string("ssh-keygen/") + type.name];
        if (a > 0 && b > 0) std::printf("%-10s %12.2f %16.2f %8.2f\n", type.name, a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
