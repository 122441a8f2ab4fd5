// The settings page and its sheets as widgets (offscreen), driven by clicks and keys, with
// PNGs of each in artefacts/settings.
#include "features/settings/settings_screen.h"
#include "core/errors/error_recorder.h"
#include "core/vault/vault_providers.h"
#include "design/components/confirm_action.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_interactive.h"
#include "design/components/h_key_value.h"
#include "design/components/h_row_list.h"
#include "design/components/h_segmented.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_switch_row.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/recordings/recordings_sheet.h"
#include "features/sessions/command_history.h"
#include "features/sessions/recordings.h"
#include "features/sessions/terminal_prefs.h"
#include "features/settings/account_sheets.h"
#include "features/settings/device_list.h"
#include "features/settings/terminal_section.h"
#include "features/settings/theme_mode_controller.h"
#include "models/json.h"
#include "settings_world.h"
#include "support/refused_writes.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// The path of a named picture under the settings artefacts.
QString artefact(const QString& name) {
    return artefactPath(QStringLiteral("settings"), name);
}

// Fails the test if the target is missing or unusable, instead of clicking a dead control to no
// effect. HInteractive controls are judged by isActive(), all others by isEnabled(). ASSERT here
// ends only this helper.
void click(QWidget* target) {
    ASSERT_TRUE(target);
    if (auto* control = qobject_cast<HInteractive*>(target))
        ASSERT_TRUE(control->isActive()) << target->objectName().toStdString();
    else
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
}

class SettingsScreenTest : public ::testing::Test {
  protected:
    // The dark theme is applied once for the suite. Tests that switch to light switch back before
    // they end.
    static void SetUpTestSuite() { HalvoTheme::apply(*qApp, Brightness::dark); }
    void SetUp() override {
        // Each test gets its own account; its email is kept for server lookups.
        email = freshAccount();
        openScreen();
    }
    // The window is 1000x760 with no margins, so the screen fills it. It is made active, and the
    // function waits until it is exposed, so positions and grabs are real.
    void openScreen() {
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new SettingsScreen(*world().container, window.get());
        layout->addWidget(screen);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The window is destroyed first so no widget reacts to what follows. Faults are cleared,
        // and the function waits until no sync is still running.
        window.reset();
        world().server->clearFaults();
        waitUntil([] { return !vault().state().syncing; });
    }

