/*
 * Widget tests of UnlockScreen. Parts are found by object name through the ScreenTest helpers, and
 * the vault is locked as in the controller tests. open() installs a HeldConfirmer so that a
 * quick-unlock prompt stays open until the test calls release(), which lets the test check which
 * controls wait while the prompt is up. The sign-out tests find the question dialog by name and
 * visibility. One of them holds the server's logout reply to see the loading state, and it saves
 * two screenshots along the way.
 */
#include "features/auth/unlock_screen.h"

#include "design/components/confirm_action.h"
#include "screen_fixture.h"
#include "support/screenshots.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPromise>

#include <memory>
#include <utility>
#include <vector>

using namespace halvo;
using namespace halvo::test;

namespace {

// A confirmer whose prompt stays open until the test answers it.
class HeldConfirmer : public ScriptedConfirmer {
  public:
    // Each call adds a started promise and awaits its future, which finishes only in release().
    // Only then does the base class answer with the scripted answer, so the test may change answer
    // while the prompt is held.
    QCoro::Task<bool> confirm(QString reason, UserConfirmOptions options) override {
        auto held = std::make_shared<QPromise<void>>();
        held->start();
        _held.push_back(held);
        QFuture<void> opened = held->future();
        co_await opened;
        auto answered = ScriptedConfirmer::confirm(std::move(reason), options);
        const bool confirmed = co_await answered;
        co_return confirmed;
    }
    void release() {
        // exchange empties the list before anything is finished, so a prompt opened while the held
        // ones finish lands in the fresh list and waits for the next release rather than touching
        // the list being looped over.
        for (const auto& held : std::exchange(_held, {})) held->finish();
    }

  private:
    // The promises stay here until release(); a QPromise destroyed unfinished would end its future
    // early and free the prompt by itself.
    std::vector<std::shared_ptr<QPromise<void>>> _held;
};

class UnlockScreenTest : public ScreenTest {
  protected:
    void lockedVault(bool quick) {
        quickCapable = quick;
        restart();
        registerAccount();
        repo->lock();
    }
    UnlockScreen* open() {
        auto& c = screens();
        auto held = std::make_unique<HeldConfirmer>();
        // prompt stays a raw pointer because the container takes ownership of the confirmer on the
        // next line.
        prompt = held.get();
        prompt->kinds.clear();
        // The default answer is false, so a release made without setting an answer reads as a
        // cancelled prompt.
        prompt->answer = false;
        // In place of the fixture's confirmer: this one holds its prompt.
        c.set<UserConfirmer>(userConfirmerProvider, std::move(held));
        return show(new UnlockScreen(c));
    }
    // pageTitle tells the modes apart: "Halvo is locked" in quick mode and "Unlock" in password
    // mode.
    QString title() const { return part<HText>("pageTitle")->text(); }
    bool idle(UnlockScreen* screen) {
        return waitUntil(
            [&] { return !screen->controller().state().busy && !screen->controller().state().prompting; },
            std::chrono::seconds(30));
    }
    HeldConfirmer* prompt = nullptr;
};

TEST_F(UnlockScreenTest, PasswordModeRefusesEmptyAndWrongThenOpens) {
    lockedVault(false);
    UnlockScreen* screen = open();
    EXPECT_EQ(title(), QStringLiteral("Unlock"));
    EXPECT_EQ(part<HText>("pageSubtitle")->text(), QString::fromStdString(email));
    EXPECT_FALSE(button("quickUnlockSecondaryButton")->isVisible());
    HTextField* password = field("unlockPasswordField");
    // Focused on entry: the password and Enter, with no click first.
    EXPECT_TRUE(hasFocus(password));

    auto* banner = part<HBanner>("unlockBanner");
    // Return pressed with the field still empty shows the empty-password sentence without
    // contacting anything.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(bannerShown(banner, QStringLiteral("Vault stayed locked"),
                            QStringLiteral("Enter your master password to unlock.")));

    // While it unlocks: the field, sign-out and the button are out of reach.
    retype(password, QStringLiteral("not it at all"));
    pressReturn(password);
    // The banner hides as soon as a new attempt starts.
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(password->isEnabled());
    EXPECT_FALSE(shown<HButton>("signOutButton")->isActive());
    EXPECT_EQ(button("unlockButton")->shownLabel(), QStringLiteral("Unlocking"));
    ASSERT_TRUE(idle(screen));
    EXPECT_TRUE(bannerShown(banner, QStringLiteral("Vault stayed locked"),
                            QStringLiteral("That master password did not unlock this vault.")));
    // After a failure the field is emptied and focused again, ready for the next attempt without a
    // click.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(hasFocus(password));
    EXPECT_TRUE(shown<HButton>("signOutButton")->isActive());
    click(banner->dismissButton());
    EXPECT_FALSE(banner->isVisible());

    // This attempt types into the editor and clicks the button, covering the path that Return did
    // not.
    QTest::keyClicks(password->editor(), QString::fromStdString(kMasterPassword));
    click(button("unlockButton"));
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().status == VaultStatus::unlocked; }, std::chrono::seconds(30)));
    // Password mode never opened the device prompt.
    EXPECT_EQ(prompt->asked, 0);
}

