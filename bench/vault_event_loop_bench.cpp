// How long the event loop goes unanswered while a vault of 100,000 items merges a page of
// tombstones and while it saves one item, beside an idle control in the same run. The fake
// account server runs on a thread of its own, so that its work is not counted as ours.
// Run: build/bench/vault_event_loop_bench
#include "core/crypto/vault_crypto.h"
#include "core/vault/vault_repository.h"
#include "models/json.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace halvo;
using halvo::test::FakeAccountServer;

namespace {

constexpr int kItems = 100'000;
constexpr int kRuns = 5;
const std::string kPassword = "bench master password";
const std::string kEmail = "loop-bench@example.com";

// Only the calling thread is counted, so the fake server's work on its own thread stays out of the
// figure.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest step of the event loop while `busy` holds: wall time between two turns of a
// 1 ms timer, and this thread's processor time over the same stretch.
struct Step {
    double wallMs = 0;
    double cpuMs = 0;
};

// The step is the largest gap between two ticks: ticks at 0, 1, 2 and 37 ms give 35 ms. A step
// that blocks the loop for a long time shows up as one long gap.
Step longestStep(const std::function<void()>& start, const std::function<bool()>& busy) {
    QElapsedTimer clock;
    clock.start();
    double last = 0;
    double lastCpu = threadCpuMs();
    Step longest;
    auto tick = [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMs();
        longest.wallMs = std::max(longest.wallMs, now - last);
        longest.cpuMs = std::max(longest.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    };
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, tick);
    probe.start(1);
    // The first tick resets the baseline, so the time spent setting up the timer is not counted as
    // a step.
    tick();
    start();
    while (busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The last tick closes the stretch that ended the work, which the timer might otherwise never
    // report.
    tick();
    return longest;
}

// Runs the event loop for `ms` more milliseconds (work that a finished call left queued).
void settleFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    // The timer is never connected; it only wakes processEvents every 5 ms so that the elapsed
    // time gets checked again.
    wake.start(5);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The fake server on its own thread; faults are added on that thread.
class ServerThread : public QThread {
  public:
    // run sets server and url before ready, so both can be read once the constructor returns.
    ServerThread() {
        start();
        while (!ready) QThread::msleep(5);
    }
    ~ServerThread() override {
        quit();
        wait();
    }
    void addFault(FakeAccountServer::Fault fault) {
        // The lambda runs on the server's thread, and the caller blocks until it is done; called
        // from that thread itself, it would deadlock.
        QMetaObject::invokeMethod(
            server, [this, fault] { server->addFault(fault); }, Qt::BlockingQueuedConnection);
    }
    std::int64_t revision() {
        std::int64_t out = 0;
        QMetaObject::invokeMethod(
            server, [this, &out] { out = server->vaultRevision(kEmail); }, Qt::BlockingQueuedConnection);
        return out;
    }
    QString url;
    FakeAccountServer* server = nullptr;

  private:
    void run() override {
        // The server lives on this thread's stack, so the pointer to it is only valid while exec
        // runs.
        FakeAccountServer fake;
        fake.start();
        server = &fake;
        url = fake.url();
        ready = true;
        exec();
        server = nullptr;
    }
    std::atomic<bool> ready{false};
};

template <typename T>
T await(QCoro::Task<T> task) {
    // Every call gets twenty minutes, enough for the slow steps on a vault of 100,000 items.
    return test::runTask(std::move(task), std::chrono::minutes(20));
}

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// A page of tombstones: half for items the device has, half for ids it never had.
QByteArray tombstonePage(const std::vector<std::string>& own, std::int64_t firstRev) {
    Json items = Json::array();
    std::int64_t rev = firstRev;
    for (std::size_t i = 0; i < own.size(); ++i) {
        // Even positions delete owned items; odd positions use fresh ids, which exercise the path
        // for tombstones of unknown items.
        const std::string id = i % 2 == 0 ? own[i] : newId();
        items.push_back(Json{{"id", id},
                             {"ciphertext", ""},
                             {"rev", rev++},
                             {"deleted", true},
                             {"created_at", 1},
                             {"updated_at", 2}});
    }
    return QByteArray::fromStdString(Json{{"revision", rev}, {"items", std::move(items)}}.dump());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With kRuns of 5 this is the third value after sorting.
    return values[values.size() / 2];
}

void report(const char* what, const std::vector<Step>& steps) {
    // Wall and processor medians are taken separately, so they can come from different runs.
    std::vector<double> wall, cpu;
    for (const Step& s : steps) {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
    }
    std::printf("%-34s median %6.1f ms  max %6.1f ms   (processor time: median %6.1f ms, max %6.1f ms)\n",
                what, median(wall), *std::max_element(wall.begin(), wall.end()), median(cpu),
                *std::max_element(cpu.begin(), cpu.end()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // No keyring here: the protected store reports itself unavailable, which the vault tolerates.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    ServerThread remote;
    QTemporaryDir folder;
    VaultOptions options;
    options.dataFolder = folder.path();
    options.secureService = QStringLiteral("HalvoLoopBench");
    VaultRepository repo(options);
    await(repo.bootstrap());
    await(repo.setServerUrl(remote.url));
    await(repo.registerAccount(kEmail, kPassword, std::nullopt));

    std::fprintf(stderr, "filling the vault with %d hosts...\n", kItems);
    Json entries = Json::array();
    std::vector<std::string> own;
    for (int i = 0; i < kItems; ++i) {
        HostPayload host;
        host.name_ = "host-" + std::to_string(i);
        host.hostname = "10.1." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        host.username = "deploy";
        own.push_back(newId());
        entries.push_back(Json{{"id", own.back()}, {"payload", host.toJson()}});
    }
    const std::string file = await(VaultCrypto::sealBackup(Json{{"items", entries}}, "backup"));
    await(repo.importBackup(file, "backup"));
    // The imported items must all be pushed, then pulled back by one sync, before measuring, so
    // that no leftover work lands in the first run.
    test::waitUntil([&] { return repo.state().pendingCount() == 0; }, std::chrono::minutes(20));
    await(repo.sync());
    settleFor(1000);
    std::fprintf(stderr, "%zu items; measuring\n", repo.state().items.size());

    std::vector<Step> idle, merge, save, saveAndPush;
    for (int run = 0; run < kRuns; ++run) {
        idle.push_back(longestStep([] {},
                                   [clock = QElapsedTimer()]() mutable {
                                       if (!clock.isValid()) clock.start();
                                       return clock.elapsed() < 2000;
                                   }));

        auto page = FakeAccountServer::status(200, "/api/v1/sync");
        // Each run starts its page 200,000 revisions above the last: run 0 at the current revision
        // plus 1, run 1 at plus 200,001. Pages therefore never overlap, even if the server's own
        // revision does not move.
        page.body = tombstonePage(own, remote.revision() + 1 + std::int64_t(run) * kItems * 2);
        remote.addFault(page);
        bool merged = false;
        std::exception_ptr syncFailure;
        std::optional<QCoro::Task<void>> syncing;
        merge.push_back(
            longestStep([&] { syncing.emplace(test::detail::captureVoid(repo.sync(), syncFailure, merged)); },
                        [&] { return !merged; }));
        // Only the vault's sync message is printed here; syncFailure is not read.
        if (repo.state().syncMessage)
            std::fprintf(stderr, "sync failed: %s\n", qPrintable(*repo.state().syncMessage));
        // Work left queued by the merge runs here, so it is not counted against the save.
        settleFor(500);

        auto host = std::make_shared<HostPayload>();
        host->name_ = "new-" + std::to_string(run);
        bool saved = false;
        std::optional<QCoro::Task<void>> saving;
        std::exception_ptr failure;
        // Wraps saveItem in a Task<void> so that it can go through captureVoid the same way sync
        // does.
        auto saveOnce = [&]() -> QCoro::Task<void> { co_await repo.saveItem(host); };
        save.push_back(
            longestStep([&] { saving.emplace(test::detail::captureVoid(saveOnce(), failure, saved)); },
                        [&] { return !saved; }));
        saveAndPush.push_back(save.back());
        const Step pushing = longestStep([] {},
                                         [&, clock = QElapsedTimer()]() mutable {
                                             if (!clock.isValid()) clock.start();
                                             // Runs until nothing is left to push, and for at
                                             // least one second, so the push and the write after
                                             // it fall inside the measured stretch.
                                             return repo.state().pendingCount() > 0 || clock.elapsed() < 1000;
                                         });
        // The combined figure is the longer of the save's step and the push's step, not their sum.
        saveAndPush.back().wallMs = std::max(saveAndPush.back().wallMs, pushing.wallMs);
        saveAndPush.back().cpuMs = std::max(saveAndPush.back().cpuMs, pushing.cpuMs);
    }

    std::printf("Longest event-loop step with %zu items in the vault, %d runs each:\n",
                repo.state().items.size(), kRuns);
    report("idle (control)", idle);
    report("merging a page of 100,000 tombstones", merge);
    report("one save (until it returns)", save);
    report("one save with its push and write", saveAndPush);
    return 0;
}
