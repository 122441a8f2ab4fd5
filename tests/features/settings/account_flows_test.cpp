// The settings' account actions against the fake account server: devices, the master
// password, account deletion, backups and signing out.
#include "core/storage/local_store.h"
#include "features/settings/account_forms.h"
#include "features/settings/settings_controller.h"
#include "models/json.h"
#include "settings_world.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Each test starts from a new account from freshAccount(), and its email is kept for sign-ins on
// second devices and for server queries.
class AccountFlowsTest : public ::testing::Test {
  protected:
    void SetUp() override { email = freshAccount(); }
    // Faults injected by a test are removed here so they cannot fail the next test's requests. The
    // wait lets any sync still running on the shared vault finish first.
    void TearDown() override {
        world().server->clearFaults();
        waitUntil([] { return !vault().state().syncing; });
    }
    // Waits until the device list has left its first loading phase and no reload is pending. It
    // returns waitUntil's result, so a timeout gives false and the callers' ASSERT stops the test.
    static bool devicesLoaded(SettingsController& c) {
        return waitUntil([&] {
            return c.devices().phase != SettingsController::DevicesPhase::loading && !c.devices().reloading;
        });
    }
    std::string email;
};

// Signing in from a second device gives the account two server sessions: this device's and the
// other one.
TEST_F(AccountFlowsTest, DevicesAreListedRevokedAndAFailedRevokeIsReported) {
    QTemporaryDir otherFolder;
    auto other = otherDevice(otherFolder);
    runTask(other->signIn(email, kPassword));
    SettingsController settings(vault());
    settings.reloadDevices();
    // The phase becomes loading as soon as the reload is asked for, before any answer.
    EXPECT_EQ(settings.devices().phase, SettingsController::DevicesPhase::loading);
    ASSERT_TRUE(devicesLoaded(settings));
    ASSERT_EQ(settings.devices().phase, SettingsController::DevicesPhase::loaded);
    const auto& sessions = settings.devices().sessions;
    ASSERT_EQ(sessions.size(), 2u);
    // Exactly one of the two sessions is marked as this device's.
    EXPECT_EQ(
        std::count_if(sessions.begin(), sessions.end(), [](const ServerSession& s) { return s.current; }), 1);
    const auto theirs =
        std::find_if(sessions.begin(), sessions.end(), [](const ServerSession& s) { return !s.current; });
    // The id is copied out because `theirs` points into a list that later reloads replace.
    const std::string theirId = theirs->id;

    // A reload keeps the list on show until its answer comes.
    settings.reloadDevices();
    EXPECT_TRUE(settings.devices().reloading);
    EXPECT_EQ(settings.devices().sessions.size(), 2u);
    ASSERT_TRUE(devicesLoaded(settings));

    QSignalSpy failures(&settings, &SettingsController::failed);
    // A single injected 503 makes the next revoke fail. The server still counts two sessions, and
    // the failed signal carries a non-empty message.
    world().server->addFault(FakeAccountServer::status(503, QString(), 1));
    settings.revokeDevice(theirId);
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
    EXPECT_FALSE(failures.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(world().server->sessionCount(email), 2);

    // With that fault used up, the same revoke goes through. The reloaded list keeps only the
    // current session.
    settings.revokeDevice(theirId);
    ASSERT_TRUE(
        waitUntil([&] { return settings.devices().sessions.size() == 1 && !settings.devices().reloading; }));
    EXPECT_TRUE(settings.devices().sessions[0].current);
    EXPECT_EQ(world().server->sessionCount(email), 1);
}

TEST_F(AccountFlowsTest, TheDeviceListFailsWithASentenceAndRetries) {
    SettingsController settings(vault());
    // The 502 targets only the sessions path. The first load ends in the failed phase with a
    // failure sentence, and a plain reload afterwards loads.
    world().server->addFault(FakeAccountServer::status(502, QStringLiteral("/api/v1/auth/sessions"), 1));
    settings.reloadDevices();
    ASSERT_TRUE(devicesLoaded(settings));
    EXPECT_EQ(settings.devices().phase, SettingsController::DevicesPhase::failed);
    EXPECT_FALSE(settings.devices().failure.isEmpty());
    settings.reloadDevices();
    ASSERT_TRUE(devicesLoaded(settings));
    EXPECT_EQ(settings.devices().phase, SettingsController::DevicesPhase::loaded);
}

TEST_F(AccountFlowsTest, ChangedMasterPasswordSignsInOnASecondDevice) {
    saveHost(vault(), "web");
    ChangePasswordController form(vault());
    QSignalSpy done(&form, &ChangePasswordController::done);

    // Field errors first; nothing is sent.
    form.setFresh(QStringLiteral("short"));
    form.setRepeat(QStringLiteral("Short"));
    form.submit();
    EXPECT_EQ(form.state().currentError, QStringLiteral("Enter the current master password."));
    EXPECT_EQ(form.state().freshError, QStringLiteral("Use at least 10 characters."));
    EXPECT_EQ(form.state().repeatError, QStringLiteral("Type the same new password in both fields."));
    EXPECT_FALSE(form.state().busy);

    const QString fresh = QStringLiteral("lantern orbit velvet canyon");
    form.setCurrent(QStringLiteral("not the password at all"));
    form.setFresh(fresh);
    form.setRepeat(fresh);
    form.submit();
    // Once the fields pass their checks, busy turns on at once, before the server answers.
    EXPECT_TRUE(form.state().busy);
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, 60s));
    // A wrong current password ends in a failure with no done signal, and the new password stays
    // in the form.
    ASSERT_TRUE(form.state().failure.has_value());
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(form.state().fresh, fresh);  // kept for another attempt

    form.setCurrent(QString::fromStdString(kPassword));
    form.submit();
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, 60s));
    // gtest builds the streamed message only when the expectation fails, that is, only when
    // failure holds a value.
    EXPECT_FALSE(form.state().failure.has_value()) << form.state().failure->toStdString();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);

    QTemporaryDir otherFolder;
    auto other = otherDevice(otherFolder);
    // After the change the old password no longer signs in on a second device. The new one does,
    // and the host saved before the change syncs down to it.
    EXPECT_THROW(runTask(other->signIn(email, kPassword)), std::exception);
    runTask(other->signIn(email, fresh.toStdString()));
    ASSERT_TRUE(waitUntil([&] { return !other->state().syncing && other->state().live().size() == 1; }, 30s));
    EXPECT_EQ(other->state().live()[0].payload->name(), "web");
}

