// Three devices on one account against the fake server, for a fixed number of random steps
// from a seed: edits, deletions, going offline and online, syncs, answers cut after the
// server acted, restarts. After every round each device must show what a simple model of
// "the later change wins" gives, with no acknowledged change lost.
//
// HALVO_SOAK_SEED picks the seed (0: a random one) and HALVO_SOAK_STEPS the number of steps;
// the seed in use is printed, so that a failing run can be run again.
#include "core/vault/vault_repository.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "vault_device.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace halvo;
using halvo::test::FakeAccountServer;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {
namespace soak {

const std::string kPassword = "a soak of three devices";
const std::string kDeleted = "<deleted>";

std::uint64_t chosenSeed() {
    const QByteArray given = qgetenv("HALVO_SOAK_SEED");
    if (given.isEmpty()) return 20261217;
    const std::uint64_t seed = given.toULongLong();
    if (seed != 0) return seed;
    std::random_device random;
    return (std::uint64_t(random()) << 32) | random();
}

int chosenSteps() {
    bool ok = false;
    const int steps = qEnvironmentVariableIntValue("HALVO_SOAK_STEPS", &ok);
    return ok && steps > 0 ? steps : 300;
}

// Waits until the clock has moved on, so that each step happens strictly after the last.
void clockMovesOn() {
    const std::int64_t at = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > at; }));
}

// A phone: a device that can confirm its user, so quick unlock is on and most restarts skip
// the password's key derivation.
struct Phone : halvo::test::VaultDevice {
    explicit Phone(FakeAccountServer& server) : VaultDevice(server, /*canConfirm=*/true) {}
    void restart(bool withPassword) {
        VaultDevice::restart();
        if (withPassword) {
            runTask(repo->unlock(kPassword));
        } else {
            runTask(repo->unlockWithStoredKey());
        }
        settle();
    }
};

// One acknowledged change: an item's new name, or its deletion.
struct Change {
    std::uint64_t serial = 0;
    std::string value;
    int step = 0;  // when it was made, or when the server took it
};

// The later change wins: a change waiting on a device reaches the server when the device
// next exchanges with it, unless the server holds a change made after it by then.
struct Model {
    std::map<std::string, Change> server;
    std::vector<std::map<std::string, Change>> waiting;

    void exchange(std::size_t device, int step) {
        for (const auto& [id, change] : waiting[device]) {
            auto held = server.find(id);
            if (held != server.end() &&
                (held->second.serial == change.serial || held->second.step > change.step))
                continue;
            server[id] = {change.serial, change.value, step};
        }
        waiting[device].clear();
    }
    std::map<std::string, std::string> live() const {
        std::map<std::string, std::string> items;
        for (const auto& [id, change] : server) {
            if (change.value != kDeleted) items[id] = change.value;
        }
        return items;
    }
};

std::shared_ptr<HostPayload> hostNamed(const std::string& name) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = name;
    host->hostname = "127.0.0.1";
    return host;
}

std::string describe(const std::map<std::string, std::string>& items) {
    std::ostringstream out;
    for (const auto& [id, name] : items) out << "  " << id << " = " << name << "\n";
    return out.str();
}

}  // namespace soak

