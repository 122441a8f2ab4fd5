// Reading 64 KiB ssh_config texts of hostile shapes: the two orders of the same wildcards and
// names should cost the same, and each shape should stay far below a second. Each shape's time
// is printed beside the plain shape of one Host line of names, read in the same run.
// Run: build/bench/ssh_config_bench
#include "core/ssh/ssh_config.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace halvo;

namespace {

std::string repeat(const std::string& unit, std::size_t size, const char* separator = " ") {
    std::string out;
    for (int i = 0; out.size() < size; ++i) out += unit + std::to_string(i) + separator;
    return out;
}

const std::string& shape(int index) {
    static const std::string shapes[] = {
        "Host " + repeat("n", 65536) + "\n  User u\n",
        "Host " + repeat("*w", 20000) + "\n  User u\nHost " + repeat("n", 40000),
        "Host " + repeat("n", 32000) + "\n Port 1\nHost " + repeat("*w", 32000),
        "Host " + repeat("n", 32000) + "\n Port 1\nHost " + repeat("*w", 32000) + "\n User u\n",
        repeat("Host *\n  User u\n  IdentityFile ~/k", 50000, "\n") + "Host " + repeat("n", 14000),
        "Host " + repeat("n", 16000) + "\n" + repeat("  IdentityFile ~/k", 48000, "\n"),
    };
    return shapes[index];
}

void readShape(benchmark::State& state) {
    const std::string& text = shape(int(state.range(0)));
    for (auto _ : state) {
        auto hosts = parseSshConfig(text, "/home/u", {}, {}, {});
        benchmark::DoNotOptimize(hosts);
    }
}

}  // namespace

BENCHMARK(readShape)
    ->ArgName("shape")
    ->Arg(0)  // one Host line of names: the reference
    ->Arg(1)  // wildcards with an entry, then names
    ->Arg(2)  // names, then wildcards without an entry
    ->Arg(3)  // names, then wildcards with an entry
    ->Arg(4)  // many blocks for everyone
    ->Arg(5)  // many identity files
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