    // Replaced widgets wait for their deletion hidden, so only shown ones count.
    template <typename T = QWidget>
    T* find(const QString& name) const {
        // Returns the first visible match, or null.
        for (T* w : window->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    template <typename T>
    QList<T*> shown(QWidget* in = nullptr) const {
        QList<T*> out;
        for (T* w : (in ? in : window.get())->template findChildren<T*>())
            if (w->isVisible()) out << w;
        return out;
    }
    template <typename T>
    T* openOverlay() const {
        T* found = nullptr;
        waitUntil([&] {
            for (T* o : window->findChildren<T*>())
                if (o->isVisible()) found = o;
            return found != nullptr;
        });
        return found;
    }
    QStringList snacks() const {
        QStringList out;
        for (HSnackBar* s : HSnackBar::showingIn(window.get())) out << s->message();
        return out;
    }
    // Waits for the message to appear among the snack bars showing in the window.
    bool snackShown(const QString& message) const {
        return waitUntil([&] { return snacks().contains(message); });
    }
    // The whole page, however long, as one picture.
    void grabPage(const QString& name) {
        auto* scroll = find<QScrollArea>(QStringLiteral("settingsScroll"));
        QWidget* canvas = scroll->widget();
        // heightForWidth returns a value ≤ 0 when the layout does not depend on width; sizeHint is
        // used then.
        const int height = canvas->heightForWidth(canvas->width()) > 0
                               ? canvas->heightForWidth(canvas->width())
                               : canvas->sizeHint().height();
        // The window grows to the page's height plus 120 px, and at least 760, so the grab holds
        // the whole page without scrolling. It returns to 760 afterwards.
        window->resize(window->width(), std::max(760, height + 120));
        QApplication::processEvents();
        EXPECT_TRUE(window->grab().save(artefact(name)));
        window->resize(window->width(), 760);
    }

    std::string email;
    std::unique_ptr<QWidget> window;
    SettingsScreen* screen = nullptr;
};

TEST_F(SettingsScreenTest, AccountCountsDevicesAndRevokingAnotherDevice) {
    QTemporaryDir otherFolder;
    // A second device signs in to the same account, so the server lists two sessions.
    auto other = otherDevice(otherFolder);
    runTask(other->signIn(email, kPassword));
    saveHost(vault(), "synced");
    // The first host is fully pushed before the server starts refusing.
    ASSERT_TRUE(waitUntil([] { return !vault().state().syncing && vault().state().pendingCount() == 0; }));
    // From here on, pushes to /api/v1/items get 503, so the next two saves stay waiting.
    world().server->addFault(FakeAccountServer::status(503, QStringLiteral("/api/v1/items"), -1));
    saveHost(vault(), "waiting one");
    saveHost(vault(), "waiting two");
    ASSERT_TRUE(waitUntil([] { return !vault().state().syncing; }));
    // 3 stored, of which the 2 saved during the fault are still waiting.
    EXPECT_EQ(find<HKeyValue>(QStringLiteral("accountItems"))->value(),
              QStringLiteral("3 stored, 2 waiting to sync"));
    EXPECT_EQ(find<HKeyValue>(QStringLiteral("accountEmail"))->value(), QString::fromStdString(email));
    EXPECT_EQ(find<HKeyValue>(QStringLiteral("accountServer"))->value(), world().server->url());
    EXPECT_EQ(find<HKeyValue>(QStringLiteral("accountKdf"))->value(),
              QStringLiteral("Argon2id(m=65536KiB, t=3, p=4)"));
    world().server->clearFaults();

    // The refresh asks the server again and now sees both devices.
    click(find(QStringLiteral("devicesRefresh")));
    auto* devices = window->findChild<HRowList*>(QStringLiteral("devicesList"));
    ASSERT_TRUE(devices);
    HRowModel* rows = devices->rowModel();
    ASSERT_TRUE(waitUntil([&] { return devices->isVisible() && rows->rowCount() == 2; }));
    // This device has its badge and no button; the other one has a button to sign it out.
    const auto otherRow = [&] {
        int other = -1, badges = 0;
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (const HRowPart* badge = rows->rowAt(row).part(kThisDevicePart)) {
                ++badges;
                EXPECT_EQ(badge->text, QStringLiteral("This device"));
                EXPECT_TRUE(devices->partRect(row, kSignOutDevicePart).isEmpty());
            } else {
                other = row;
                EXPECT_TRUE(devices->viewport()->rect().contains(devices->partRect(row, kSignOutDevicePart)));
            }
        }
        EXPECT_EQ(badges, 1);
        return other;
    };
    // Until the list reaches its size hint, the other row's button can be outside the viewport,
    // and the clicks below would miss it.
    ASSERT_TRUE(waitUntil([&] { return devices->height() == devices->sizeHint().height(); }))
        << "the card never made room for both rows";
    int revoke = otherRow();
    ASSERT_GE(revoke, 0);
    grabPage(QStringLiteral("settings-dark"));

    // A failed revoke is told; the list stays.
    FakeAccountServer::Fault refused = FakeAccountServer::status(500);
    refused.method = "DELETE";
    world().server->addFault(refused);
    QTest::mouseClick(devices->viewport(), Qt::LeftButton, {},
                      devices->partRect(revoke, kSignOutDevicePart).center());
    HConfirmDialog* ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->isDestructive());
    EXPECT_EQ(ask->confirmButton()->label(), QStringLiteral("Sign out that device"));
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !snacks().isEmpty(); }));
    // After the refused revoke, the server still holds both sessions.
    EXPECT_EQ(world().server->sessionCount(email), 2);

    // From the keyboard: Return on the other device's row.
    const QPointer<HConfirmDialog> answered(ask);
    ASSERT_TRUE(waitUntil([&] { return !answered || !answered->isVisible(); }));
    // The row index is looked up again, since the list may have been rebuilt after the failure.
    revoke = otherRow();
    ASSERT_GE(revoke, 0);
    devices->setFocus(Qt::TabFocusReason);
    // Selecting the row and pressing Return takes the same confirm path as clicking its button.
    devices->setCurrentIndex(rows->index(revoke));
    QTest::keyClick(devices, Qt::Key_Return);
    ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return world().server->sessionCount(email) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return rows->rowCount() == 1; }));
}

