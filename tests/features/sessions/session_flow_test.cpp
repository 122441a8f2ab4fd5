// A flood into a terminal that cannot keep up: it waits in the pseudo-terminal, not in
// this process's memory, and what the user types still goes out at once.
#include "features/sessions/session_manager.h"
#include "session_world.h"
#include "terminal/terminal_model.h"

#include <QFile>
#include <QThread>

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
    EXPECT_LT(most - before, 12.0) << "resident grew from " << before << " MB to " << most << " MB";
    std::printf("resident %.0f MB, at most %.0f MB during the flood\n", before, most);

    manager().input(id, "\x03");
    model->removeObserver(slow);
    waitUntil([] { return false; }, 500ms);
    manager().input(id, "echo flo''w-$((6*7))\r");
    EXPECT_TRUE(waitForText(id, "flow-42", 30s)) << screenText(*model);
    closeEverything();
}
