// Argon2id with the default parameters against Debian's argon2 program on the same input,
// and sealing/opening of a 1 KiB payload. Prints both medians and their ratio.
#include "core/crypto/argon2id.h"
#include "core/crypto/sealed_text.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace halvo;

// The argon2 command below wraps this password in single quotes for the shell, so it must contain
// no single quote; both benches then hash the same text.
const char kPassword[] = "correct horse battery staple";
const char kSalt[] = "0123456789abcdef";  // 16 bytes, as our salts are
// The argon2 command spells out its own -t, -k and -p values, so the comparison only holds while
// those match these defaults.
const KdfParams kDefaults;

// RUSAGE_SELF covers every thread of the process, so all four lanes' work is counted: 1.2 s user
// plus 0.3 s system gives 1.5.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Argon2idOurs(benchmark::State& state) {
    const SecretBytes password = SecretBytes::fromText(kPassword);
    const Bytes salt(kSalt, kSalt + 16);
    // Summed over one repetition's iterations, so their ratio averages out single runs.
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        SecretBytes key =
            argon2idRaw(password, salt, kDefaults.memoryKib, kDefaults.iterations, kDefaults.parallelism);
        benchmark::DoNotOptimize(key.data());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu += cpuSeconds() - cpu0;
    }
    // About 4 when the four lanes really run in parallel.
    state.counters["cpu_per_wall"] = cpu / wall;
}

// Each iteration also pays for starting a shell and the argon2 process, which our own call does
// not.
void BM_Argon2idCli(benchmark::State& state) {
    // printf '%s' sends the password without a trailing newline, and -r makes the program print
    // only the raw hash, as hex.
    const std::string command =
        std::string("printf '%s' '") + kPassword + "' | argon2 " + kSalt + " -id -t 3 -k 65536 -p 4 -l 32 -r";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("argon2 could not be started");
            return;
        }
        char out[128] = {};
        const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
        // A 32-byte hash prints as 64 hex characters, so fewer bytes, or a non-zero exit, means
        // the program did not run properly.
        if (pclose(pipe) != 0 || n < 64) {
            state.SkipWithError("argon2 failed (is the argon2 package installed?)");
            return;
        }
    }
}

void BM_SealOpen1KiB(benchmark::State& state) {
    SecretBytes key(32);
    const std::string payload(1024, 'x');
    for (auto _ : state) {
        std::string sealed = sealText(key, "item-id", payload);
        OpenedText opened = openSealedText(sealed, "item-id", key);
        benchmark::DoNotOptimize(opened.plaintext.data());
    }
    // Each item is one seal plus one open, so the reported rate counts round trips per second.
    state.SetItemsProcessed(state.iterations());
}

// Real time is used because the lanes run on several threads; the five repetitions produce the
// median aggregate that RatioReporter keeps.
BENCHMARK(BM_Argon2idOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_Argon2idCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_SealOpen1KiB);

// Keeps the medians of the two Argon2id runs to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.medians.find("BM_Argon2idOurs");
    const auto cli = reporter.medians.find("BM_Argon2idCli");
    // A benchmark that was filtered out leaves no median, and then no ratio is printed; 260 ms
    // against 250 ms would print 1.040.
    if (ours != reporter.medians.end() && cli != reporter.medians.end())
        std::printf("Argon2id median: ours %.1f ms, argon2 program %.1f ms, ratio %.3f (limit 1.1)\n",
                    ours->second, cli->second, ours->second / cli->second);
    benchmark::Shutdown();
    return 0;
}
