// The cost of painting one full 80x24 frame of the terminal view into an image:
// plain text, `seq` output, colour-heavy text (an attribute change every word), and the same with
// a selection across it. Runs on the offscreen platform unless told otherwise.
#include "design/halvo_colors.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

using namespace halvo;

namespace {

// Words after SGR changes of the kinds directory listings, compilers and log viewers write.
std::string colourScreen() {
    static const char* const kWords[] = {"error", "warning:", "src",  "main.cpp", "drwxr-xr-x",   "4096",
                                         "INFO",  "took",     "13ms", "->",       "node_modules", "200"};
    static const char* const kPens[] = {"1",     "2",        "4",        "31",          "32",
                                        "34",    "38;5;208", "38;5;67",  "01;34",       "0",
                                        "42;30", "48;5;236", "22;24;39", "0;1;38;5;117"};
    std::mt19937 random(3);
    std::string s;
    for (int row = 0; row < 24; ++row) {
        int length = 0;
        if (row) s += "\r\n";
        while (true) {
            const char* word = kWords[random() % std::size(kWords)];
            const int n = int(std::char_traits<char>::length(word)) + 1;
            if (length + n > 80) break;
            s += std::string("\x1b[") + kPens[random() % std::size(kPens)] + "m" + word + " ";
            length += n;
        }
        s += "\x1b[0m";
    }
    return s;
}

std::string plainScreen() {
    std::string s;
    for (int row = 0; row < 24; ++row) {
        if (row) s += "\r\n";
        s += "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ.";
    }
    return s;
}

std::string seqScreen() {
    std::string s;
    for (int row = 0; row < 24; ++row) s += (row ? "\r\n" : "") + std::to_string(1000000 + row);
    return s;
}

struct Screen {
    TerminalModel model{80, 24};
    TerminalView view{&model};
    QImage image;

    explicit Screen(const std::string& text) {
        loadHalvoFonts();
        TerminalTextStyle style;
        style.fontFamilyFallback = TextStyles::monoFallbacks();
        view.setTextStyle(style);
        view.setTheme(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
        view.setFitsModel(false);
        view.resize(int(80 * view.cellSize().width()) + 2 + 20, 24 * view.lineHeight() + 2);
        model.write(text);
        image = QImage(view.viewport()->size(), QImage::Format_RGB32);
        view.viewport()->render(&image);  // the glyphs are loaded outside the measured frames
    }
    // Out of line, so that a profiler can count the measured frames alone
    // (valgrind --tool=callgrind --toggle-collect='*Screen::paint*').
    [[gnu::noinline]] void paint() {
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
};

void BM_PaintPlain(benchmark::State& state) {
    Screen screen(plainScreen());
    for (auto _ : state) screen.paint();
}

void BM_PaintSeq(benchmark::State& state) {
    Screen screen(seqScreen());
    for (auto _ : state) screen.paint();
}

void BM_PaintColour(benchmark::State& state) {
    Screen screen(colourScreen());
    for (auto _ : state) screen.paint();
}

void BM_PaintColourSelected(benchmark::State& state) {
    Screen screen(colourScreen());
    screen.view.controller()->setSelection({screen.model.anchor(2, 7), screen.model.anchor(20, 33)});
    for (auto _ : state) screen.paint();
}

}  // namespace

BENCHMARK(BM_PaintPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintSeq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintColour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintColourSelected)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
