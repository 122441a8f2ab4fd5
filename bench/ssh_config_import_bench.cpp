// The ssh_config import sheet over a file of 1,000 hosts, in the running widget against a vault
// on the fake account server: the time until the sheet is painted, until its hosts are listed, and
// the time to import every host (and the one key file they share) until the sheet says it is done.
// Run: build/bench/ssh_config_import_bench
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/components/h_overlay.h"
#include "design/components/h_sheet.h"
#include "features/hosts/ssh_config_exchange.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace halvo;
using halvo::test::runTask;

namespace {

constexpr int kHosts = 1000;

// Divides nanoseconds by 1e6, so fractions of a millisecond are kept.
double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Aborts when the file cannot be opened, so the benchmark never goes on without its config.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(text);
}

// Searches each overlay open in the window for the import sheet, returning nullptr until it
// appears.
SshConfigImportSheet* openSheet(QWidget& window) {
    for (HOverlay* o : HOverlay::openIn(&window))
        if (auto* sheet = o->findChild<SshConfigImportSheet*>()) return sheet;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // HOME is set before anything reads it, so ~/.ssh below is inside the temporary home.
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    test::FakeAccountServer server;
    server.start();
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    vaultProviderOptions().secureService = QStringLiteral("HalvoImportBench");
    ProviderContainer container;
    VaultRepository& vault = container.read(vaultProvider);
    runTask(vault.bootstrap());
    runTask(vault.setServerUrl(server.url()));
    runTask(vault.registerAccount("bench@example.com", "bench master password", std::nullopt));

    const QString key = QDir(home.path()).filePath(QStringLiteral(".ssh/id_bench"));
    QDir().mkpath(QFileInfo(key).path());
    QProcess::execute(QStringLiteral("ssh-keygen"),
                      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                       QStringLiteral("-N"), QString(), QStringLiteral("-f"), key});
    // The Host * block comes first and gives every host the same user and key file.
    QByteArray config = "Host *\n  User deploy\n  IdentityFile ~/.ssh/id_bench\n";
    for (int i = 0; i < kHosts; ++i) {
        config += "Host box-" + QByteArray::number(i) + "\n  HostName 10.0." + QByteArray::number(i / 250) +
                  "." + QByteArray::number(i % 250 + 1) + "\n  Port " + QByteArray::number(2200 + i % 50) +
                  "\n";
        // Every tenth host jumps through the first host of its ten (box-19 through box-10), which
        // makes 100 ProxyJump lines in all.
        if (i % 10 == 9) config += "  ProxyJump box-" + QByteArray::number(i - 9) + "\n";
    }
    writeFile(QDir(home.path()).filePath(QStringLiteral(".ssh/config")), config);

    QWidget window;
    window.resize(1280, 800);
    window.show();
    QElapsedTimer t;
    t.start();
    // The returned task is kept but not awaited; the wait below polls for the sheet instead.
    auto opening = showSshConfigImport(&window, container);
    SshConfigImportSheet* sheet = nullptr;
    test::waitUntil([&] { return (sheet = openSheet(window)) != nullptr; }, std::chrono::minutes(2));
    if (!sheet) return 1;
    // repaint() paints at once, so the measured time includes a full paint.
    window.repaint();
    const double openMs = msSince(t);
    test::waitUntil([&] { return !sheet->reading(); }, std::chrono::minutes(2));
    window.repaint();
    const double listedMs = msSince(t);
    if (sheet->controller().hosts().size() != std::size_t(kHosts)) std::fprintf(stderr, "hosts missing\n");

    bool finished = false;
    // The slot is connected before import(), so the signal cannot be missed.
    QObject::connect(&sheet->controller(), &SshConfigImportController::finished, [&] { finished = true; });
    // The clock is restarted, so the import time leaves out opening and listing.
    t.restart();
    sheet->controller().import();
    // After five minutes the wait gives up, finished stays false, and the report says "not
    // finished".
    test::waitUntil([&] { return finished; }, std::chrono::minutes(5));
    const double importMs = msSince(t);
    // Read after the wait, so it counts what the import had stored by then.
    const std::size_t stored = vault.state().live().size();

    std::printf(
        "import sheet over %d hosts: shown and painted after %.0f ms, the hosts listed after %.0f ms\n",
        kHosts, openMs, listedMs);
    std::printf("importing %d hosts and their key: %.0f ms (%zu items in the vault%s)\n", kHosts, importMs,
                stored, finished ? "" : ", not finished");
    return 0;
}
