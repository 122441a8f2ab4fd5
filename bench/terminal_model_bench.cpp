// Throughput of the terminal model on 100 MB of each kind of output, next to
// libvterm's own parser and state layer (no screen) and its screen layer on the
// same bytes; and the resident size of a full scrollback.
#include "terminal/terminal_model.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <unistd.h>
#include <fstream>
#include <random>
#include <string>

using namespace halvo;

namespace {

constexpr size_t kBlock = 4 << 20;    // one generated block, written 25 times
constexpr size_t kTotal = 100 << 20;  // per iteration
constexpr size_t kChunk = 64 << 10;   // what a channel hands over at a time

std::string plainText() {
    std::mt19937 random(1);
    std::string s;
    while (s.size() < kBlock) {
        const int n = std::uniform_int_distribution<int>(20, 140)(random);
        for (int i = 0; i < n; ++i) s.push_back(char(std::uniform_int_distribution<int>(32, 126)(random)));
        s += "\r\n";
    }
    return s;
}

std::string seqText() {
    std::string s;
    for (long i = 1; s.size() < kBlock; ++i) s += std::to_string(i) + "\r\n";
    return s;
}

std::string colourText() {
    std::mt19937 random(2);
    std::string s;
    int column = 0;
    while (s.size() < kBlock) {
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0:
                s += "\x1b[38;5;" + std::to_string(random() % 256) + "m";
                break;
            case 1:
                s += "\x1b[1;3" + std::to_string(random() % 8) + "m";
                break;
            case 2:
                s += "\x1b[38;2;" + std::to_string(random() % 256) + ";" + std::to_string(random() % 256) +
                     ";" + std::to_string(random() % 256) + "m";
                break;
            default:
                s += "\x1b[0m";
                break;
        }
        const int n = std::uniform_int_distribution<int>(2, 6)(random);
        for (int i = 0; i < n; ++i) s.push_back(char(std::uniform_int_distribution<int>(33, 126)(random)));
        column += n;
        if (column > 70) {
            s += "\r\n";
            column = 0;
        }
    }
    return s;
}

// Words each with an SGR change before it, as ls --color, compilers and log viewers
// write: bold, faint, underline, the eight colours and 256-colour numbers.
std::string wordColourText() {
    std::mt19937 random(3);
    std::string s;
    int column = 0;
    while (s.size() < kBlock) {
        switch (random() % 6) {
            case 0:
                s += "\x1b[1m";
                break;
            case 1:
                s += "\x1b[2m";
                break;
            case 2:
                s += "\x1b[4m";
                break;
            case 3:
                s += "\x1b[3" + std::to_string(random() % 8) + "m";
                break;
            case 4:
                s += "\x1b[38;5;" + std::to_string(random() % 256) + "m";
                break;
            default:
                s += "\x1b[0m";
                break;
        }
        const int n = std::uniform_int_distribution<int>(2, 9)(random);
        for (int i = 0; i < n; ++i) s.push_back(char('a' + random() % 26));
        column += n + 1;
        if (column > 72) {
            s += "\r\n";
            column = 0;
        } else {
            s.push_back(' ');
        }
    }
    return s;
}

const std::string& stream(int kind) {
    static const std::string streams[] = {plainText(), seqText(), colourText(), wordColourText()};
    return streams[kind];
}

template <typename Write>
void feed(benchmark::State& state, Write&& write) {
    const std::string& s = stream(int(state.range(0)));
    for (auto _ : state) {
        for (size_t done = 0; done < kTotal; done += s.size())
            for (size_t at = 0; at < s.size(); at += kChunk)
                write(s.data() + at, std::min(kChunk, s.size() - at));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void Model(benchmark::State& state) {
    TerminalModel m(int(state.range(1)), int(state.range(2)));
    feed(state, [&](const char* p, size_t n) { m.write({p, n}); });
}

// libvterm's parser and state layer with no callbacks: the floor for any model on it.
void LibvtermState(benchmark::State& state) {
    VTerm* vt = vterm_new(int(state.range(2)), int(state.range(1)));
    vterm_set_utf8(vt, 1);
    vterm_state_reset(vterm_obtain_state(vt), 1);
    feed(state, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
    vterm_free(vt);
}

void LibvtermScreen(benchmark::State& state) {
    VTerm* vt = vterm_new(int(state.range(2)), int(state.range(1)));
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    feed(state, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
    vterm_free(vt);
}

// An escape sequence that never ends, 16 MB of it in channel-sized writes, beside the model's
// rate on plain text (Model above): dropped as it goes, it costs about as much.
void EndlessSequence(benchmark::State& state) {
    const char* starts[] = {"\x1b[1", "\x1b", "\x1b#"};
    const std::string piece(kChunk, '$');
    for (auto _ : state) {
        TerminalModel m(80, 24);
        m.write(starts[state.range(0)]);
        for (int i = 0; i < 256; ++i) m.write(piece);
        m.write("mx");
        benchmark::DoNotOptimize(m.lineText(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * int64_t(kChunk));
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void FullScrollbackMemory(benchmark::State& state) {
    for (auto _ : state) {
        const long before = residentKiB();
        auto m = std::make_unique<TerminalModel>(200, 50);
        std::string line;
        for (int i = 0; i < 200; ++i) line.push_back(char('!' + i % 90));
        line += "\r\n";
        std::string block;
        for (int i = 0; i < 100; ++i) block += "\x1b[3" + std::to_string(i % 8) + "m" + line;
        for (int i = 0; i < 110; ++i) m->write(block);
        state.counters["lines"] = m->lineCount();
        state.counters["resident_MiB"] = double(residentKiB() - before) / 1024.0;
        benchmark::DoNotOptimize(m);
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"stream", "cols", "rows"});
    for (int kind : {0, 1, 2, 3})
        for (auto [c, r] : {std::pair{80, 24}, std::pair{200, 50}}) b->Args({kind, c, r});
    b->Unit(benchmark::kMillisecond)->Iterations(2);
}

}  // namespace

// Memory first: memory freed by the other cases would be reused and not counted.
BENCHMARK(FullScrollbackMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Model)->Apply(sizes);
BENCHMARK(LibvtermState)->Apply(sizes);
BENCHMARK(LibvtermScreen)->Apply(sizes)->Iterations(1);
BENCHMARK(EndlessSequence)->ArgName("start")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