TEST_F(SettingsScreenTest, ThemeChoiceQuickUnlockAndFeedback) {
    auto& mode = world().container->read(themeModeProvider);
    auto* theme = find<HSegmented>(QStringLiteral("themeChoice"));
    ASSERT_EQ(theme->segments().size(), 3);
    // Segment 1 is light. The click changes the state and the control at once, while the file is
    // written later, hence the wait.
    click(theme->segments()[1]);
    EXPECT_EQ(mode.state(), ThemeMode::light);
    EXPECT_EQ(theme->value().toInt(), int(ThemeMode::light));
    ASSERT_TRUE(waitUntil([] {
        QFile f(QDir(world().folder->path()).filePath(QStringLiteral("settings.json")));
        // Matches compact JSON text in settings.json, with no spaces around the colon.
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"theme_mode\":\"light\"");
    }));
    // The palette is switched only for the screenshot, then set back to dark.
    HalvoTheme::apply(*qApp, Brightness::light);
    grabPage(QStringLiteral("settings-light"));
    HalvoTheme::apply(*qApp, Brightness::dark);
    // Setting the mode in code updates the segmented control too.
    runTask(mode.set(ThemeMode::system));
    EXPECT_EQ(theme->value().toInt(), int(ThemeMode::system));

    // No confirmer on this desktop: the switch cannot be used, and says why.
    auto* quick = find<HSwitchRow>(QStringLiteral("quickUnlockSwitch"));
    // The switch is disabled; quickUnlockDescription gives the sentence shown for this case.
    EXPECT_FALSE(quick->isEnabled());
    EXPECT_EQ(quickUnlockDescription(false, true),
              QStringLiteral(
                  "This device has no keychain available, so the master password is required every time."));

    // With a recorded error, the feedback mail includes a "Recent errors:" section.
    recordError(QStringLiteral("boom"), {QStringLiteral("frame")});
    const std::size_t before = world().links->opened.size();
    click(find(QStringLiteral("feedbackButton")));
    // The fake link opener records each URL instead of opening it, so exactly one new URL is
    // expected.
    ASSERT_EQ(world().links->opened.size(), before + 1);
    const QUrl mail = world().links->opened.back();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.toString(QUrl::FullyEncoded), feedbackUri());
    EXPECT_TRUE(QUrl::fromPercentEncoding(mail.toEncoded()).contains(QStringLiteral("Recent errors:\n")));
    clearRecordedErrors();

    // While the opener refuses, the button falls back to a snack that gives the address.
    world().links->refuse = true;
    click(find(QStringLiteral("feedbackButton")));
    world().links->refuse = false;
    EXPECT_TRUE(snackShown(QStringLiteral("No mail app opened. Write to ") + kFeedbackAddress + '.'));
}

// A data folder that refuses the write: the chosen theme still shows, and the user is told
// that it was not kept, with the cause, instead of meeting the old theme at the next start.
TEST_F(SettingsScreenTest, AThemeTheFolderCannotKeepSaysSo) {
    auto& mode = world().container->read(themeModeProvider);
    auto* theme = find<HSegmented>(QStringLiteral("themeChoice"));
    ASSERT_TRUE(theme);
    {
        // Writes to the data folder are refused only inside this block. When the file system
        // cannot do that, the test is skipped.
        RefusedWrites refused(world().folder->path());
        if (!refused.immutable) GTEST_SKIP() << "this file system cannot make the data folder refuse writes";
        // Segment 2 is dark. The state changes even though the save fails, and the snack adds the
        // cause reported by RefusedWrites.
        click(theme->segments()[2]);
        EXPECT_EQ(mode.state(), ThemeMode::dark);
        EXPECT_TRUE(
            snackShown(QStringLiteral("The theme is shown now but was not kept for the next start. ") +
                       refused.sentence()))
            << snacks().join(QLatin1Char('|')).toStdString();
    }
    // Stored again once the folder takes writes: no snack for a choice that is kept.
    const int before = int(snacks().size());
    // Segment 0 is system, and it is saved once the folder accepts writes again.
    click(theme->segments()[0]);
    ASSERT_TRUE(waitUntil([] {
        QFile f(QDir(world().folder->path()).filePath(QStringLiteral("settings.json")));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"theme_mode\":\"system\"");
    }));
    EXPECT_LE(int(snacks().size()), before);
}

