// End to end: `cat FILE` on the local pseudo-terminal channel, read and fed into a shown
// 80x24 terminal view as a session does, timed from the start until the last byte is
// in the model, while a key press is sent every 20 ms and the time until the view
// handles it is recorded.
// With --raw, the same `cat` on a pseudo-terminal read as fast as it comes and thrown
// away: the limit the view is measured against. With --cells, the view's model keeps
// the lines that leave the screen as cells instead of packing them.
// usage: terminal_window_bench [--raw | --cells] FILE   (run under X or Xvfb; see terminal_window_bench.sh)
#include "core/channels/pty_channel.h"
#include "design/halvo_colors.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "features/sessions/utf8_stream.h"
#include "terminal/terminal_feeder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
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
    const bool cells = argc == 3 && std::string_view(argv[1]) == "--cells";
    if (argc != 2 && !cells) {
        std::fprintf(stderr, "usage: %s [--raw | --cells] FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[argc - 1]);
    loadHalvoFonts();

    TerminalModel model;
    model.setCompactHistory(!cells);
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

    // As a session reads a local pseudo-terminal: the channel's chunks, decoded as
    // UTF-8, into the model through a feeder.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<PtyChannel> channel =
        PtyChannel::start(QStringLiteral("cat"), model.columns(), model.rows(), {file});
    Utf8Stream decoder;
    TerminalFeeder feeder(&model);
    bool ended = false;
    qint64 bytes = 0;
    QObject::connect(channel.get(), &TerminalChannel::output, &feeder, [&](const QByteArray& chunk) {
        bytes += chunk.size();
        const QByteArray text = decoder.decodeChunk(chunk);
        if (!text.isEmpty()) feeder.push(text);
    });
    QObject::connect(channel.get(), &TerminalChannel::ended, &feeder, [&] { ended = true; });
    channel->startOutput();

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
    std::printf(
        "%-6s %-24s %8.1f MB in %6.2f s = %7.1f MB/s  (worst key latency %lld ms, %d keys answered)\n",
        cells ? "cells" : "halvo", qPrintable(QFileInfo(file).fileName()), bytes / 1048576.0, seconds,
        bytes / 1048576.0 / seconds, static_cast<long long>(worstKeyMs), keys);
    return 0;
}
