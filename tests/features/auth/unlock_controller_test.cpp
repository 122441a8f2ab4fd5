/*
 * Tests UnlockController on a vault that the fixture has locked, with a ScriptedConfirmer standing
 * in for the device's prompt. The controller's starting mode follows the repository's
 * quickUnlockAvailable: password mode when it is off, quick mode when it is on. Each test acts and
 * then uses idle() to wait until busy and prompting are both clear before it reads state.
 */
#include "features/auth/unlock_controller.h"

#include "auth_fixture.h"

using namespace halvo;
using namespace halvo::test;

namespace {

class UnlockTest : public AuthTest {
  protected:
    // A locked vault; with `quick`, one whose device can confirm and keeps the stored key.
    void lockedVault(bool quick) {
        // quickCapable is set before restart() so that the rebuilt repository sees it; the
        // assertion at the end confirms quick unlock is available exactly when it was asked for.
        quickCapable = quick;
        restart();
        registerAccount();
        repo->lock();
        ASSERT_EQ(repo->state().status, VaultStatus::locked);
        ASSERT_EQ(repo->state().quickUnlockAvailable, quick);
    }
    static bool idle(UnlockController& c) {
        // Both flags are checked because a quick unlock first holds prompting while the confirmer
        // is open and then busy while it unlocks.
        return waitUntil([&] { return !c.state().busy && !c.state().prompting; }, std::chrono::seconds(30));
    }
    ScriptedConfirmer confirmer;
};

TEST_F(UnlockTest, PasswordModeRefusesEmptyAndWrongThenUnlocks) {
    lockedVault(false);
    UnlockController screen(*repo, confirmer);
    EXPECT_TRUE(screen.state().usePassword);
    // In password mode, start() opens no prompt.
    screen.start();
    EXPECT_EQ(confirmer.asked, 0);

    // Unlocking with an empty password fails at once without ever becoming busy.
    screen.unlock();
    EXPECT_EQ(screen.state().failure, QStringLiteral("Enter your master password to unlock."));
    EXPECT_FALSE(screen.state().busy);

    screen.setPassword(QStringLiteral("not it at all"));
    screen.unlock();
    EXPECT_TRUE(screen.state().busy);
    EXPECT_FALSE(screen.state().failure.has_value());
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(screen.state().failure, QStringLiteral("That master password did not unlock this vault."));
    // A wrong password also empties the field, so the next attempt starts blank.
    EXPECT_TRUE(screen.state().password.isEmpty());
    EXPECT_EQ(repo->state().status, VaultStatus::locked);

    screen.setPassword(QString::fromStdString(kMasterPassword));
    screen.unlock();
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(repo->state().status, VaultStatus::unlocked);
}

TEST_F(UnlockTest, QuickModePromptsAtOnceAndCancellingStaysQuick) {
    lockedVault(true);
    // A false answer acts as a cancelled prompt. With kinds cleared, quickLabel names the device
    // passcode, as the check below shows.
    confirmer.answer = false;
    confirmer.kinds.clear();
    UnlockController screen(*repo, confirmer);
    EXPECT_FALSE(screen.state().usePassword);
    screen.start();
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(confirmer.asked, 1);
    EXPECT_FALSE(screen.state().usePassword);
    // A cancelled prompt is not a failure: there is no sentence, and the controller stays in quick
    // mode.
    EXPECT_FALSE(screen.state().failure.has_value());
    EXPECT_EQ(screen.quickLabel(), QStringLiteral("Unlock with device passcode"));

    confirmer.answer = true;
    screen.quickUnlock();
    EXPECT_TRUE(screen.state().prompting);
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(repo->state().status, VaultStatus::unlocked);
}

TEST_F(UnlockTest, QuickFailuresLandInPasswordModeWithTheSentence) {
    lockedVault(true);
    UnlockController screen(*repo, confirmer);
    confirmer.answer.reset();  // the platform fails
    screen.quickUnlock();
    ASSERT_TRUE(idle(screen));
    EXPECT_TRUE(screen.state().usePassword);
    EXPECT_EQ(screen.state().failure, QStringLiteral("Something went wrong. Try again."));

    // The stored key is gone: the repository's own sentence.
    runTask(SecureStore(service).clearQuickUnlockKey());
    // With the stored key cleared, a confirmed prompt still cannot unlock, and the repository's
    // own sentence reaches the failure field.
    confirmer.answer = true;
    screen.quickUnlock();
    ASSERT_TRUE(idle(screen));
    EXPECT_TRUE(screen.state().usePassword);
    EXPECT_EQ(screen.state().failure, QStringLiteral("Quick unlock is not set up on this device."));
    EXPECT_EQ(repo->state().status, VaultStatus::locked);
}

TEST_F(UnlockTest, SignOutEndsOnSignedOut) {
    lockedVault(false);
    UnlockController screen(*repo, confirmer);
    screen.signOut();
    // The controller signs out directly without asking; the screen tests show the question that
    // the screen puts in front of it.
    ASSERT_TRUE(waitUntil([&] { return repo->state().status == VaultStatus::signedOut; }));
}

}  // namespace
