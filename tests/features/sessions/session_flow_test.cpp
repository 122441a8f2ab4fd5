// A flood into a terminal that cannot keep up waits in its transport (the pseudo-terminal,
// the SSH window), not in this process's memory, and what the user types still goes out.
#include "features/sessions/session_manager.h"
#include "session_world.h"
#include "terminal/terminal_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// AddressSanitizer keeps freed memory aside for a while, so under it the resident size
// says nothing about what is held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

}  // namespace

TEST(SessionFlow, AFloodIntoASlowTerminalStaysBoundedAndCtrlCStillStopsIt) {
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    const std::shared_ptr<TerminalModel> model = manager().byId(id)->terminal;
    // The model is slow, as a big window painting on a slow machine would make it: the
    // shell's output comes much faster than it is taken.
    const auto slow = model->addObserver({.changed = [] { QThread::usleep(6000); }});
    manager().input(id, "yes\r");
    ASSERT_TRUE(waitForText(id, "y\ny\ny"));
    // The scrollback fills in the first moments; what grows after that is queued output.
    // Held back, it stays under the feeder's mark (about 7 MB more here); not held back,
    // it grows by some MB a second.
    waitUntil([] { return false; }, 1s);
    const double before = residentMb();
    double most = before;
    for (int i = 0; i < 50; ++i) {
        waitUntil([] { return false; }, 100ms);
        most = std::max(most, residentMb());
    }
    if (kResidentSizeTells) {
        EXPECT_LT(most - before, 12.0) << "resident grew from " << before << " MB to " << most << " MB";
    }
    std::printf("resident %.0f MB, at most %.0f MB during the flood\n", before, most);

    manager().input(id, "\x03");
    model->removeObserver(slow);
    waitUntil([] { return false; }, 500ms);
    manager().input(id, "echo flo''w-$((6*7))\r");
    EXPECT_TRUE(waitForText(id, "flow-42", 30s)) << screenText(*model);
    closeEverything();
}

TEST(SessionFlow, AnSshFloodIntoASlowTerminalWaitsAtTheServer) {
    // The connection's thread hands output over as fast as it comes, whatever the model
    // takes: held back, the flood stays in the channel's window instead of queueing here
    // (not held back, nearly all of it queues).
    const std::string id = manager().openTerminal(saveHost(sshHost()));
    ASSERT_TRUE(waitConnected(id));
    const std::shared_ptr<TerminalModel> model = manager().byId(id)->terminal;
    bool done = false;
    const auto watch = model->addObserver({.changed = [] { QThread::usleep(250); },
                                           .title = [&](const std::string& t) { done = t == "flood-done"; }});
    // A full scrollback first, so that what grows after is queued output.
    manager().input(id, "seq 1 20000 | sed 's/$/ the quick brown fox jumps over the lazy dog/'\r");
    ASSERT_TRUE(waitForText(id, "20000 the quick"));
    const double before = residentMb();
    double most = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, residentMb()); });
    sample.start(20);
    QElapsedTimer clock;
    clock.start();
    manager().input(
        id,
        "yes 'The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ.' | head -c 32M; "
        "printf '\\033]0;flood-do''ne\\007'\r");
    ASSERT_TRUE(waitUntil([&] { return done; }, 120s));
    const double seconds = double(clock.elapsed()) / 1000;
    std::printf("32 MB in %.2f s = %.1f MB/s, resident %.0f MB, at most %.0f MB\n", seconds, 32 / seconds,
                before, most);
    if (kResidentSizeTells) {
        EXPECT_LT(most - before, 12.0) << "resident grew from " << before << " MB to " << most << " MB";
    }
    model->removeObserver(watch);
    closeEverything();
}
