// Start-up and memory of the real application on an X display of its own (Xvfb), beside
// xterm and xfce4-terminal in the same run.
//  - start-up: process start to the first painted frame of the lock screen of a returning
//    user and of the signed-out page (ours), or to the first mapped window (the peers),
//    median of 10, the programs taking turns; then where our time goes, from the steps
//    the application notes in its log (entry of main, the toolkit connected to the
//    display, the window built and shown, the first frame, the vault's start);
//  - memory: resident size on the unlocked shell with 1,000 hosts in the vault, against
//    xfce4-terminal with one shell; the split below it (from smaps_rollup) tells the
//    process's own pages (private) from shared library pages.
// Ends with the summary line "startup-ms halvo=N xterm=M": the medians to the lock screen
// and to xterm's window.
// Run: cmake --build build --target app_startup_bench && build/bench/app_startup_bench
#include "app/real_window.h"
#include "core/vault/vault_repository.h"
#include "models/vault_payload.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace halvo;
using namespace halvo::test;

namespace {

constexpr int kRuns = 10;

double wallSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time stamp of the first line of the log that names `view`.
std::optional<double> markOf(const QString& log, const QByteArray& view) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == view) return parts[1].toDouble();
    }
    return std::nullopt;
}

long residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Rss, Pss, private and anonymous kilobytes of the process, from smaps_rollup.
QString memorySplit(qint64 pid) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return {};
    long rss = 0, pss = 0, priv = 0, anon = 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const long kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("Rss:")) rss = kb;
        if (line.startsWith("Pss:")) pss = kb;
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:")) priv += kb;
        if (line.startsWith("Anonymous:")) anon = kb;
    }
    return QStringLiteral("rss %1, pss %2, private %3, anonymous %4 MB")
        .arg(rss / 1024.0, 0, 'f', 1)
        .arg(pss / 1024.0, 0, 'f', 1)
        .arg(priv / 1024.0, 0, 'f', 1)
        .arg(anon / 1024.0, 0, 'f', 1);
}

// Notes the moment each top-level window of the display is mapped.
class MapWatcher {
  public:
    explicit MapWatcher(const XDisplay& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        _xev.setProcessEnvironment(env);
        QObject::connect(&_xev, &QProcess::readyReadStandardOutput, [this] {
            while (_xev.canReadLine()) {
                if (_xev.readLine().startsWith("MapNotify")) _maps.push_back(wallSeconds());
            }
        });
        _xev.start(QStringLiteral("stdbuf"),
                   {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-root"),
                    QStringLiteral("-event"), QStringLiteral("substructure")});
        _xev.waitForStarted(5000);
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
    }
    ~MapWatcher() {
        _xev.kill();
        _xev.waitForFinished(2000);
    }
    std::size_t count() const { return _maps.size(); }
    double at(std::size_t i) const { return _maps[i]; }

  private:
    QProcess _xev;
    std::vector<double> _maps;
};

struct Peer {
    QString name;
    QString program;
    QStringList arguments;
};

// Seconds from start to the first mapped window, or nothing when the peer is missing.
std::optional<double> peerStart(const XDisplay& display, MapWatcher& maps, const Peer& peer,
                                qint64* pid = nullptr, std::unique_ptr<QProcess>* keep = nullptr) {
    if (QStandardPaths::findExecutable(peer.program).isEmpty()) return std::nullopt;
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    process->setProcessEnvironment(env);
    const std::size_t before = maps.count();
    const double start = wallSeconds();
    process->start(peer.program, peer.arguments);
    if (!process->waitForStarted(5000)) return std::nullopt;
    if (!waitUntil([&] { return maps.count() > before; }, std::chrono::seconds(20))) return std::nullopt;
    const double seconds = maps.at(before) - start;
    if (pid) *pid = process->processId();
    if (keep) {
        *keep = std::move(process);
    } else {
        process->terminate();
        if (!process->waitForFinished(5000)) process->kill();
        process->waitForFinished(2000);
    }
    return seconds;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(' ', 0, 2) : QString();
}

void printRow(const char* name, const std::vector<double>& runs) {
    if (runs.empty()) {
        std::printf("  %-16s not installed\n", name);
        return;
    }
    std::printf("  %-20s median %6.0f ms  (fastest %4.0f, slowest %4.0f)\n", name, median(runs) * 1000,
                *std::min_element(runs.begin(), runs.end()) * 1000,
                *std::max_element(runs.begin(), runs.end()) * 1000);
}

// An account on the fake server with `hosts` hosts, kept in `dataFolder` as the
// application keeps it, locked.
void prepareVault(FakeAccountServer& server, const QString& dataFolder, int hosts, const std::string& email) {
    VaultOptions options;
    options.dataFolder = dataFolder;
    options.defaultServerUrl = server.url();
    VaultRepository repo(options);
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(server.url()));
    runTask(repo.registerAccount(email, kPassword.toStdString(), std::nullopt));
    for (int i = 0; i < hosts; ++i) {
        auto host = std::make_shared<HostPayload>();
        host->name_ = "host " + std::to_string(i);
        host->hostname = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        host->username = "deploy";
        runTask(repo.saveItem(host));
    }
    waitUntil([&] { return repo.state().pendingCount() == 0 && !repo.state().syncing; },
              std::chrono::seconds(60));
}

}  // namespace

