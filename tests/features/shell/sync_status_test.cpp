#include "features/shell/sync_status_controller.h"

#include "../auth/auth_fixture.h"

using namespace halvo;
using namespace halvo::test;

namespace {

const bool keyringRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);
    return true;
}();

VaultItem waiting(std::string id) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = id;
    return VaultItem{std::move(id), host, 0, 0, 0, false, true};
}

TEST(SyncLineTest, FirstMatchingStateWins) {
    VaultState base;
    base.status = VaultStatus::unlocked;
    const QDateTime at(QDate(2026, 3, 4), QTime(15, 7), Qt::LocalTime);
    struct Case {
        std::function<void(VaultState&)> change;
        SyncLineKind kind;
        QString label, detail;
    };
    const Case cases[] = {
        {[](VaultState&) {}, SyncLineKind::synced, QStringLiteral("Synced"), QString()},
        {[&](VaultState& s) { s.lastSyncAt = at; }, SyncLineKind::synced, QStringLiteral("Synced"),
         QStringLiteral("3:07 PM")},
        {[](VaultState& s) { s.offline = true; }, SyncLineKind::offline, QStringLiteral("Offline"),
         QStringLiteral("Vault available on this device")},
        {[](VaultState& s) {
             s.offline = true;
             s.items = {waiting("a")};
         },
         SyncLineKind::offline, QStringLiteral("Offline"), QStringLiteral("1 change waiting")},
        {[](VaultState& s) {
             s.offline = true;
             s.items = {waiting("a"), waiting("b"), waiting("c")};
             s.syncMessage = QStringLiteral("ignored while offline");
         },
         SyncLineKind::offline, QStringLiteral("Offline"), QStringLiteral("3 changes waiting")},
        {[](VaultState& s) {
             s.syncing = true;
             s.offline = true;
         },
         SyncLineKind::syncing, QStringLiteral("Syncing"), QString()},
        {[](VaultState& s) { s.syncMessage = QStringLiteral("The server refused the change."); },
         SyncLineKind::paused, QStringLiteral("Sync paused"),
         QStringLiteral("The server refused the change.")},
        {[&](VaultState& s) {
             s.keychainAvailable = false;
             s.lastSyncAt = at;
         },
         SyncLineKind::paused, QStringLiteral("Sync paused"), kNoKeyringSentence},
    };
    for (const Case& c : cases) {
        VaultState state = base;
        c.change(state);
        const SyncLine line = syncLineFor(state);
        EXPECT_EQ(line.kind, c.kind) << c.label.toStdString();
        EXPECT_EQ(line.label, c.label);
        EXPECT_EQ(line.detail, c.detail);
        EXPECT_EQ(line.accessibleText(), c.detail.isEmpty() ? c.label : c.label + ". " + c.detail);
    }
}

TEST(SyncLineTest, NoticeWordsFollowTheCount) {
    EXPECT_EQ(offlineNoticeMessage(0),
              QStringLiteral(
                  "Everything is saved on this device. Sync resumes on its own once the servers are back."));
    EXPECT_EQ(offlineNoticeMessage(1),
              QStringLiteral(
                  "Your change is saved on this device. Sync resumes on its own once the servers are back."));
    EXPECT_EQ(offlineNoticeMessage(3),
              QStringLiteral("Your 3 changes are saved on this device. Sync resumes on its "
                             "own once the servers are back."));
}

// A clock the test moves by hand.
struct ManualTimers {
    struct Pending {
        std::chrono::milliseconds after;
        std::function<void()> fire;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Pending>> started;
    NoticeTimer timer() {
        return [this](std::chrono::milliseconds after, std::function<void()> fire) -> std::function<void()> {
            auto pending = std::make_shared<Pending>(Pending{after, std::move(fire)});
            started.push_back(pending);
            return [pending] { pending->cancelled = true; };
        };
    }
};

class SyncNoticeTest : public AuthTest {};

TEST_F(SyncNoticeTest, ManualSyncOfflineShowsTheNoticeForTwelveSeconds) {
    registerAccount();
    ManualTimers clock;
    SyncStatusController line(*repo, clock.timer());
    auto syncNow = [&] {
        line.syncNow();
        EXPECT_FALSE(line.canSync());
        ASSERT_TRUE(waitUntil([&] { return !repo->state().syncing; }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
    };
    server->addFault({.times = -1, .status = 503});
    syncNow();
    EXPECT_EQ(line.line().label, QStringLiteral("Offline"));
    ASSERT_TRUE(line.noticeShown());
    ASSERT_EQ(clock.started.size(), 1u);
    EXPECT_EQ(clock.started[0]->after, std::chrono::milliseconds(12'000));

    // Offline again: the timer starts over.
    syncNow();
    ASSERT_EQ(clock.started.size(), 2u);
    EXPECT_TRUE(clock.started[0]->cancelled);
    EXPECT_TRUE(line.noticeShown());
    clock.started[1]->fire();
    EXPECT_FALSE(line.noticeShown());

    // Dismiss hides it at once; an online sync hides it and cancels the timer.
    syncNow();
    line.dismissNotice();
    EXPECT_FALSE(line.noticeShown());
    syncNow();
    EXPECT_TRUE(line.noticeShown());
    server->clearFaults();
    syncNow();
    EXPECT_FALSE(line.noticeShown());
    EXPECT_TRUE(clock.started.back()->cancelled);
    EXPECT_EQ(line.line().label, QStringLiteral("Synced"));
    EXPECT_FALSE(line.line().detail.isEmpty());
}

}  // namespace