TEST_F(SettingsScreenTest, SignOutAsksDestructivelyAndNamesWhatWouldBeLost) {
    // An empty path matches every request, so the host below is never pushed.
    world().server->addFault(FakeAccountServer::status(503, QString(), -1));
    saveHost(vault(), "never pushed");
    ASSERT_TRUE(waitUntil([] { return !vault().state().syncing; }));
    click(find(QStringLiteral("signOutButton")));
    HConfirmDialog* ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->isDestructive());
    // The sign-out warning counts the changes that would be lost.
    EXPECT_TRUE(
        ask->messageText()->text().startsWith(QStringLiteral("1 change has not reached the sync server")));
    EXPECT_TRUE(ask->grab().save(artefact(QStringLiteral("sign-out-offline"))));
    // A stray Enter does not sign out.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : ask, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);
    click(ask->cancelButton());
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);

    // With the server back, the second sign-out warns about nothing pending.
    world().server->clearFaults();
    click(find(QStringLiteral("signOutButton")));
    ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->messageText()->text(),
              QStringLiteral("The offline copy is removed from this device. Nothing on the server changes."));
    EXPECT_EQ(vault().state().pendingCount(), 0);
    // A server that does not answer the sign-out: the button says it is at work meanwhile.
    auto stalled = FakeAccountServer::status(204, QStringLiteral("/api/v1/auth/logout"));
    // The logout request is held by the fake server until it is released, so the busy state can be
    // seen.
    stalled.hold = true;
    world().server->addFault(stalled);
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([] { return world().server->heldCount() == 1; }, 30s))
        << "sign-out never reached the server";
    auto* button = find<HButton>(QStringLiteral("signOutButton"));
    ASSERT_TRUE(button);
    // While the request waits, the sign-out button shows that it is loading.
    EXPECT_TRUE(button->isLoading());
    // Scrolled into view so the screenshot shows the loading button.
    find<QScrollArea>(QStringLiteral("settingsScroll"))->ensureWidgetVisible(button);
    EXPECT_TRUE(window->grab().save(artefact(QStringLiteral("signing-out"))));
    world().server->releaseHeld();
    ASSERT_TRUE(waitUntil([] { return vault().state().status == VaultStatus::signedOut; }, 30s));
}

TEST_F(SettingsScreenTest, ChangePasswordSheetCaptionEnterAndClose) {
    click(find(QStringLiteral("changePasswordButton")));
    HSheet* sheet = openOverlay<HSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleText()->text(), QStringLiteral("Change master password"));
    auto* current = find<HTextField>(QStringLiteral("currentPassword"));
    auto* fresh = find<HTextField>(QStringLiteral("newPassword"));
    auto* repeat = find<HTextField>(QStringLiteral("repeatPassword"));
    auto* caption = sheet->findChild<HText*>(QStringLiteral("strengthCaption"));
    ASSERT_TRUE(caption);
    // The strength caption stays hidden until the new-password field has text.
    EXPECT_FALSE(caption->isVisible());
    QTest::keyClicks(fresh->lineEdit(), QStringLiteral("abc"));
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text(), QStringLiteral("Too short. Use at least 10 characters."));
    // Enter in the other fields does not submit.
    QTest::keyClick(fresh->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(current->error().isEmpty());
    // Return in the repeat field submits. Validation then reports the empty current password.
    QTest::keyClick(repeat->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(current->error(), QStringLiteral("Enter the current master password."));
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("change-password-errors"))));

    const QString next = QStringLiteral("velvet canyon lantern orbit");
    QTest::keyClicks(current->lineEdit(), QString::fromStdString(kPassword));
    // The new field still holds "abc" and must be emptied before the real password is typed.
    fresh->lineEdit()->clear();
    QTest::keyClicks(fresh->lineEdit(), next);
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("Strong. ")));
    QTest::keyClicks(repeat->lineEdit(), next);
    QPointer<HSheet> open(sheet);
    QTest::keyClick(repeat->lineEdit(), Qt::Key_Return);
    // Done when the sheet has been deleted or hidden, with up to 60 s allowed.
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }, 60s));
    EXPECT_TRUE(snackShown(QStringLiteral("Master password changed")));
    EXPECT_EQ(vault().state().status, VaultStatus::unlocked);
}

