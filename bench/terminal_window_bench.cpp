// End to end: `cat FILE` on a pseudo-terminal into a shown 80x24 terminal view,
// timed from the start until the last byte is in the model, while a key press is
// sent every 20 ms and the time until the view handles it is recorded.
// With --raw, the same `cat` on a pseudo-terminal read as fast as it comes and thrown
// away: the limit the view is measured against.
// usage: terminal_window_bench [--raw] FILE   (run under X or Xvfb; see terminal_window_bench.sh)
#include "design/halvo_colors.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "terminal/terminal_feeder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

using namespace halvo;

namespace {

int readRaw(const char* file) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    QElapsedTimer clock;
    clock.start();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execlp("cat", "cat", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    static char buffer[64 * 1024];
    qint64 bytes = 0;
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            bytes += n;
        else if (n == 0 || errno != EINTR)
            break;  // EIO once cat has gone
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("raw    %-24s %8.1f MB in %6.2f s = %7.1f MB/s\n",
                qPrintable(QFileInfo(QString::fromLocal8Bit(file)).fileName()), bytes / 1048576.0, seconds,
                bytes / 1048576.0 / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--raw") return readRaw(argv[2]);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--raw] FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    loadHalvoFonts();

    TerminalModel model;
    TerminalView view(&model);
    TerminalTextStyle style;
    style.fontFamilyFallback = TextStyles::monoFallbacks();
    view.setTextStyle(style);
    view.setTheme(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    view.resize(int(80 * view.cellSize().width()) + 8 + 2, 24 * view.lineHeight() + 2);
    view.show();
    view.setFocus();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300) app.processEvents();

    int keys = 0;
    qint64 worstKeyMs = 0;
    bool keyPending = false;
    QElapsedTimer sentAt;
    model.onOutput = [&](std::string_view) {
        ++keys;
        worstKeyMs = std::max(worstKeyMs, sentAt.elapsed());
        keyPending = false;
    };

    winsize size{};
    size.ws_row = ushort(model.rows());
    size.ws_col = ushort(model.columns());
    int master = -1;
    QElapsedTimer clock;
    clock.start();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execlp("cat", "cat", argv[1], static_cast<char*>(nullptr));
        _exit(127);
    }

    TerminalFeeder feeder(&model);
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    bool ended = false;
    qint64 bytes = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        // As the pseudo-terminal channel reads: what is waiting, into one chunk of at
        // most 256 KB, so the loop gets its turn. (A read returns at most the 4 KB the
        // pseudo-terminal holds.)
        // The chunk is copied out at its size: a queued chunk that kept the whole
        // buffer would hold 256 KB for every 4 KB read.
        constexpr qsizetype kChunkLimit = 256 * 1024;
        static char buffer[kChunkLimit];
        qsizetype used = 0;
        while (used < kChunkLimit) {
            const ssize_t n = ::read(master, buffer + used, size_t(kChunkLimit - used));
            if (n > 0) {
                used += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) {
                notifier.setEnabled(false);
                ended = true;
            }
            break;
        }
        bytes += used;
        if (used) feeder.push(QByteArray(buffer, used));
        if (feeder.backlog() > 8 * 1024 * 1024) notifier.setEnabled(false);  // back-pressure
    });
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QObject::connect(&feeder, &TerminalFeeder::drained, [&] {
        if (!ended) notifier.setEnabled(true);
    });

    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (keyPending) return;
        // Posted, so it waits behind whatever the loop has queued, as a real key would.
        keyPending = true;
        sentAt.start();
        QCoreApplication::postEvent(&view, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    });
    typing.start(20);

    while (!(ended && feeder.backlog() == 0)) app.processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    typing.stop();
    int status = 0;
    waitpid(child, &status, 0);
    std::printf(
        "halvo  %-24s %8.1f MB in %6.2f s = %7.1f MB/s  (worst key latency %lld ms, %d keys answered)\n",
        qPrintable(QFileInfo(file).fileName()), bytes / 1048576.0, seconds, bytes / 1048576.0 / seconds,
        static_cast<long long>(worstKeyMs), keys);
    return 0;
}
