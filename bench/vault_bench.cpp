// A vault of 10,000 hosts against the fake account server on loopback: saveItem latency (it
// reseals and rewrites the whole vault), unlock without the Argon2id derivation, and a full
// first sync. Run: build/bench/vault_bench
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

#include <cstdio>

using namespace halvo;
using halvo::test::runTask;

namespace {

constexpr int kHosts = 10'000;
const std::string kPassword = "bench master password";
const std::string kEmail = "bench@example.com";

struct World {
    test::FakeAccountServer server;
    QTemporaryDir folderA, folderB;
    std::unique_ptr<VaultRepository> a, b;
    double resealMs = 0, deriveMs = 0, signInMs = 0, unlockMs = 0;
};
World* world = nullptr;

std::unique_ptr<VaultRepository> device(const QTemporaryDir& folder, const QString& service) {
    VaultOptions options;
    options.dataFolder = folder.path();
    options.secureService = service;
    auto repo = std::make_unique<VaultRepository>(options);
    runTask(repo->bootstrap());
    runTask(repo->setServerUrl(world->server.url()));
    return repo;
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

void setUp() {
    world->server.start();
    world->a = device(world->folderA, "HalvoBenchA");
    runTask(world->a->registerAccount(kEmail, kPassword, std::nullopt));

    // Fill the vault in one go through a backup of 10,000 hosts.
    Json items = Json::array();
    for (int i = 0; i < kHosts; ++i) {
        HostPayload host;
        host.name_ = "host-" + std::to_string(i);
        host.hostname = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        host.username = "deploy";
        host.tags = {"bench", "fleet"};
        host.notes = "Rack " + std::to_string(i % 40);
        items.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                             {"payload", host.toJson()}});
    }
    const std::string file = runTask(VaultCrypto::sealBackup(Json{{"items", items}}, "backup"));
    runTask(world->a->importBackup(file, "backup"));
    test::waitUntil([] { return world->a->state().pendingCount() == 0; }, std::chrono::minutes(5));

    QElapsedTimer t;
    t.start();
    runTask(VaultCrypto::deriveMasterKey(KdfParams(), kPassword, VaultCrypto::randomBytes(16)));
    world->deriveMs = msSince(t);

    world->b = device(world->folderB, "HalvoBenchB");
    t.restart();
    runTask(world->b->signIn(kEmail, kPassword), std::chrono::minutes(5));
    world->signInMs = msSince(t);
    if (world->b->state().live().size() != std::size_t(kHosts)) std::fprintf(stderr, "sync incomplete\n");

    // What a save spends on resealing alone.
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    t.restart();
    for (const VaultItem& item : world->b->state().items) {
        benchmark::DoNotOptimize(VaultCrypto::_seal(item.id, key, item.payload->toJson().dump()));
    }
    world->resealMs = msSince(t);

    world->b->lock();
    t.restart();
    runTask(world->b->unlock(kPassword));
    world->unlockMs = msSince(t);
    test::waitUntil([] { return !world->b->state().syncing; });
}

void BM_SaveItemIn10kVault(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        auto host = std::make_shared<HostPayload>();
        host->name_ = "new-" + std::to_string(n++);
        QElapsedTimer t;
        t.start();
        runTask(world->b->saveItem(host));
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        test::waitUntil([] { return world->b->state().pendingCount() == 0; });
    }
}
BENCHMARK(BM_SaveItemIn10kVault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
    World w;
    world = &w;
    setUp();
    std::printf("Argon2id derivation (default parameters): %.0f ms\n", w.deriveMs);
    std::printf("sign-in with the full first sync of %d items: %.0f ms; less two derivations: %.0f ms\n",
                kHosts, w.signInMs, w.signInMs - 2 * w.deriveMs);
    std::printf("unlock of %d items: %.0f ms; less the derivation: %.0f ms\n", kHosts, w.unlockMs,
                w.unlockMs - w.deriveMs);
    std::printf("resealing %d items (JSON and seal, no file write): %.0f ms\n", kHosts, w.resealMs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    w.a.reset();
    w.b.reset();
    return 0;
}