TEST_F(SettingsScreenTest, DeleteAccountSheetNeedsTheTickAndFollowsTheVault) {
    saveHost(vault(), "only");
    click(find(QStringLiteral("deleteAccountButton")));
    HSheet* sheet = openOverlay<HSheet>();
    ASSERT_TRUE(sheet);
    auto* warning = find<HBanner>(QStringLiteral("eraseWarning"));
    // The warning counts the vault's items and updates while the sheet is open: 1, then 2 after a
    // save, then 1 after the delete.
    EXPECT_TRUE(warning->message().startsWith(QStringLiteral("1 item will be erased")));
    const std::string second = saveHost(vault(), "second");
    EXPECT_TRUE(warning->message().startsWith(QStringLiteral("2 items will be erased")));
    runTask(vault().deleteItem(second));
    EXPECT_TRUE(warning->message().startsWith(QStringLiteral("1 item will be erased")));

    auto* submit = find<HButton>(QStringLiteral("deleteSubmit"));
    // Submit stays inactive until the password is given and the box is ticked; the password alone
    // is not enough.
    EXPECT_FALSE(submit->isActive());
    QTest::keyClicks(find<HTextField>(QStringLiteral("deletePassword"))->lineEdit(),
                     QString::fromStdString(kPassword));
    EXPECT_FALSE(submit->isActive());
    click(find<HCheckbox>(QStringLiteral("deleteConfirm")));
    EXPECT_TRUE(submit->isActive());
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("delete-account"))));
    click(submit);
    ASSERT_TRUE(waitUntil([] { return vault().state().status == VaultStatus::signedOut; }, 60s));
    // The account is gone from the server as well as signed out locally.
    EXPECT_FALSE(world().server->hasAccount(email));
}

TEST_F(SettingsScreenTest, BackupSheetsEnterRulesAndTheFileChecks) {
    click(find(QStringLiteral("exportBackupButton")));
    HSheet* sheet = openOverlay<HSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleText()->text(), QStringLiteral("Export a backup"));
    auto* password = find<HTextField>(QStringLiteral("backupPassword"));
    // "ninechars" has 9 characters, one short of the 10 required.
    QTest::keyClicks(password->lineEdit(), QStringLiteral("ninechars"));
    QTest::keyClick(password->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(password->error().isEmpty());  // Enter in the first field does nothing
    // Return in the repeat field submits, and the length rule then marks the first field.
    QTest::keyClick(find<HTextField>(QStringLiteral("backupRepeat"))->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(password->error(), QStringLiteral("Use at least 10 characters."));
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("export-backup-errors"))));
    click(find(QStringLiteral("backupCancel")));
    // Cancel closes the sheet, so no visible sheet remains.
    EXPECT_TRUE(shown<HSheet>().isEmpty());

    // An image is refused before any sheet opens.
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("picture.png"));
    QFile png(image);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe", 12));
    png.close();
    // The fake file dialog returns the queued paths in order.
    world().dialogs->answers.push_back(image);
    // The picture file is refused by its content before any sheet opens.
    click(find(QStringLiteral("importBackupButton")));
    EXPECT_TRUE(snackShown(QStringLiteral("This file is not a Halvo backup.")));

    // A text file opens the sheet; Enter in its only field submits, and the import fails with its sentence.
    const QString text = files.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("just some notes");
    notes.close();
    world().dialogs->answers.push_back(text);
    click(find(QStringLiteral("importBackupButton")));
    // The import sheet takes its title from the chosen file's name.
    ASSERT_TRUE(waitUntil([&] {
        HSheet* s = openOverlay<HSheet>();
        return s && s->titleText()->text() == QStringLiteral("Import notes.txt");
    }));
    auto* field = find<HTextField>(QStringLiteral("backupPassword"));
    // Return with an empty password submits and reports the missing password.
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(field->error(), QStringLiteral("Enter the password the backup was exported with."));
    QTest::keyClicks(field->lineEdit(), QStringLiteral("whatever it was"));
    // With a password the import runs. The file is not a backup, so the failure banner appears
    // with a message.
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    auto* failure = find<HBanner>(QStringLiteral("backupFailure"));
    ASSERT_TRUE(waitUntil([&] { return failure->isVisible(); }, 30s));
    EXPECT_FALSE(failure->message().isEmpty());
    EXPECT_TRUE(openOverlay<HSheet>()->grab().save(artefact(QStringLiteral("import-backup-failed"))));
}