TEST_F(AccountFlowsTest, DeletingTheAccountSignsTheDeviceOut) {
    saveHost(vault(), "one");
    DeleteAccountController form(vault());
    QSignalSpy done(&form, &DeleteAccountController::done);
    // With no password and no tick, the form cannot be submitted.
    EXPECT_FALSE(form.canSubmit());
    form.setPassword(QString::fromStdString(kPassword));
    // A password without the confirmation tick leaves the form idle.
    form.submit();  // the tick is off
    EXPECT_FALSE(form.state().busy);

    form.setPassword(QString());
    form.setConfirmed(true);
    form.submit();
    // With the tick on but no password, a sentence is shown instead of sending anything.
    EXPECT_EQ(form.state().failure, QStringLiteral("Enter your master password to confirm."));
    EXPECT_FALSE(form.state().busy);

    form.setPassword(QStringLiteral("wrong password entirely"));
    form.submit();
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, 60s));
    ASSERT_TRUE(form.state().failure.has_value());
    // A wrong password keeps the account on the server and the vault unlocked, and the tick stays
    // on for the next try.
    EXPECT_TRUE(world().server->hasAccount(email));
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);
    EXPECT_TRUE(form.state().confirmed);

    form.setPassword(QString::fromStdString(kPassword));
    form.submit();
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, 60s));
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(world().server->hasAccount(email));
    EXPECT_EQ(vault().state().status, VaultStatus::signedOut);
    // A successful deletion signs the device out and also removes vault.json from the device
    // folder.
    EXPECT_FALSE(QFile::exists(QDir(world().folder->path()).filePath(QStringLiteral("vault.json"))));
}

