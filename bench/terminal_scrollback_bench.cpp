// The scrollback's memory and the engine's speed, with lines packed as they leave the
// screen beside the same engine keeping them as cells, in one run: bytes a line for
// 10,000 lines of 80 columns of plain text (seq -f '%080.0f') and of colour-every-word
// output, output throughput, and a find through the whole scrollback.
// Ends with the line `scrollback-bytes-per-line plain=N colour=M` (packed lines).
#include "terminal/terminal_model.h"
#include "terminal/terminal_search.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace halvo;

// Every allocation counted as the allocator holds it (usable size and its header).
namespace {
std::atomic<int64_t> liveBytes{0};
}

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    liveBytes += int64_t(malloc_usable_size(p) + sizeof(size_t));
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes -= int64_t(malloc_usable_size(p) + sizeof(size_t));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int kColumns = 80, kRows = 24, kHistory = 10000;

std::string seqLines(int count) {
    std::string s;
    char line[96];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "%080.0f\n", double(i));
        s += line;
    }
    return s;
}

// Words of three to eight letters, each in its own colour and bold or not, with a reset
// after it, to the width of the screen.
std::string colourLines(int count) {
    std::string s;
    unsigned seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < count; ++i) {
        int column = 0;
        while (true) {
            const int n = 3 + int(next() % 6);
            if (column + n + 1 > kColumns) break;
            s += "\x1b[" + std::string(next() % 2 ? "1;" : "") + "3" + std::to_string(1 + next() % 7) + "m";
            for (int k = 0; k < n; ++k) s.push_back(char('a' + next() % 26));
            s += "\x1b[0m ";
            column += n + 1;
        }
        s += "\r\n";
    }
    return s;
}

// A pty with output post-processing hands a newline over as CR LF.
std::string asFromPty(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 40);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
        out.push_back(s[i]);
    }
    return out;
}

void writeInChunks(TerminalModel& m, const std::string& s) {
    for (size_t at = 0; at < s.size(); at += 64 << 10) m.write(std::string_view(s).substr(at, 64 << 10));
}

double bytesPerLine(const std::string& output, bool packed) {
    const int64_t before = liveBytes;
    int64_t used = 0;
    {
        auto m = std::make_unique<TerminalModel>(kColumns, kRows, kHistory);
        m->setCompactHistory(packed);
        writeInChunks(*m, output);
        if (m->scrollbackCount() < kHistory - kRows) std::abort();
        used = liveBytes - before;
    }
    return double(used) / kHistory;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB/s through the model, 100 MB a round.
double throughputRound(const std::string& block, bool packed) {
    TerminalModel m(kColumns, kRows, kHistory);
    m.setCompactHistory(packed);
    const auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    while (total < (size_t(100) << 20)) {
        writeInChunks(m, block);
        total += block.size();
    }
    return double(total) / 1e6 / seconds(start);
}

// The best of five rounds each, the two kinds of store taking turns so that a busy
// machine slows both alike.
std::pair<double, double> throughput(const std::string& block) {
    double cells = 0, packed = 0;
    for (int round = 0; round < 5; ++round) {
        cells = std::max(cells, throughputRound(block, false));
        packed = std::max(packed, throughputRound(block, true));
    }
    return {cells, packed};
}

// A find through every line of a full scrollback as the find bar reads it: each line's
// characters with their columns, then the query looked for. Milliseconds, best of twenty.
double findMilliseconds(const std::string& output, const std::u32string& query, bool packed) {
    TerminalModel m(kColumns, kRows, kHistory);
    m.setCompactHistory(packed);
    writeInChunks(m, output);
    double best = 1e9;
    size_t found = 0;
    for (int round = 0; round < 20; ++round) {
        const auto start = std::chrono::steady_clock::now();
        found = 0;
        TerminalSearchLine line;
        for (int i = 0; i < m.lineCount(); ++i) {
            readSearchLine(m, i, line);
            for (size_t at = line.text.find(query); at != std::u32string::npos;
                 at = line.text.find(query, at + query.size()))
                ++found;
        }
        best = std::min(best, seconds(start) * 1000);
    }
    if (found == 0) std::abort();
    return best;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
    const std::string plain = asFromPty(seqLines(kHistory + kRows));
    const std::string colour = colourLines(kHistory + kRows);
    {
        // Resident first, before any memory was freed for reuse.
        const long before = residentKiB();
        std::vector<std::unique_ptr<TerminalModel>> panes;
        for (int i = 0; i < 4; ++i) {
            panes.push_back(std::make_unique<TerminalModel>(kColumns, kRows, kHistory));
            writeInChunks(*panes.back(), plain);
        }
        std::printf("resident, 4 panes of 10,000 plain lines packed: %.1f MiB\n",
                    double(residentKiB() - before) / 1024);
    }

    // Memory first, packed last: memory the other cases freed is not counted either way.
    const double plainCells = bytesPerLine(plain, false), plainPacked = bytesPerLine(plain, true);
    const double colourCells = bytesPerLine(colour, false), colourPacked = bytesPerLine(colour, true);

    std::printf("%-34s %14s %14s\n", "", "cells (before)", "packed (now)");
    std::printf("%-34s %14.0f %14.0f\n", "plain, bytes a line", plainCells, plainPacked);
    std::printf("%-34s %14.2f %14.2f\n", "plain, MiB a pane of 10,000", plainCells * kHistory / 1048576,
                plainPacked * kHistory / 1048576);
    std::printf("%-34s %14.0f %14.0f\n", "colour-every-word, bytes a line", colourCells, colourPacked);
    std::printf("%-34s %14.2f %14.2f\n", "colour-every-word, MiB a pane", colourCells * kHistory / 1048576,
                colourPacked * kHistory / 1048576);
    // Throughput on more than one screenful a write: the seq lines as they come, and
    // the colour lines.
    const auto [plainCellsRate, plainPackedRate] = throughput(plain);
    const auto [colourCellsRate, colourPackedRate] = throughput(colour);
    std::printf("%-34s %14.0f %14.0f\n", "plain output, MB/s", plainCellsRate, plainPackedRate);
    std::printf("%-34s %14.0f %14.0f\n", "colour output, MB/s", colourCellsRate, colourPackedRate);
    std::printf("%-34s %14.2f %14.2f\n", "find in 10,000 plain lines, ms",
                findMilliseconds(plain, U"00000009", false), findMilliseconds(plain, U"00000009", true));
    std::printf("%-34s %14.2f %14.2f\n", "find in 10,000 colour lines, ms",
                findMilliseconds(colour, U"ab", false), findMilliseconds(colour, U"ab", true));
    std::printf("targets: plain <= 150 bytes a line (%s), colour <= 3 MiB a pane (%s)\n",
                plainPacked <= 150 ? "met" : "NOT met",
                colourPacked * kHistory <= 3.0 * 1048576 ? "met" : "NOT met");
    std::printf("scrollback-bytes-per-line plain=%.0f colour=%.0f\n", plainPacked, colourPacked);
    return 0;
}