TEST_F(SettingsScreenTest, NothingBelowTheDevicesMovesWhenTheListArrives) {
    auto listed = [&] {
        auto* devices = window->findChild<HRowList*>(QStringLiteral("devicesList"));
        return devices && devices->isVisible() && devices->rowModel()->rowCount() > 0 &&
               devices->height() == devices->sizeHint().height();
    };
    // This first wait lets the initial screen's own device request finish before the window is
    // closed.
    ASSERT_TRUE(waitUntil(listed)) << "the device list never arrived";
    // A settings page opened again while the server has not answered yet.
    window.reset();
    // The new screen's device request is held, so the loading placeholder stays on screen.
    world().server->addFault(FakeAccountServer::held(QStringLiteral("/api/v1/auth/sessions")));
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("devicesLoading")); })) << "no placeholder";
    ASSERT_TRUE(waitUntil([&] { return world().server->heldCount() > 0; })) << "the list was never asked for";
    QCoreApplication::processEvents();
    auto* stepper = find<SizeStepper>(QStringLiteral("sizeStepper"));
    // The stepper's position is taken while the placeholder shows, and compared once the list
    // replaces it.
    const QPoint before = stepper->mapTo(window.get(), QPoint(0, 0));
    world().server->releaseHeld();
    ASSERT_TRUE(waitUntil(listed)) << "the device list never arrived";
    QCoreApplication::processEvents();
    auto* devices = window->findChild<HRowList*>(QStringLiteral("devicesList"));
    // A fresh account is signed in on this device alone: one row, as tall as the placeholder.
    ASSERT_EQ(devices->rowModel()->rowCount(), 1);
    EXPECT_EQ(stepper->mapTo(window.get(), QPoint(0, 0)), before);
}

