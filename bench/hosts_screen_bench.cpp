// The hosts destination with 10,000 hosts in the vault, measured in the running widget:
// opening it (building the screen and painting its first frame) and each keystroke of the
// search (filtering, the list reset and the repaint). Run: build/bench/hosts_screen_bench
#include "core/crypto/vault_crypto.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_text_field.h"
#include "features/hosts/host_list.h"
#include "features/hosts/hosts_screen.h"
#include "models/json.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace halvo;
using halvo::test::runTask;

namespace {

constexpr int kHosts = 10'000;

// Reads nanoseconds and divides by 1e6, so sub-millisecond keystroke times keep their fraction
// instead of rounding to whole milliseconds.
double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Takes a copy, sorts it and returns element size / 2, which is the upper of the two middle values
// for an even count. It must not be given an empty vector; here it always gets the 70 keystroke
// times.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FakeAccountServer server;
    server.start();
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    vaultProviderOptions().secureService = QStringLiteral("HalvoHostsBench");
    ProviderContainer container;
    VaultRepository& vault = container.read(vaultProvider);
    runTask(vault.bootstrap());
    runTask(vault.setServerUrl(server.url()));
    runTask(vault.registerAccount("bench@example.com", "bench master password", std::nullopt));
    Json items = Json::array();
    for (int i = 0; i < kHosts; ++i) {
        HostPayload host;
        host.name_ = "host-" + std::to_string(i);
        host.hostname = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        host.username = "deploy";
        // The tags alternate between "even" and "odd" with the host number.
        host.tags = {"bench", i % 2 ? "odd" : "even"};
        items.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                             {"payload", host.toJson()}});
    }
    // Sealing every item into one backup and importing it loads all 10,000 hosts in a single call.
    // The passphrase given to importBackup must match the one used to seal.
    const std::string file = runTask(VaultCrypto::sealBackup(Json{{"items", items}}, "backup"));
    runTask(vault.importBackup(file, "backup"), std::chrono::minutes(5));
    // The wait lets all pending items clear before the screen is built.
    test::waitUntil([&] { return vault.state().pendingCount() == 0; }, std::chrono::minutes(5));

    QWidget window;
    window.resize(1280, 800);
    window.show();
    // The timed span covers constructing the screen, showing it and the forced synchronous
    // repaint. The processEvents after it falls outside the measurement.
    QElapsedTimer t;
    t.start();
    auto* screen = new HostsScreen(container, &window);
    screen->setGeometry(0, 0, 1280, 800);
    screen->show();
    screen->repaint();
    const double openMs = msSince(t);
    app.processEvents();

    std::vector<double> keys;
    QLineEdit* line = screen->search()->lineEdit();
    // Each round types the seven characters of "host-99" and then presses backspace seven times to
    // empty the field again. Five rounds give 5 × 14 = 70 timed keystrokes, and the viewport
    // repaint puts the paint inside each timing.
    for (int round = 0; round < 5; ++round) {
        for (QChar c : QStringLiteral("host-99")) {
            t.restart();
            line->insert(QString(c));
            screen->list()->viewport()->repaint();
            keys.push_back(msSince(t));
        }
        for (int i = 0; i < 7; ++i) {
            t.restart();
            line->backspace();
            screen->list()->viewport()->repaint();
            keys.push_back(msSince(t));
        }
    }
    {
        // The sorted list alone, for comparison (the screen above computed it first).
        QElapsedTimer s;
        s.start();
        // This runs over the same vault state the screen already sorted, so it times the sort by
        // itself.
        std::vector<VaultItem> sorted = sortedHosts(vault.state());
        std::printf("sorting %d hosts alone: %.1f ms\n", kHosts, msSince(s));
    }
    std::printf("hosts destination with %d hosts: open and first frame %.1f ms (budget 100 ms)\n", kHosts,
                openMs);
    std::printf("search keystroke: median %.2f ms, worst %.2f ms over %zu keystrokes (budget 16 ms)\n",
                median(keys), *std::max_element(keys.begin(), keys.end()), keys.size());
    // After the final backspaces the search field is empty again.
    std::printf("shown after the last keystroke: %d rows\n", screen->list()->rowModel()->rowCount());
    delete screen;
    return 0;
}
