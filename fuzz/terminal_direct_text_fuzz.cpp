// The same output into two terminal models, one letting plain text skip libvterm and
// one not, cut into the same pieces: their screens must agree cell by cell.
#include "../tests/terminal/same_screen.h"
#include "terminal/terminal_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int columns = 1 + data[0] % 100;
    const int rows = 1 + data[1] % 30;
    const size_t piece = 1 + data[2] % 200;
    halvo::TerminalModel direct(columns, rows, 100), through(columns, rows, 100);
    through.setDirectText(false);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    for (size_t at = 0; at < rest.size(); at += piece) {
        direct.write(rest.substr(at, piece));
        through.write(rest.substr(at, piece));
    }
    const std::string difference = halvo::test::firstDifference(direct, through);
    if (!difference.empty()) {
        std::fprintf(stderr, "screens differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
