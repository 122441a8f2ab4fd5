// Vaults of 10,000 and 100,000 hosts against the fake account server on loopback: saveItem
// latency, unlock without the Argon2id derivation, and a full first sync. The 10,000-item
// figures are the reference for the 100,000-item ones: a save costs what its one item costs,
// so the two stay close. Run: build/bench/vault_bench (it ends with the 100,000-item save's
// median as `vault-save-ms items=100000 ms=N`).
#include "core/crypto/vault_crypto.h"
#include "core/vault/vault_repository.h"
#include "models/json.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace halvo;
using halvo::test::runTask;

namespace {

constexpr int kSmall = 10'000;
constexpr int kLarge = 100'000;
constexpr int kUnlocks = 3;
const std::string kPassword = "bench master password";

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

struct World {
    int hosts = 0;
    QTemporaryDir folderA, folderB;
    std::unique_ptr<VaultRepository> a, b;
    double resealMs = 0, signInMs = 0;
    std::vector<double> deriveMs, unlockMs, saveMs;
};

struct Bench {
    test::FakeAccountServer server;
    double deriveMs = 0;
    std::map<int, std::unique_ptr<World>> worlds;
};
Bench* bench = nullptr;

std::unique_ptr<VaultRepository> device(const QTemporaryDir& folder, const QString& service) {
    VaultOptions options;
    options.dataFolder = folder.path();
    options.secureService = service;
    auto repo = std::make_unique<VaultRepository>(options);
    runTask(repo->bootstrap());
    runTask(repo->setServerUrl(bench->server.url()));
    return repo;
}

void fill(World& w) {
    const std::string email = "bench" + std::to_string(w.hosts) + "@example.com";
    const QString tag = QString::number(w.hosts);
    w.a = device(w.folderA, QStringLiteral("HalvoBenchA") + tag);
    runTask(w.a->registerAccount(email, kPassword, std::nullopt), std::chrono::minutes(5));

    // Fill the vault in one go through a backup.
    Json items = Json::array();
    for (int i = 0; i < w.hosts; ++i) {
        HostPayload host;
        host.name_ = "host-" + std::to_string(i);
        host.hostname = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                        std::to_string(i % 256);
        host.username = "deploy";
        host.tags = {"bench", "fleet"};
        host.notes = "Rack " + std::to_string(i % 40);
        items.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                             {"payload", host.toJson()}});
    }
    const std::string file = runTask(VaultCrypto::sealBackup(Json{{"items", items}}, "backup"));
    runTask(w.a->importBackup(file, "backup"), std::chrono::minutes(5));
    test::waitUntil([&] { return w.a->state().pendingCount() == 0; }, std::chrono::minutes(10));

    w.b = device(w.folderB, QStringLiteral("HalvoBenchB") + tag);
    QElapsedTimer t;
    t.start();
    runTask(w.b->signIn(email, kPassword), std::chrono::minutes(10));
    w.signInMs = msSince(t);
    if (w.b->state().live().size() != std::size_t(w.hosts)) std::fprintf(stderr, "sync incomplete\n");
    std::printf("%d items: sign-in with the full first sync %.0f ms, less two derivations %.0f ms\n", w.hosts,
                w.signInMs, w.signInMs - 2 * bench->deriveMs);
    std::fflush(stdout);
    test::waitUntil([&] { return !w.b->state().syncing; }, std::chrono::minutes(5));

    // What sealing every item afresh would cost one save.
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    t.restart();
    for (const VaultItem& item : w.b->state().items) {
        benchmark::DoNotOptimize(VaultCrypto::_seal(item.id, key, item.payload->toJson().dump()));
    }
    w.resealMs = msSince(t);

    // The derivation is measured beside each unlock, so that load shifts both alike.
    for (int i = 0; i < kUnlocks; ++i) {
        t.restart();
        runTask(VaultCrypto::deriveMasterKey(KdfParams(), kPassword, VaultCrypto::randomBytes(16)));
        w.deriveMs.push_back(msSince(t));
        w.b->lock();
        t.restart();
        runTask(w.b->unlock(kPassword), std::chrono::minutes(5));
        w.unlockMs.push_back(msSince(t));
        test::waitUntil([&] { return !w.b->state().syncing; }, std::chrono::minutes(5));
    }
}

void BM_SaveItem(benchmark::State& state) {
    World& w = *bench->worlds.at(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        auto host = std::make_shared<HostPayload>();
        host->name_ = "new-" + std::to_string(n++);
        QElapsedTimer t;
        t.start();
        runTask(w.b->saveItem(host), std::chrono::minutes(2));
        const double ms = msSince(t);
        state.SetIterationTime(ms / 1e3);
        w.saveMs.push_back(ms);
        // The push, its answer and the write after it, before the next save.
        test::waitUntil([&] { return w.b->state().pendingCount() == 0 && !w.b->state().syncing; },
                        std::chrono::minutes(2));
    }
}
BENCHMARK(BM_SaveItem)
    ->ArgName("items")
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A page of items sealed under another key (or their tombstones) merged into an empty vault.
// Linear, the larger page merges as many items a second as the smaller one, its reference.
void BM_MergeUnopenedPage(benchmark::State& state) {
    const auto count = std::size_t(state.range(0));
    const bool deleted = state.range(1) != 0;
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    const SecretBytes other(VaultCrypto::randomBytes(32).data(), 32);
    std::vector<RemoteItem> remote;
    remote.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        remote.push_back({id, deleted ? std::string() : VaultCrypto::_seal(id, other, R"({"type":"host"})"),
                          std::int64_t(i + 1), deleted, 1, 1});
    }
    // Each unreadable item is logged; the log is not what is measured.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        std::vector<StoredItem> unreadable;
        benchmark::DoNotOptimize(mergeRemote({}, remote, key, unreadable));
    }
    qInstallMessageHandler(previous);
    state.counters["items_per_s"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MergeUnopenedPage)
    ->ArgNames({"items", "tombstones"})
    ->Args({50'000, 0})
    ->Args({100'000, 0})
    ->Args({50'000, 1})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // No keyring here: the protected store reports itself unavailable, which the vault tolerates.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    Bench b;
    bench = &b;
    b.server.start();
    QElapsedTimer t;
    t.start();
    runTask(VaultCrypto::deriveMasterKey(KdfParams(), kPassword, VaultCrypto::randomBytes(16)));
    b.deriveMs = msSince(t);
    std::printf("Argon2id derivation (default parameters): %.0f ms\n", b.deriveMs);
    for (int hosts : {kSmall, kLarge}) {
        auto w = std::make_unique<World>();
        w->hosts = hosts;
        fill(*w);
        const double unlock = median(w->unlockMs);
        const double derive = median(w->deriveMs);
        std::printf("%d items: unlock %.0f ms (median of %d), less the derivation (%.0f ms) %.0f ms\n", hosts,
                    unlock, kUnlocks, derive, unlock - derive);
        std::printf("%d items: sealing every item afresh (JSON and seal, no file write) %.0f ms\n", hosts,
                    w->resealMs);
        std::fflush(stdout);
        b.worlds[hosts] = std::move(w);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int hosts : {kSmall, kLarge}) {
        const World& w = *b.worlds.at(hosts);
        if (!w.saveMs.empty())
            std::printf("save in a vault of %d items: median %.1f ms of %zu\n", hosts, median(w.saveMs),
                        w.saveMs.size());
    }
    const World& large = *b.worlds.at(kLarge);
    if (!large.saveMs.empty()) std::printf("vault-save-ms items=%d ms=%.0f\n", kLarge, median(large.saveMs));
    b.worlds.clear();
    return 0;
}