TEST_F(SettingsScreenTest, TerminalSectionEditsThePreferences) {
    auto& prefs = world().container->read(terminalPrefsProvider);
    // The preferences start from defaults, so one step larger gives 15.
    runTask(prefs.update([](const TerminalPrefs&) { return TerminalPrefs(); }));
    auto* stepper = find<SizeStepper>(QStringLiteral("sizeStepper"));
    // Nothing above it grows with the font: the stepper stays under the pointer at every size.
    // (The device list above arrives from the server and makes its card taller: that once.)
    auto* devices = window->findChild<HRowList*>(QStringLiteral("devicesList"));
    ASSERT_TRUE(devices);
    // Waiting for the device list first means its one-time growth happens before the stepper's
    // place is recorded.
    ASSERT_TRUE(waitUntil([&] {
        return devices->isVisible() && devices->rowModel()->rowCount() > 0 &&
               devices->height() == devices->sizeHint().height();
    })) << "the device list never arrived";
    QCoreApplication::processEvents();
    const QPoint place = stepper->mapTo(window.get(), QPoint(0, 0));
    // Runs pending layout, then requires the stepper to still sit at the recorded place.
    auto stays = [&](double size) {
        QCoreApplication::processEvents();
        EXPECT_EQ(stepper->mapTo(window.get(), QPoint(0, 0)), place) << "at size " << size;
    };
    click(stepper->larger());
    stays(15);
    EXPECT_EQ(prefs.state().fontSize, 15);
    EXPECT_EQ(stepper->valueText()->text(), QStringLiteral("15"));
    EXPECT_EQ(stepper->valueText()->accessibleName(), QStringLiteral("Font size 15"));
    // For every whole size in range, Smaller is active only above the minimum and Larger only
    // below the maximum.
    for (double size = TerminalPrefs::kMinFontSize; size <= TerminalPrefs::kMaxFontSize; ++size) {
        runTask(prefs.update([size](const TerminalPrefs& p) { return p.copyWith({.fontSize = size}); }));
        stays(size);
        EXPECT_EQ(stepper->smaller()->isActive(), size > TerminalPrefs::kMinFontSize) << size;
        EXPECT_EQ(stepper->larger()->isActive(), size < TerminalPrefs::kMaxFontSize) << size;
    }
    runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.fontSize = 14.6}); }));
    // Fractional sizes show rounded: 14.6 shows as 15.
    EXPECT_EQ(stepper->valueText()->text(), QStringLiteral("15"));

    auto* preview = find<TerminalPreview>(QStringLiteral("terminalPreview"));
    const QString before = preview->html();
    // The family and scheme change together, and either can change the preview's HTML.
    runTask(prefs.update([](const TerminalPrefs& p) {
        return p.copyWith({.fontFamily = std::string("Iosevka"), .scheme = TerminalScheme::solarizedLight});
    }));
    EXPECT_NE(preview->html(), before);
    auto* font = find<HSelect>(QStringLiteral("fontSelect"));
    // Iosevka is not in the fixed list, so it is appended last and selected.
    EXPECT_EQ(font->items().last().label, QStringLiteral("Iosevka"));
    EXPECT_EQ(font->selectedIndex(), font->items().size() - 1);

    auto* record = find<HSwitchRow>(QStringLiteral("recordSessionsSwitch"));
    click(record);
    EXPECT_TRUE(prefs.state().recordSessions);
    click(record);
    EXPECT_FALSE(prefs.state().recordSessions);
    QWidget* section = find(QStringLiteral("section-terminal"));
    EXPECT_TRUE(section->grab().save(artefact(QStringLiteral("terminal-section"))));

    // Narrow: the font select above the stepper, and its note wrapped whole, not cut.
    auto top = [&](QWidget* w) { return w->mapTo(window.get(), QPoint(0, 0)).y(); };
    auto* note = find<HText>(QStringLiteral("fontFallbackNote"));
    // At 440 px the font select sits above the stepper. The fallback note wraps to more than one
    // caption line and is shown at its full wrapped height, above the stepper.
    window->resize(440, 760);
    QApplication::processEvents();
    EXPECT_GT(top(stepper), top(font));
    EXPECT_GT(note->heightForWidth(note->width()), TextStyles::caption.lineHeight);
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_GE(top(stepper), top(note) + note->height());
    // Back at 1000 px, the stepper and the font select share a row, and the note sits below the
    // select.
    window->resize(1000, 760);
    QApplication::processEvents();
    EXPECT_EQ(top(stepper), top(font));
    EXPECT_GT(top(note), top(font) + font->height() - 1);

    auto& history = world().container->read(commandHistoryProvider);
    runTask(history.add("h", "git status"));
    click(find(QStringLiteral("clearHistoryButton")));
    HConfirmDialog* ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->isDestructive());
    // Cancel keeps the history: "gi" still suggests the stored command.
    click(ask->cancelButton());
    EXPECT_EQ(history.suggest("h", "gi"), std::vector<std::string>{"git status"});
    click(find(QStringLiteral("clearHistoryButton")));
    ask = openOverlay<HConfirmDialog>();
    click(ask->confirmButton());
    // Confirming clears the history, and no suggestion remains.
    EXPECT_TRUE(snackShown(QStringLiteral("Command history cleared")));
    EXPECT_TRUE(history.suggest("h", "gi").empty());
    runTask(prefs.update([](const TerminalPrefs&) { return TerminalPrefs(); }));
}

