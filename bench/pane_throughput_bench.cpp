// End to end through the whole pane: the sessions screen in a shown window, its terminal
// pane sized to 80x24, a local shell session (recording off) running `cat FILE`, timed
// from the command until the title it sets afterwards reaches the model. The bare view's
// figure for the same file comes from terminal_window_bench; pane_throughput_bench.sh
// runs both, alternating, and prints the ratio.
// usage: pane_throughput_bench FILE   (run under X or Xvfb; see pane_throughput_bench.sh)
#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "design/terminal_view.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/sessions_screen.h"
#include "features/sessions/terminal_pane.h"
#include "features/sessions/terminal_prefs.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"
#include "terminal/terminal_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// The most this process was resident at: what output queued before it reached the model.
double peakResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("SHELL", "/bin/sh");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    loadHalvoFonts();
    test::KeyringSession keyring;
    keyring.start();
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress().toUtf8());
    test::FakeAccountServer server;
    server.start();
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    vaultProviderOptions().secureService =
        QStringLiteral("HalvoBench-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    ProviderContainer container;
    VaultRepository& repo = container.read(vaultProvider);
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(server.url()));
    runTask(repo.registerAccount("bench@example.com", "correct horse battery staple", std::nullopt));
    runTask(container.read(terminalPrefsProvider).update([](const TerminalPrefs& p) {
        return p.copyWith({.fontSize = 14.0, .recordSessions = false});
    }));

    QWidget window;
    auto* screen = new SessionsScreen(container, &window);
    window.resize(900, 600);
    screen->setGeometry(window.rect());
    window.show();
    SessionManager& manager = container.read(sessionManagerProvider);
    const std::string id = manager.openLocal();
    if (!waitUntil([&] { return manager.byId(id)->phase == SessionPhase::connected; }, 20s)) return 1;
    TerminalPane* pane = nullptr;
    waitUntil([&] { return (pane = screen->findChild<TerminalPane*>()) != nullptr; }, 5s);
    if (!pane) return 1;
    const std::shared_ptr<TerminalModel> model = manager.byId(id)->terminal;
    // The same 80x24 as the bare view's run.
    for (int i = 0; i < 3 && (model->columns() != 80 || model->rows() != 24); ++i) {
        const QSizeF cell = pane->view()->cellSize();
        window.resize(window.width() + int((80 - model->columns()) * cell.width()),
                      window.height() + (24 - model->rows()) * int(cell.height()));
        screen->setGeometry(window.rect());
        waitUntil([] { return false; }, 200ms);
    }
    waitUntil([] { return false; }, 500ms);

    bool done = false;
    const auto observer = model->addObserver({.title = [&](const std::string& t) {
        if (t == "pane-bench-done") done = true;
    }});
    QElapsedTimer clock;
    clock.start();
    manager.input(id, "cat '" + file.toStdString() + "'; printf '\\033]0;pane-bench-done\\007'\r");
    waitUntil([&] { return done; }, 10min);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    model->removeObserver(observer);
    const double mb = double(QFileInfo(file).size()) / 1048576.0;
    std::printf("pane   %-24s %8.1f MB in %6.2f s = %7.1f MB/s  (%dx%d, peak resident %.0f MB)\n",
                qPrintable(QFileInfo(file).fileName()), mb, seconds, mb / seconds, model->columns(),
                model->rows(), peakResidentMb());
    manager.closeAll();
    waitUntil([] { return false; }, 300ms);
    return done ? 0 : 1;
}