TEST_F(UnlockScreenTest, QuickModePromptsAtOnceAndOnlyItsButtonsWaitForThePrompt) {
    lockedVault(true);
    UnlockScreen* screen = open();
    EXPECT_EQ(title(), QStringLiteral("Halvo is locked"));
    // Quick mode opens the prompt on entry, and the HeldConfirmer keeps it open.
    ASSERT_TRUE(waitUntil([&] { return screen->controller().state().prompting; }));
    HButton* quick = button("quickUnlockButton");
    // Only the quick button waits for the prompt; switching to the password and signing out stay
    // available.
    EXPECT_FALSE(quick->isActive());
    EXPECT_TRUE(button("usePasswordButton")->isActive());
    EXPECT_TRUE(shown<HButton>("signOutButton")->isActive());
    // No enrolled biometrics: the device passcode names the button.
    EXPECT_EQ(quick->label(), QStringLiteral("Unlock with device passcode"));

    // Cancelled: quick mode stays, with its button ready again and nothing said.
    prompt->release();
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(prompt->asked, 1);
    EXPECT_EQ(title(), QStringLiteral("Halvo is locked"));
    EXPECT_TRUE(quick->isActive());
    EXPECT_FALSE(part<HBanner>("unlockBanner")->isVisible());

    // Password mode offers quick unlock as the second button; a failed prompt stays there.
    click(button("usePasswordButton"));
    EXPECT_EQ(title(), QStringLiteral("Unlock"));
    EXPECT_TRUE(hasFocus(field("unlockPasswordField")));
    HButton* second = button("quickUnlockSecondaryButton");
    ASSERT_TRUE(second->isVisible());
    EXPECT_EQ(second->label(), QStringLiteral("Unlock with device passcode"));
    // With no answer set, the base confirmer reports a platform failure, which moves the screen to
    // password mode with a sentence.
    prompt->answer.reset();
    click(second);
    // While the secondary prompt is held, only its button is inactive and the password field stays
    // usable.
    EXPECT_FALSE(second->isActive());
    EXPECT_TRUE(field("unlockPasswordField")->isEnabled());
    prompt->release();
    ASSERT_TRUE(idle(screen));
    EXPECT_EQ(title(), QStringLiteral("Unlock"));
    EXPECT_TRUE(bannerShown(part<HBanner>("unlockBanner"), QStringLiteral("Vault stayed locked"),
                            QStringLiteral("Something went wrong. Try again.")));

    prompt->answer = true;
    click(second);
    // The click opens a new held prompt, and this release lets it answer yes.
    prompt->release();
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().status == VaultStatus::unlocked; }, std::chrono::seconds(30)));
}

TEST_F(UnlockScreenTest, SignOutAsksFirst) {
    lockedVault(false);
    open();
    // The question on screen now, if any.
    auto question = [&]() -> HConfirmDialog* {
        // Only a visible dialog counts, so a question that has closed reads as nullptr.
        for (auto* dialog : window->findChildren<HConfirmDialog*>(QStringLiteral("signOutQuestion")))
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };
    click(shown<HButton>("signOutButton"));
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    EXPECT_TRUE(question()->isDestructive());
    click(question()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !question(); }));
    // Cancelling the question leaves the vault locked.
    EXPECT_EQ(vault().state().status, VaultStatus::locked);

    click(shown<HButton>("signOutButton"));
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    click(question()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return vault().state().status == VaultStatus::signedOut; },
                          std::chrono::seconds(30)));
}

TEST_F(UnlockScreenTest, SignOutNamesChangesThatWouldBeLostAndShowsItIsBusy) {
    // Quick unlock is switched off so that the screen opens in password mode.
    quickCapable = false;
    restart();
    registerAccount();
    // Two saves the server never took: they exist only on this device.
    server->addFault(FakeAccountServer::status(503, "/api/v1/items", -1));
    runTask(repo->saveItem(std::make_shared<SnippetPayload>()));
    runTask(repo->saveItem(std::make_shared<SnippetPayload>()));
    // The test waits for the offline state so that both saves are recorded as pending before the
    // lock.
    waitUntil([&] { return repo->state().offline; });
    repo->lock();
    // Faults are cleared only after the lock, so the sign-out below meets just the fault it adds
    // itself.
    server->clearFaults();
    open();
    auto question = [&]() -> HConfirmDialog* {
        for (auto* dialog : window->findChildren<HConfirmDialog*>(QStringLiteral("signOutQuestion")))
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };
    click(shown<HButton>("signOutButton"));
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; })) << "the sign-out question never showed";
    // The count 2 in the sentence comes from the two saves the server refused.
    EXPECT_EQ(
        question()->messageText()->text(),
        QStringLiteral("2 changes have not reached the sync server yet and will be lost. The offline copy "
                       "is removed from this device."));
    EXPECT_EQ(question()->confirmButton()->label(), QStringLiteral("Sign out and lose them"));
    saveShot(window.get(), QStringLiteral("auth"), QStringLiteral("unlock-sign-out-question"));

    // A server that does not answer the sign-out: the button says it is at work meanwhile.
    auto stalled = FakeAccountServer::status(204, "/api/v1/auth/logout");
    // hold keeps the logout reply on the server until releaseHeld().
    stalled.hold = true;
    server->addFault(stalled);
    click(question()->confirmButton());
    // One held request shows that the sign-out reached the server and is waiting, so the screen is
    // checked mid sign-out.
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; })) << "sign-out never reached the server";
    EXPECT_TRUE(shown<HButton>("signOutButton")->isLoading());
    // Nothing else works meanwhile, and nothing looks as if it did.
    EXPECT_FALSE(shown<HTextField>("unlockPasswordField")->isEnabled());
    EXPECT_FALSE(shown<HButton>("unlockButton")->isActive());
    saveShot(window.get(), QStringLiteral("auth"), QStringLiteral("unlock-signing-out"));
    // Releasing the held reply lets the sign-out finish, which the status wait below confirms.
    server->releaseHeld();
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().status == VaultStatus::signedOut; }, std::chrono::seconds(30)))
        << "sign-out never finished";
}

}  // namespace