TEST_F(SettingsScreenTest, RecordingsSheetListsPlaysAndDeletes) {
    Recordings& recordings = world().container->read(recordingsProvider);
    // The list is emptied first so the sheet opens on its empty state.
    runTask(recordings.deleteAll());
    click(find(QStringLiteral("openRecordingsButton")));
    HSheet* sheet = openOverlay<HSheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("recordingsEmpty")); }));
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("recordings-empty"))));

    for (const char* title : {"web-1", "db primary"}) {
        auto recorder =
            runTask(recordings.start(60, 12, QStringLiteral("deploy@host"), QString::fromLatin1(title)));
        ASSERT_TRUE(recorder);
        recorder->output("\x1b[32m$\x1b[0m uptime\r\n 10:00 up 3 days\r\n");
        runTask(recorder->close());
    }
    ASSERT_TRUE(waitUntil([&] { return find<HText>(QStringLiteral("recordingsCount")); }));
    // The count text uses the plural for 2, and the singular for 1 further down.
    EXPECT_EQ(find<HText>(QStringLiteral("recordingsCount"))->text(), QStringLiteral("2 recordings"));
    auto* rows = find<HRowList>(QStringLiteral("recordingRows"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rowModel()->rowCount(), 2);
    // The list is as tall as its rows: both show whole, and the sheet scrolls, not the list.
    ASSERT_TRUE(waitUntil([&] { return rows->height() == rows->sizeHint().height(); }));
    // The second row lies wholly inside the viewport, so the list does not scroll.
    EXPECT_TRUE(rows->viewport()->rect().contains(rows->visualRect(rows->rowModel()->index(1))));
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("recordings-list"))));
    HalvoTheme::apply(*qApp, Brightness::light);
    EXPECT_TRUE(sheet->grab().save(artefact(QStringLiteral("recordings-list-light"))));
    HalvoTheme::apply(*qApp, Brightness::dark);

    const QString title = rows->rowModel()->rowAt(0).title;
    // Clicking a row opens the player sheet, titled with the row's title.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->rowPoint(0));
    ASSERT_TRUE(waitUntil([&] {
        HSheet* s = openOverlay<HSheet>();
        return s && s->titleText()->text() == title;
    }));
    auto* progress = find<HText>(QStringLiteral("playerProgress"));
    // The short recording plays to its end on its own, and the button then reads "Play" again.
    ASSERT_TRUE(waitUntil([&] { return progress->text() == QStringLiteral("100% played"); }, 10s));
    EXPECT_EQ(find<HButton>(QStringLiteral("playButton"))->label(), QStringLiteral("Play"));
    EXPECT_TRUE(openOverlay<HSheet>()->grab().save(artefact(QStringLiteral("recording-player"))));
    openOverlay<HSheet>()->closeWith(false);

    // From the keyboard: Right reaches the row's export button, Return asks before exporting.
    ASSERT_TRUE(waitUntil([&] { return openOverlay<HSheet>() == sheet; }));
    rows->setFocus(Qt::TabFocusReason);
    rows->setCurrentIndex(rows->rowModel()->index(1));
    // Right moves from the row to its export button; Return then asks before an unencrypted
    // export.
    QTest::keyClick(rows, Qt::Key_Right);
    QTest::keyClick(rows, Qt::Key_Return);
    HConfirmDialog* exporting = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(exporting);
    EXPECT_EQ(exporting->titleText()->text(), QStringLiteral("Export this recording unencrypted?"));
    const QPointer<HConfirmDialog> answered(exporting);
    click(exporting->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !answered || !answered->isVisible(); }));

    const auto list = runTask(recordings.list());
    // The row is found by the recording's id, since row order need not follow list() order.
    const int doomed = rows->rowModel()->rowOf(QString::fromStdString(list[0].id));
    ASSERT_GE(doomed, 0);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->partRect(doomed, "deleteButton").center());
    HConfirmDialog* ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->titleText()->text(), QStringLiteral("Delete this recording?"));
    EXPECT_TRUE(ask->isDestructive());
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] {
        auto* count = find<HText>(QStringLiteral("recordingsCount"));
        return count && count->text() == QStringLiteral("1 recording");
    }));
    // Delete-all removes the remaining recording and brings back the empty state.
    click(find(QStringLiteral("deleteAllRecordings")));
    ask = openOverlay<HConfirmDialog>();
    ASSERT_TRUE(ask);
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("recordingsEmpty")); }));
}

}  // namespace