TEST_F(AccountFlowsTest, BackupExportedHereIsImportedOnASecondDevice) {
    saveHost(vault(), "alpha");
    saveHost(vault(), "beta");
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("chosen.halvobackup"));
    std::vector<QString> suggested;
    // cancel starts true, so the first save behaves like a dismissed dialog and returns nullopt.
    bool cancel = true;
    // The saver records every suggested file name. Unless it is cancelled, it writes the backup
    // bytes to the chosen path and returns that path.
    BackupSaver saver = [&](QString name, QByteArray bytes) -> QCoro::Task<std::optional<QString>> {
        suggested.push_back(name);
        if (cancel) co_return std::nullopt;
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        co_return path;
    };
    BackupController exporter(vault(), std::nullopt, saver);
    QSignalSpy exported(&exporter, &BackupController::done);
    // "ninechars" has 9 characters, one short of the minimum. "tenletters" has 10, which clears
    // the length check and leaves only the repeat mismatch.
    exporter.setPassword(QStringLiteral("ninechars"));
    exporter.setRepeat(QStringLiteral("ninechars"));
    exporter.submit();
    EXPECT_EQ(exporter.state().passwordError, QStringLiteral("Use at least 10 characters."));
    exporter.setPassword(QStringLiteral("tenletters"));
    exporter.submit();
    EXPECT_TRUE(exporter.state().passwordError.isEmpty());
    EXPECT_EQ(exporter.state().repeatError, QStringLiteral("Type the same password in both fields."));
    EXPECT_FALSE(exporter.state().busy);

    // A cancelled save dialog leaves the form idle without a message; the next try asks again.
    exporter.setRepeat(QStringLiteral("tenletters"));
    exporter.submit();
    ASSERT_TRUE(waitUntil([&] { return !exporter.state().busy; }, 60s));
    EXPECT_EQ(exported.count(), 0);
    EXPECT_FALSE(exporter.state().failure.has_value());
    cancel = false;
    exporter.submit();
    ASSERT_TRUE(waitUntil([&] { return !exporter.state().busy; }, 60s));
    ASSERT_EQ(exported.count(), 1);
    EXPECT_EQ(exported.at(0).at(0).toString(), QStringLiteral("Backup exported"));
    // The saver is asked twice, once for the cancelled try and once for the real save. The second
    // suggestion is today's backup file name.
    ASSERT_EQ(suggested.size(), 2u);
    EXPECT_EQ(suggested[1], backupFileName(QDate::currentDate()));

    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    QTemporaryDir otherFolder;
    auto other = otherDevice(otherFolder);
    // The second device registers a separate account, so the import lands in an empty vault.
    runTask(other->registerAccount("second-" + email, kPassword, std::nullopt));
    // The importer gets the backup text and an empty saver, since importing writes no file.
    BackupController importer(*other, text, {});
    QSignalSpy imported(&importer, &BackupController::done);
    importer.submit();
    // Submitting with no password asks for the export password before anything is decrypted.
    EXPECT_EQ(importer.state().passwordError,
              QStringLiteral("Enter the password the backup was exported with."));
    // "tenletterz" passes the form checks but is not the export password. The import fails and the
    // vault stays empty.
    importer.setPassword(QStringLiteral("tenletterz"));
    importer.submit();
    ASSERT_TRUE(waitUntil([&] { return !importer.state().busy; }, 60s));
    ASSERT_TRUE(importer.state().failure.has_value());
    EXPECT_TRUE(other->state().live().empty());
    importer.setPassword(QStringLiteral("tenletters"));
    importer.submit();
    ASSERT_TRUE(waitUntil([&] { return !importer.state().busy; }, 60s));
    ASSERT_EQ(imported.count(), 1);
    // The message counts the restored items: alpha and beta make 2.
    EXPECT_EQ(imported.at(0).at(0).toString(), QStringLiteral("Restored 2 items"));
    EXPECT_EQ(other->state().live().size(), 2u);
    // TearDown waits only on the first vault, so the second device's sync is allowed to end here,
    // before the device is destroyed.
    waitUntil([&] { return !other->state().syncing; });
}

TEST_F(AccountFlowsTest, SignOutSyncsFirstAndCountsWhatWouldBeLost) {
    SettingsController settings(vault());
    QSignalSpy ready(&settings, &SettingsController::signOutReady);

    // Online: the waiting item is pushed before anyone is asked.
    world().server->addFault(FakeAccountServer::status(503, QStringLiteral("/api/v1/items"), -1));
    saveHost(vault(), "waiting");
    ASSERT_TRUE(waitUntil([] { return !vault().state().syncing; }));
    ASSERT_EQ(vault().state().pendingCount(), 1);
    world().server->clearFaults();
    // Once the server works again, prepareSignOut pushes the pending item before signOutReady is
    // emitted. That signal reports 0 items at risk.
    settings.prepareSignOut();
    EXPECT_TRUE(settings.signingOut());
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, 30s));
    EXPECT_EQ(ready.at(0).at(0).toInt(), 0);
    EXPECT_EQ(vault().state().pendingCount(), 0);

    // Offline: the count of what would be lost.
    world().server->addFault(FakeAccountServer::status(503, QString(), -1));
    saveHost(vault(), "stuck one");
    saveHost(vault(), "stuck two");
    ASSERT_TRUE(waitUntil([] { return !vault().state().syncing; }));
    settings.prepareSignOut();
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 2; }, 30s));
    EXPECT_EQ(ready.at(1).at(0).toInt(), 2);
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);  // asking signs nothing out

    // Faults are cleared before signOut, which then leaves the vault signed out.
    world().server->clearFaults();
    settings.signOut();
    ASSERT_TRUE(waitUntil([] { return vault().state().status == VaultStatus::signedOut; }, 30s));
}

TEST_F(AccountFlowsTest, QuickUnlockFailureIsReportedAndTheSwitchFollowsTheVault) {
    SettingsController settings(vault());
    QSignalSpy failures(&settings, &SettingsController::failed);
    // The starting value is kept so the keychain branch can put the switch back.
    const bool before = vault().state().quickUnlockEnabled;
    settings.setQuickUnlock(true);
    // Without a keyring in this program the key cannot be stored.
    if (!vault().state().keychainAvailable) {
        ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
        EXPECT_EQ(
            failures.at(0).at(0).toString(),
            QStringLiteral("This device has no keychain available, so quick unlock cannot be turned on."));
    } else {
        ASSERT_TRUE(waitUntil([&] { return vault().state().quickUnlockEnabled; }));
        settings.setQuickUnlock(before);
        ASSERT_TRUE(waitUntil([&] { return vault().state().quickUnlockEnabled == before; }));
    }
}

}  // namespace