TEST(VaultSyncSoak, ThreeDevicesAgreeWithTheLaterChangeWins) {
    using namespace soak;
    const std::uint64_t seed = chosenSeed();
    const int steps = chosenSteps();
    std::cout << "vault sync soak: seed " << seed << ", " << steps << " steps (HALVO_SOAK_SEED=" << seed
              << " HALVO_SOAK_STEPS=" << steps << " runs it again)\n";
    SCOPED_TRACE("HALVO_SOAK_SEED=" + std::to_string(seed) + " HALVO_SOAK_STEPS=" + std::to_string(steps));
    std::mt19937_64 random(seed);
    auto below = [&](std::size_t n) {
        return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };

    FakeAccountServer server;
    ASSERT_NE(server.start(), 0);
    const std::string email = "soak-" + std::to_string(seed) + "@example.com";
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < 3; ++i) phones.push_back(std::make_unique<Phone>(server));
    runTask(phones[0]->repo->registerAccount(email, kPassword, std::nullopt));
    runTask(phones[1]->repo->signIn(email, kPassword));
    runTask(phones[2]->repo->signIn(email, kPassword));

    Model model;
    model.waiting.resize(phones.size());
    std::uint64_t serial = 0;
    std::deque<std::string> trail;  // the last steps, for a failure's message
    int step = 0;

    // Ends a device's step as a person's next sync would, and the model with it.
    auto exchange = [&](std::size_t d) {
        runTask(phones[d]->repo->sync());
        if (phones[d]->online()) model.exchange(d, step);
    };
    auto change = [&](std::size_t d, bool deletion) {
        Phone& phone = *phones[d];
        const auto items = phone.shown();
        std::string id;
        if (!items.empty() && (deletion || below(3) != 0))
            id = std::next(items.begin(), long(below(items.size())))->first;
        if (id.empty()) deletion = false;
        const std::string value = "v" + std::to_string(++serial);
        if (deletion) {
            runTask(phone.repo->deleteItem(id));
        } else {
            id = runTask(
                phone.repo->saveItem(hostNamed(value), id.empty() ? std::nullopt : std::optional(id)));
        }
        model.waiting[d][id] = {serial, deletion ? kDeleted : value, step};
        return (deletion ? "deletes " : "saves " + value + " as ") + id;
    };

    const int roundLength = 25;
    for (int done = 0; done < steps;) {
        for (int i = 0; i < roundLength && done < steps; ++i, ++done) {
            clockMovesOn();
            ++step;
            const std::size_t d = below(phones.size());
            Phone& phone = *phones[d];
            std::string what = "device " + std::to_string(d) + (phone.online() ? "" : " (offline)") + ": ";
            const std::size_t kind = below(100);
            if (kind < 40) {
                what += change(d, false);
            } else if (kind < 55) {
                what += change(d, true);
            } else if (kind < 70) {
                if (phone.online()) {
                    phone.goOffline();
                    what += "goes offline";
                } else {
                    phone.goOnline();
                    what += "comes back online";
                }
            } else if (kind < 78) {
                what += "syncs";
            } else if (kind < 86) {
                const bool withPassword = below(4) == 0;
                phone.restart(withPassword);
                what += withPassword ? "restarts, unlocked with the password" : "restarts, unlocked quickly";
            } else {
                // The server takes the push, then the answer is lost or is an error.
                const int status = below(2) == 0 ? 0 : 500;
                server.addFault(FakeAccountServer::afterActing(status, QStringLiteral("/api/v1/items")));
                what += change(d, below(4) == 0) + ", its push answered " + (status ? "500" : "by a cut");
            }
            exchange(d);
            server.clearFaults();
            trail.push_back("step " + std::to_string(step) + ", " + what);
            if (trail.size() > 30) trail.pop_front();
        }

        // The round ends with every device online and synced twice over.
        for (std::size_t d = 0; d < phones.size(); ++d) {
            if (!phones[d]->online()) phones[d]->goOnline();
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t d = 0; d < phones.size(); ++d) {
                clockMovesOn();
                ++step;
                exchange(d);
            }
        }
        std::ostringstream lastSteps;
        for (const std::string& line : trail) lastSteps << "  " << line << "\n";
        const auto expected = model.live();
        for (std::size_t d = 0; d < phones.size(); ++d) {
            const VaultState& state = phones[d]->repo->state();
            ASSERT_EQ(describe(phones[d]->shown()), describe(expected))
                << "device " << d << " after step " << step << "; the last steps:\n"
                << lastSteps.str();
            ASSERT_EQ(state.pendingCount(), 0) << "device " << d << " after step " << step;
            ASSERT_FALSE(state.syncMessage) << "device " << d << " after step " << step;
        }
        for (const auto& [id, held] : model.server) {
            const auto stored = server.item(email, id);
            ASSERT_TRUE(stored) << id;
            EXPECT_EQ(stored->deleted, held.value == kDeleted) << id;
        }
    }
    for (const auto& phone : phones) phone->settle();
}

}  // namespace