int main(int argc, char** argv) {
    if (grabScreenIfAsked()) return 0;
    QCoreApplication app(argc, argv);
    XDisplay display;
    KeyringSession keyring;
    try {
        display.start();
        keyring.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot run: %s\n", e.what());
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress().toUtf8());
    MapWatcher maps(display);

    FakeAccountServer server;
    server.start();
    server.setCapabilities(false, false);

    // Start-up, the programs taking turns.
    const std::vector<Peer> peers = {
        {QStringLiteral("xterm"), QStringLiteral("xterm"), {}},
        {QStringLiteral("xfce4-terminal"),
         QStringLiteral("xfce4-terminal"),
         {QStringLiteral("--disable-server")}},
    };
    // The steps the application notes, in the order they come.
    const std::vector<QByteArray> steps = {"main",     "application", "window",       "shown",
                                           "starting", "bootstrap",   "bootstrapped", "locked"};
    std::vector<double> ours, returning;
    std::vector<std::vector<double>> stepTimes(steps.size());
    std::vector<std::vector<double>> theirs(peers.size());
    QTemporaryDir fresh;
    const QString log = QDir(fresh.path()).filePath(QStringLiteral("frames.log"));
    RealApp signedOut(display, keyring, QDir(fresh.path()).filePath(QStringLiteral("home")));
    signedOut.setEnvironment(QStringLiteral("HALVO_FIRST_FRAME_LOG"), log);
    RealApp returningUser(display, keyring, QDir(fresh.path()).filePath(QStringLiteral("returning")));
    prepareVault(server, returningUser.dataFolder(), 0, "returning@example.com");
    returningUser.setEnvironment(QStringLiteral("HALVO_FIRST_FRAME_LOG"), log);
    for (int run = 0; run < kRuns; ++run) {
        QFile::remove(log);
        double start = wallSeconds();
        returningUser.start();
        std::optional<double> painted;
        waitUntil([&] { return (painted = markOf(log, "locked")).has_value(); }, std::chrono::seconds(30));
        returningUser.stop();
        if (painted) {
            returning.push_back(*painted - start);
            for (std::size_t i = 0; i < steps.size(); ++i)
                if (auto at = markOf(log, steps[i])) stepTimes[i].push_back(*at - start);
        }
        for (std::size_t p = 0; p < peers.size(); ++p) {
            if (auto seconds = peerStart(display, maps, peers[p])) theirs[p].push_back(*seconds);
        }
        QFile::remove(log);
        start = wallSeconds();
        signedOut.start();
        waitUntil([&] { return (painted = markOf(log, "signed-out")).has_value(); },
                  std::chrono::seconds(30));
        signedOut.stop();
        if (painted) ours.push_back(*painted - start);
    }
    std::printf("Start-up to the first frame (Xvfb, %d runs each):\n", kRuns);
    printRow("halvo, lock screen", returning);
    printRow("halvo, signed out", ours);
    for (std::size_t p = 0; p < peers.size(); ++p) printRow(peers[p].name.toUtf8().constData(), theirs[p]);
    std::printf("Where halvo's start goes (median ms from the process start, returning user):\n");
    for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("  %-16s %6.1f\n", steps[i].constData(), median(stepTimes[i]) * 1000);

    // Memory on the unlocked shell with 1,000 hosts.
    QTemporaryDir home;
    RealApp unlocked(display, keyring, home.path());
    prepareVault(server, unlocked.dataFolder(), 1000, "bench@example.com");
    unlocked.setEnvironment(QStringLiteral("HALVO_FIRST_FRAME_LOG"), log);
    QFile::remove(log);
    unlocked.start();
    const QString window = unlocked.waitForWindow(QStringLiteral("Halvo"), 30);
    waitUntil([&] { return markOf(log, "locked").has_value(); }, std::chrono::seconds(30));
    unlocked.focus(window);
    unlocked.clickAt(window, 640, 275);
    unlocked.type(kPassword);
    unlocked.key(QStringLiteral("Return"));
    long oursKb = 0;
    QString oursSplit, peerSplit;
    if (waitUntil([&] { return markOf(log, "shell").has_value(); }, std::chrono::seconds(60))) {
        // Let the first sync and the start-up work settle.
        waitUntil([] { return false; }, std::chrono::seconds(5));
        oursKb = residentKb(unlocked.process().processId());
        oursSplit = memorySplit(unlocked.process().processId());
        const QString shot = unlocked.shot(QStringLiteral("bench-unlocked-1000-hosts"));
        // Every mapping beside the screenshot, to see whose pages they are.
        QFile smaps(QStringLiteral("/proc/%1/smaps").arg(unlocked.process().processId()));
        QFile copy(QFileInfo(shot).dir().filePath(QStringLiteral("bench-unlocked-1000-hosts.smaps")));
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) copy.write(smaps.readAll());
    }
    unlocked.stop();
    qint64 peerPid = 0;
    std::unique_ptr<QProcess> peerProcess;
    long peerKb = 0;
    if (peerStart(display, maps, peers[1], &peerPid, &peerProcess)) {
        waitUntil([] { return false; }, std::chrono::seconds(3));
        peerKb = residentKb(peerPid);
        peerSplit = memorySplit(peerPid);
        peerProcess->terminate();
        peerProcess->waitForFinished(5000);
    }
    std::printf("Resident memory:\n");
    if (oursKb > 0) {
        std::printf("  %-16s %6.1f MB  (unlocked shell, 1,000 hosts)\n", "halvo", oursKb / 1024.0);
        std::printf("  %-16s %s\n", "", oursSplit.toUtf8().constData());
    } else {
        std::printf("  %-16s the shell was not reached\n", "halvo");
    }
    if (peerKb > 0) {
        std::printf("  %-16s %6.1f MB  (one shell)\n", "xfce4-terminal", peerKb / 1024.0);
        std::printf("  %-16s %s\n", "", peerSplit.toUtf8().constData());
    }
    std::printf("Load: %s\n", loadAverage().toUtf8().constData());
    std::printf("startup-ms halvo=%.0f xterm=%.0f\n", median(returning) * 1000, median(theirs[0]) * 1000);
    return oursKb > 0 && !returning.empty() ? 0 : 1;
}
