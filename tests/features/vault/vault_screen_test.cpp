// The vault screen and its sheets as widgets: tabs, search, rows, copying, deleting, the
// editors, the generator and the install sheet's three views. PNGs go to artefacts/vault.
#include "models/json.h"
#include "support/theme_shots.h"
#include "vault_world.h"

#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/components/confirm_action.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_row_list.h"
#include "design/components/h_segmented.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/components/h_tone.h"
#include "design/halvo_theme.h"
#include "features/vault/install_key_sheet.h"
#include "features/vault/key_editor.h"
#include "features/vault/key_generator.h"
#include "features/vault/vault_parts.h"
#include "features/vault/vault_screen.h"
#include "support/refused_writes.h"
#include "support/screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

void shoot(QWidget* window, const QString& name) {
    saveShot(window, QStringLiteral("vault"), name);
}

// The same in the light theme too, as "<name>-light".
void shootBothThemes(QWidget* window, const QString& name) {
    saveShotsInBothThemes(window, QStringLiteral("vault"), name);
}

// ASSERT_TRUE in a helper returns only from the helper, so a missing or hidden widget fails the
// test with its object name while the test body runs on. The click lands at the centre of
// faceRect(), the drawn face, and not at the centre of the whole widget.
void tap(HInteractive* w) {
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->faceRect().center());
}

// The keys go to the field's inner editor, so they are added where the cursor is. Tests that need
// a fresh value call setText({}) first.
void type(HTextField* field, const QString& text) {
    ASSERT_TRUE(field);
    QTest::keyClicks(field->editor(), text);
}

// findChild searches all descendants by object name and returns null when nothing matches. Callers
// that dereference the result at once crash instead of failing cleanly.
template <typename T>
T* find(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// The list is looked up by object name on each call. It can exist yet be hidden, which rows()
// checks.
HRowList* listOf(QWidget* root) {
    return root->findChild<HRowList*>(QStringLiteral("vaultList"));
}

// A row of the shown list, found by its title.
struct ShownRow {
    // The list the row was found in; it is null in a row that was not found.
    HRowList* list = nullptr;
    // The row's index is fixed when the row is found. After the list's rows change, it may name
    // another row or none, so the tests look rows up again after each change.
    int index = -1;

    operator bool() const { return index >= 0; }  // NOLINT: found or not, as a condition
    // Reads the row straight from the model, so the index must still be in range.
    const HRow& row() const { return list->rowModel()->rowAt(index); }
    // Where part `name` is painted, in the list's viewport; empty when the row has none.
    QRect part(const QString& name) const { return list->partRect(index, name); }
};

// Returns one entry per model row, or nothing when the list is missing or hidden. A list hidden
// behind an empty state therefore counts as having no rows.
QList<ShownRow> rows(QWidget* root) {
    QList<ShownRow> out;
    HRowList* list = listOf(root);
    if (!list || !list->isVisible()) return out;
    for (int i = 0; i < list->rowModel()->rowCount(); ++i) out << ShownRow{list, i};
    return out;
}

// Titles come in the model's order, and the tests compare them against exact lists, so the order
// is part of what they check.
QStringList rowTitles(QWidget* root) {
    QStringList out;
    for (const ShownRow& r : rows(root)) out << r.row().title;
    return out;
}

// Returns the first row whose title matches exactly, case included. It returns a default row
// (index -1, false) when there is none.
ShownRow rowNamed(QWidget* root, const QString& title) {
    for (const ShownRow& r : rows(root))
        if (r.row().title == title) return r;
    return {};
}

// Clicks the row away from its buttons, or its button `part`, as the pointer would.
void tap(const ShownRow& r, const QString& part = {}) {
    ASSERT_TRUE(r) << "no such row";
    const QRect viewport = r.list->viewport()->rect();
    // With no part named, rowPoint gives a spot on the row clear of its buttons. Otherwise the
    // click goes to the centre of that button's rect.
    const QPoint at = part.isEmpty() ? r.list->rowPoint(r.index) : r.part(part).center();
    // An empty QRect() centres on (0, 0), which lies inside the viewport. Without this check, a
    // missing part would click the viewport's corner and pass the next check.
    ASSERT_TRUE(part.isEmpty() || !r.part(part).isEmpty()) << "the row has no " << part.toStdString();
    // A row scrolled out of view would take the click somewhere else.
    ASSERT_TRUE(viewport.contains(at)) << "the row is not in view";
    // Item views take mouse events on their viewport, and partRect and rowPoint give viewport
    // coordinates, so the click goes there and not to the list.
    QTest::mouseClick(r.list->viewport(), Qt::LeftButton, {}, at);
}

// The tooltip shown with the pointer resting on button `part` of the row.
QString tooltipOf(const ShownRow& r, const QString& part) {
    // The centre of the button's rect in viewport coordinates. It is (0, 0) if the row lacks that
    // part.
    const QPoint at = r.part(part).center();
    // A ToolTip help event carries both the local and the global position, as Qt sends when the
    // pointer rests. Sending it directly avoids waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, r.list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(r.list->viewport(), &help);
    // QToolTip::text() is the text of the tooltip now shown, and empty when none is up.
    return QToolTip::text();
}

// A window holding one vault screen.
struct ScreenWindow {
    // At the 1200 default width the screen uses its wide layout; one test passes 600 to get the
    // compact one. The window owns the screen through its parent.
    explicit ScreenWindow(int width = 1200, int height = 800) {
        window.resize(width, height);
        screen = new VaultScreen(container(), &window);
        screen->setGeometry(0, 0, width, height);
        window.show();
        // Lets the show and layout events run before tests read any geometry.
        QTest::qWait(20);
    }
    // Taps segment int(tab), so the VaultTab values must match the segment order; keys is the
    // second segment.
    void pickTab(VaultTab tab) {
        auto* tabs = find<HSegmented>(screen, "vaultTabs");
        tap(tabs->segments()[int(tab)]);
        QTest::qWait(10);
    }
    // Returns the first visible empty state under the screen, or null when none is visible.
    HEmptyState* empty() const {
        for (auto* e : screen->findChildren<HEmptyState*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // Sheets are looked for under the window, not the screen. A sheet that is closing counts as
    // gone, so a wait for !sheet() ends once the close begins.
    HSheet* sheet() const {
        for (auto* s : window.findChildren<HSheet*>())
            if (s->isVisible() && !s->isClosing()) return s;
        return nullptr;
    }
    // The same rule as for sheets: a dialog that is closing no longer counts.
    HConfirmDialog* dialog() const {
        for (auto* d : window.findChildren<HConfirmDialog*>())
            if (d->isVisible() && !d->isClosing()) return d;
        return nullptr;
    }
    QWidget window;
    VaultScreen* screen;
};

// The username is always "deploy". An empty password is used to make a row with no copy button.
std::shared_ptr<CredentialPayload> credentialNamed(const std::string& name, const std::string& password) {
    auto c = std::make_shared<CredentialPayload>();
    c->name_ = name;
    c->username = "deploy";
    c->password = password;
    return c;
}

class VaultScreenTest : public ::testing::Test {
  protected:
    // Each test starts from an empty vault and the credentials tab. The tab lives in a provider
    // that outlasts a screen, as TabSurvivesLocking shows, so without this reset one test's tab
    // would carry into the next.
    void SetUp() override {
        clearVault();
        container().read(vaultTabProvider).set(VaultTab::credentials);
    }
};

TEST_F(VaultScreenTest, SearchIsSharedByTheTabsAndHiddenOverAnEmptyOne) {
    saveItem(credentialNamed("Deploy user", "pw"));
    saveItem(credentialNamed("backup", ""));
    ScreenWindow w;
    // Both rows show, with "backup" listed before "Deploy user".
    EXPECT_EQ(rowTitles(w.screen), (QStringList{"backup", "Deploy user"}));
    auto* search = find<HSearchField>(w.screen, "vaultSearch");
    EXPECT_TRUE(search->isVisible());
    EXPECT_TRUE(find<HButton>(w.screen, "addCredentialButton")->isVisible());
    shootBothThemes(&w.window, "credentials");

    // The padded, upper-case search still finds "Deploy user", so case and surrounding spaces are
    // ignored.
    type(search, "  DEPLOY ");
    EXPECT_EQ(rowTitles(w.screen), (QStringList{"Deploy user"}));

    // The keys tab is empty, so its empty state replaces the list and the search field hides. The
    // add buttons follow the tab.
    w.pickTab(VaultTab::keys);
    ASSERT_TRUE(w.empty());
    EXPECT_EQ(w.empty()->titleText()->text(), "No keys yet");
    EXPECT_FALSE(search->isVisible());
    EXPECT_TRUE(find<HButton>(w.screen, "generateKeyButton")->isVisible());
    EXPECT_TRUE(find<HButton>(w.screen, "pasteKeyButton")->isVisible());
    EXPECT_FALSE(find<HButton>(w.screen, "addCredentialButton")->isVisible());
    shoot(&w.window, "keys-empty");

    w.pickTab(VaultTab::credentials);
    // Coming back shows the same search text and the same filter: the search belongs to the
    // screen, not to a tab.
    EXPECT_EQ(search->text(), "  DEPLOY ");
    EXPECT_EQ(rowTitles(w.screen), (QStringList{"Deploy user"}));

    search->setText({});
    // The search is cleared first, because typing appends to the text.
    type(search, "nothing like it");
    ASSERT_TRUE(w.empty());
    EXPECT_EQ(w.empty()->titleText()->text(), "Nothing matches that search");
    shoot(&w.window, "no-match");
    // The no-match state's action clears the search, which brings both rows back.
    tap(w.empty()->actionButton());
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(rowTitles(w.screen).size(), 2);
}

TEST_F(VaultScreenTest, CopiedPasswordIsMarkedSecretAndClearedAfterThirtySecondsUnlessReplaced) {
    saveItem(credentialNamed("Deploy user", "s3cret"));
    saveItem(credentialNamed("backup", ""));
    ScreenWindow w;
    // A credential with an empty password gets no copy button.
    EXPECT_TRUE(rowNamed(w.screen, "backup").part("copyPasswordButton").isEmpty());
    const ShownRow copy = rowNamed(w.screen, "Deploy user");
    ASSERT_FALSE(copy.part("copyPasswordButton").isEmpty());
    EXPECT_EQ(tooltipOf(copy, "copyPasswordButton"), "Copy the password for Deploy user");

    // The fake clipboard and clock come from the shared world, so the test moves time forward
    // instead of waiting.
    FakeClipboard& clip = *world().clipboard;
    FakeClock& clock = *world().clock;
    tap(copy, "copyPasswordButton");
    EXPECT_EQ(clip.current, "s3cret");
    EXPECT_EQ(clip.lastContent, ClipboardContent::secret);
    ASSERT_TRUE(waitUntil([&] { return !HSnackBar::showingIn(&w.window).isEmpty(); }));
    EXPECT_EQ(HSnackBar::showingIn(&w.window).first()->message(), "Password copied");
    // 29 s in, the secret is still there; the 30th second clears it.
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(clip.current, "s3cret");
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(clip.current, "");

    // Copying again and then putting other text on the clipboard: once the full lifetime has
    // passed, the later text stays, so the clearing leaves alone content it did not put there.
    tap(copy, "copyPasswordButton");
    clip.setText("something else", ClipboardContent::plain);
    clock.advance(kSecretClipboardLifetime);
    EXPECT_EQ(clip.current, "something else");
}

TEST_F(VaultScreenTest, DeleteAsksNamingTheHostsThatStillUseTheItem) {
    // The two hosts both point at this credential through credentialId.
    const VaultItem used = saveItem(credentialNamed("Shared login", "pw"));
    for (const char* name : {"web", "db1"}) {
        auto h = std::make_shared<HostPayload>();
        h->name_ = name;
        h->hostname = "example.org";
        h->credentialId = used.id;
        saveItem(h);
    }
    // No host refers to this key, so its question gets the plainer wording.
    auto lonely = std::make_shared<SshKeyPayload>();
    lonely->name_ = "Lonely key";
    saveItem(lonely);
    ScreenWindow w;

    tap(rowNamed(w.screen, "Shared login"), "deleteButton");
    ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
    EXPECT_EQ(w.dialog()->titleText()->text(), "Delete Shared login?");
    // The hosts were saved as web, then db1, but the message names them "db1, web".
    EXPECT_EQ(
        w.dialog()->messageText()->text(),
        "This is still used by db1, web. Those hosts will not connect until another one is chosen. This "
        "cannot be undone.");
    EXPECT_TRUE(w.dialog()->isDestructive());
    shoot(&w.window, "delete-question");
    // Cancelling leaves the item in place.
    tap(w.dialog()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !w.dialog(); }));
    EXPECT_TRUE(rowNamed(w.screen, "Shared login"));

    tap(rowNamed(w.screen, "Shared login"), "deleteButton");
    ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
    tap(w.dialog()->confirmButton());
    // Confirming removes the row. The wait lasts until the list rebuilds.
    ASSERT_TRUE(waitUntil([&] { return !rowNamed(w.screen, "Shared login"); }));
    // Host records keep their reference.
    for (const VaultItem& h : container().read(hostsProvider).value())
        EXPECT_EQ(h.as<HostPayload>()->credentialId, used.id);

    // The key question has no host list, only the account-wide warning.
    w.pickTab(VaultTab::keys);
    tap(rowNamed(w.screen, "Lonely key"), "deleteButton");
    ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
    EXPECT_EQ(w.dialog()->messageText()->text(),
              "This is removed from every device on this account and cannot be recovered.");
    tap(w.dialog()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !w.dialog(); }));
}

TEST_F(VaultScreenTest, RowsShowBadgesAndDatesButCompactLayoutDropsTheWideOnes) {
    // This key has a certificate and a passphrase, so it gets both badges.
    auto full = std::make_shared<SshKeyPayload>();
    full->name_ = "Work laptop key";
    full->fingerprint = "SHA256:abc";
    full->certificate = "ssh-ed25519-cert-v01@openssh.com AAAA";
    full->passphrase = "p";
    saveItem(full);
    // This key has only a key type and no fingerprint, so its subtitle falls back to the type.
    auto bare = std::make_shared<SshKeyPayload>();
    bare->name_ = "bare";
    bare->keyType = "ssh-rsa";
    saveItem(bare);
    // A known host's row title is hostname:port, here "example.org:2222".
    auto pin = std::make_shared<KnownHostPayload>();
    pin->hostname = "example.org";
    pin->port = 2222;
    pin->keyType = "ssh-ed25519";
    pin->fingerprint = "SHA256:xyz";
    pin->firstSeenAt = QDateTime(QDate(2026, 12, 14), QTime(15, 4), Qt::LocalTime).toMSecsSinceEpoch();
    saveItem(pin);
    container().read(vaultTabProvider).set(VaultTab::keys);

    // Each pass builds a fresh window: 1200 wide for the wide layout, 600 for the compact one. The
    // compact layout drops the certificate badge and the pinned date but keeps the passphrase
    // badge.
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "wide");
        ScreenWindow w(compact ? 600 : 1200, 800);
        container().read(vaultTabProvider).set(VaultTab::keys);
        ASSERT_EQ(HalvoTheme::isCompact(w.screen), compact);
        // The search filters the keys tab too, with the same trimming and case rule.
        type(find<HSearchField>(w.screen, "vaultSearch"), "  LAPTOP ");
        EXPECT_EQ(rowTitles(w.screen), (QStringList{"Work laptop key"}));
        const ShownRow row = rowNamed(w.screen, "Work laptop key");
        ASSERT_TRUE(row);
        EXPECT_EQ(row.row().subtitle, "SHA256:abc");
        EXPECT_EQ(!row.part("certificateBadge").isEmpty(), !compact);
        EXPECT_FALSE(row.part("passphraseBadge").isEmpty());
        // The badges sit left of the delete button, inside the row, clear of each other.
        EXPECT_LT(row.part("passphraseBadge").right(), row.part("deleteButton").left());
        if (!compact) {
            EXPECT_GT(row.part("passphraseBadge").left(), row.part("certificateBadge").right());
        }
        shootBothThemes(&w.window, compact ? "keys-compact" : "keys");
        find<HSearchField>(w.screen, "vaultSearch")->setText({});
        type(find<HSearchField>(w.screen, "vaultSearch"), "b");
        const ShownRow plain = rowNamed(w.screen, "bare");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain.row().subtitle, "ssh-rsa");
        // A key with neither a passphrase nor a certificate has no badge among its trailing parts.
        for (const HRowPart& part : plain.row().trailing) EXPECT_NE(part.kind, HRowPart::Kind::badge);

        w.pickTab(VaultTab::knownHosts);
        find<HSearchField>(w.screen, "vaultSearch")->setText({});
        // A lone space: after trimming it filters nothing out, so the known host still shows.
        type(find<HSearchField>(w.screen, "vaultSearch"), " ");
        const ShownRow pinned = rowNamed(w.screen, "example.org:2222");
        ASSERT_TRUE(pinned);
        // The subtitle is the key type and the fingerprint joined by a middle dot with two spaces
        // on each side.
        EXPECT_EQ(pinned.row().subtitle, QStringLiteral("ssh-ed25519  \u00b7  SHA256:xyz"));
        const HRowPart* date = pinned.row().part("pinnedDate");
        EXPECT_EQ(bool(date), !compact);
        if (date) {
            EXPECT_EQ(date->text, "Dec 14, 2026");
        }
        EXPECT_EQ(tooltipOf(pinned, "deleteButton"), "Stop trusting example.org:2222");
        shootBothThemes(&w.window, compact ? "known-hosts-compact" : "known-hosts");

        // Deleting a known host asks the same kind of question, titled with host:port.
        tap(pinned, "deleteButton");
        ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
        EXPECT_EQ(w.dialog()->titleText()->text(), "Delete example.org:2222?");
        tap(w.dialog()->cancelButton());
        ASSERT_TRUE(waitUntil([&] { return !w.dialog(); }));
    }
}

TEST_F(VaultScreenTest, TabSurvivesLockingButSearchStartsEmpty) {
    saveItem(credentialNamed("Deploy user", "pw"));
    auto key = std::make_shared<SshKeyPayload>();
    key->name_ = "k";
    saveItem(key);
    {
        ScreenWindow w;
        w.pickTab(VaultTab::keys);
        type(find<HSearchField>(w.screen, "vaultSearch"), "k");
    }
    vault().lock();
    ASSERT_EQ(vault().state().status, VaultStatus::locked);
    // runTask waits for the unlock to finish before the new screen is built.
    runTask(vault().unlock("correct horse battery staple"));
    ScreenWindow again;
    EXPECT_EQ(container().read(vaultTabProvider).value(), VaultTab::keys);
    // The keys tab is the second segment, and it is still the one selected.
    EXPECT_TRUE(find<HSegmented>(again.screen, "vaultTabs")->segments()[1]->isSelected());
    EXPECT_EQ(find<HSearchField>(again.screen, "vaultSearch")->text(), "");
    // Only the key shows, because the restored keys tab is in force with an empty search.
    EXPECT_EQ(rowTitles(again.screen), (QStringList{"k"}));
}

TEST_F(VaultScreenTest, KeyEditorShowsThePanelLiveAndReportsAWrongPassphrase) {
    const SshdTestKeys& k = world().sshd->keys();
    ScreenWindow w;
    w.pickTab(VaultTab::keys);
    // The keys tab is empty here, so the empty state's second button is the way in.
    tap(w.empty()->secondaryButton());  // "Paste a key"
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    EXPECT_EQ(w.sheet()->titleText()->text(), "Add a key");
    auto* form = w.sheet()->findChild<KeyEditorForm*>();
    ASSERT_TRUE(form);
    auto* panel = form->findChild<PublicKeyPanel*>();
    // The public key panel stays hidden until the field holds a key it can read.
    EXPECT_FALSE(panel->isVisible());
    // The fixture key is trimmed so no newline ends up in the one-line field.
    type(find<HTextField>(form, "publicKeyField"), QString::fromStdString(k.ed25519Public).trimmed());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->fingerprintText()->text().startsWith("SHA256:"));
    // The install button stays hidden while the key is not yet saved.
    EXPECT_FALSE(panel->installButton()->isVisible());
    find<HTextField>(form, "publicKeyField")->setText({});
    // A malformed key hides the panel again.
    type(find<HTextField>(form, "publicKeyField"), "ssh-ed25519 A!");
    EXPECT_FALSE(panel->isVisible());
    find<HTextField>(form, "publicKeyField")->setText({});

    type(find<HTextField>(form, "keyNameField"), "Encrypted");
    // The private key is set in one go, not typed.
    find<HTextField>(form, "privateKeyField")->setText(QString::fromStdString(k.encrypted));
    type(find<HTextField>(form, "passphraseField"), "not it");
    tap(find<HButton>(form, "mainButton"));
    // Opening the key runs while the controller is busy. The check waits for that to end before
    // reading the error.
    ASSERT_TRUE(waitUntil([&] { return !form->controller().state().busy; }));
    EXPECT_EQ(find<HTextField>(form, "passphraseField")->error(), "This passphrase does not open the key.");
    // A wrong passphrase stores nothing.
    EXPECT_TRUE(vault().state().ofKind(VaultItemKind::sshKey).empty());
    shoot(&w.window, "key-editor-wrong-passphrase");

    find<HTextField>(form, "passphraseField")->setText(QString::fromStdString(k.passphrase));
    tap(find<HButton>(form, "mainButton"));
    // With the right passphrase the sheet closes, and the key is stored with that passphrase.
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));
    const auto keys = container().read(sshKeysProvider).value();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].as<SshKeyPayload>()->passphrase, k.passphrase);
    ASSERT_TRUE(waitUntil([&] { return rowNamed(w.screen, "Encrypted"); }));
    EXPECT_FALSE(rowNamed(w.screen, "Encrypted").part("passphraseBadge").isEmpty());

    // Editing a saved key offers installing it.
    tap(rowNamed(w.screen, "Encrypted"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    EXPECT_EQ(w.sheet()->titleText()->text(), "Edit key");
    auto* edit = w.sheet()->findChild<KeyEditorForm*>();
    EXPECT_EQ(find<HButton>(edit, "mainButton")->label(), "Save changes");
    auto* editPanel = edit->findChild<PublicKeyPanel*>();
    EXPECT_TRUE(editPanel->isVisible());
    // Once a key is saved, its panel offers installing it.
    EXPECT_TRUE(editPanel->installButton()->isVisible());
    // With a certificate: its summary.
    find<HTextField>(edit, "certificateField")->setText({});
    type(find<HTextField>(edit, "certificateField"), QString::fromStdString(k.certificate).trimmed());
    EXPECT_TRUE(edit->findChild<CertificateSummary*>()->isVisible());
    shoot(&w.window, "key-editor-edit");
    tap(find<HButton>(edit, "cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));
}

// A save that fails at the end of a sheet too long for the window: the banner at its top
// comes into view and takes the keys, so the user sees why and where the keys are.
TEST_F(VaultScreenTest, AKeyRefusedAtTheEndOfALongSheetShowsItsBannerWithTheKeys) {
    // At 480 px high the key editor is longer than the window, so its sheet scrolls.
    ScreenWindow w(1200, 480);
    w.pickTab(VaultTab::keys);
    tap(w.empty()->secondaryButton());  // "Paste a key"
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    auto* form = w.sheet()->findChild<KeyEditorForm*>();
    ASSERT_TRUE(form);
    type(find<HTextField>(form, "keyNameField"), "Long");
    find<HTextField>(form, "privateKeyField")->setText(QString::fromStdString(world().sshd->keys().ed25519));
    HTextField* notes = find<HTextField>(form, "notesField");
    QScrollArea* scroll = w.sheet()->scrollArea();
    // Scrolling down to the notes field puts the name field and the banner at the top out of view,
    // which the next check confirms.
    scroll->ensureWidgetVisible(notes, 0, 0);
    notes->editor()->setFocus();
    QTest::keyClicks(notes->editor(), "at the end");
    auto* banner = find<HBanner>(form, "keyEditorBanner");
    // A widget counts as in view only when its whole rect, mapped into the scroll viewport, fits
    // inside the viewport.
    auto inView = [&](QWidget* widget) {
        const QRect at(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && scroll->viewport()->rect().contains(at);
    };
    ASSERT_FALSE(inView(find<HTextField>(form, "keyNameField"))) << "the sheet is not long enough";
    {
        // While this object lives, writes into the data folder fail. sentence() gives the text the
        // banner should show. The block's end restores writing.
        RefusedWrites refused(world().folder->path());
        tap(find<HButton>(form, "mainButton"));
        ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !form->controller().state().busy; }))
            << "the failed save was never told";
        EXPECT_EQ(banner->message(), refused.sentence());
        // The banner must scroll into view, then take focus itself or through one of its children.
        EXPECT_TRUE(waitUntil([&] { return inView(banner); })) << "the banner is out of view";
        EXPECT_TRUE(waitUntil([&] {
            QWidget* focused = w.window.focusWidget();
            return focused && (focused == banner || banner->isAncestorOf(focused));
        })) << "the keys are not on the banner";
        shoot(&w.window, "key-editor-refused-long");
    }
    // The refused save left no key behind.
    EXPECT_TRUE(vault().state().ofKind(VaultItemKind::sshKey).empty());
}

TEST_F(VaultScreenTest, GeneratorAsksForConfirmationOnlyWithAPassphraseAndEndsInTheResult) {
    ScreenWindow w;
    w.pickTab(VaultTab::keys);
    tap(find<HButton>(w.screen, "generateKeyButton"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    auto* form = w.sheet()->findChild<KeyGeneratorForm*>();
    ASSERT_TRUE(form);
    // The name field has the focus, so typing goes there at once.
    EXPECT_EQ(w.window.focusWidget(), find<HTextField>(form, "keyNameField")->editor());
    auto* confirm = find<HTextField>(form, "confirmField");
    // The confirm field stays hidden until a passphrase is typed.
    EXPECT_FALSE(confirm->isVisible());
    type(find<HTextField>(form, "passphraseField"), "ab");
    EXPECT_TRUE(confirm->isVisible());
    // "ab" against "ac" do not match. Tapping generate then flags both the mismatch and the
    // missing name, and no work starts.
    type(confirm, "ac");
    tap(find<HButton>(form, "mainButton"));
    EXPECT_EQ(confirm->error(), "Type the same passphrase in both fields.");
    EXPECT_EQ(find<HTextField>(form, "keyNameField")->error(), "Give this key a name.");
    EXPECT_FALSE(form->controller().state().busy);
    find<HTextField>(form, "passphraseField")->setText({});
    confirm->setText({});
    // Typing a key and then deleting it leaves the passphrase empty again, which hides the confirm
    // field.
    QTest::keyClick(find<HTextField>(form, "passphraseField")->editor(), Qt::Key_A);
    QTest::keyClick(find<HTextField>(form, "passphraseField")->editor(), Qt::Key_Backspace);
    EXPECT_FALSE(confirm->isVisible());

    // A change made through the controller shows in the select. The algorithm is then set back to
    // ed25519.
    form->controller().setAlgorithm(SshKeyAlgorithm::rsa4096);
    auto* select = find<HSelect>(form, "keyTypeSelect");
    EXPECT_EQ(select->items().at(select->selectedIndex()).label, "RSA 4096");
    form->controller().setAlgorithm(SshKeyAlgorithm::ed25519);
    type(find<HTextField>(form, "keyNameField"), "New key");
    shoot(&w.window, "generator-form");
    // Return in a one-line field generates, as the button does.
    QTest::keyClick(find<HTextField>(form, "keyNameField")->editor(), Qt::Key_Return);
    // Generating can take a while, so the wait allows up to 30 s.
    ASSERT_TRUE(waitUntil([&] { return form->controller().state().generated.has_value(); },
                          std::chrono::seconds(30)));
    EXPECT_EQ(find<HText>(form, "resultTitle")->text(), "New key is in the vault");
    EXPECT_TRUE(form->findChild<PublicKeyPanel*>()->findChild<HText*>("publicKeyLine")->isVisible());
    shoot(&w.window, "generator-result");
    // Done closes the sheet, and the new key's row appears.
    tap(find<HButton>(form, "doneButton"));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(w.screen, "New key"); }));
}

TEST_F(VaultScreenTest, GeneratorClosedWhileGeneratingStoresNothing) {
    ScreenWindow w;
    w.pickTab(VaultTab::keys);
    tap(find<HButton>(w.screen, "generateKeyButton"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    auto* form = w.sheet()->findChild<KeyGeneratorForm*>();
    // RSA 4096 is chosen so that generation is still busy when close is tapped, which the next
    // assertion checks.
    form->controller().setAlgorithm(SshKeyAlgorithm::rsa4096);
    type(find<HTextField>(form, "keyNameField"), "Dropped");
    tap(find<HButton>(form, "mainButton"));
    ASSERT_TRUE(form->controller().state().busy);
    tap(w.sheet()->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));
    // The closed sheet goes as the application's own loop would let it (a nested loop keeps
    // deferred deletions). The key is made on the shared pool; once it is idle and what its
    // end set off (sealing a save, on the pool too) has run, a key that was going to be
    // stored would be.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Each round waits up to 120 s for the global pool to go idle, then runs the queued events so
    // a finished task's result reaches its receiver.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                              std::chrono::seconds(120)))
            << "the key generation never ended";
        QCoreApplication::processEvents();
    }
    // Nothing was stored, even after the generation ended.
    EXPECT_TRUE(vault().state().ofKind(VaultItemKind::sshKey).empty());
}

TEST_F(VaultScreenTest, InstallSheetShowsItsThreeViews) {
    // A bare window with no vault screen: the install sheet is opened directly on it.
    QWidget window;
    window.resize(1000, 760);
    window.show();
    // Finds the install sheet the same way ScreenWindow::sheet does: the first visible sheet that
    // is not closing.
    auto current = [&window]() -> HSheet* {
        for (auto* s : window.findChildren<HSheet*>())
            if (s->isVisible() && !s->isClosing()) return s;
        return nullptr;
    };

    auto bare = std::make_shared<SshKeyPayload>();
    bare->name_ = "Bare key";
    // The sheet is opened for the item saveItem returns. A key with no public key gets the banner
    // instead of a host picker.
    launch(&window, showInstallKeySheet(container(), &window, saveItem(bare)));
    ASSERT_TRUE(waitUntil([&] { return current(); }));
    auto* form = current()->findChild<InstallKeyForm*>();
    EXPECT_TRUE(find<HBanner>(form, "noPublicKeyBanner")->isVisible());
    EXPECT_FALSE(find<HSelect>(form, "hostSelect")->isVisible());
    shoot(&window, "install-no-public-key");
    current()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return !current(); }));

    auto line = std::make_shared<SshKeyPayload>();
    line->name_ = "Laptop key";
    line->publicKey = world().sshd->keys().ed25519Public;
    const VaultItem key = saveItem(line);
    launch(&window, showInstallKeySheet(container(), &window, key));
    ASSERT_TRUE(waitUntil([&] { return current(); }));
    EXPECT_EQ(current()->titleText()->text(), "Install Laptop key on a host");
    form = current()->findChild<InstallKeyForm*>();
    auto* select = find<HSelect>(form, "hostSelect");
    // No hosts are saved yet, so the select is empty and tapping install starts nothing.
    EXPECT_TRUE(select->items().isEmpty());
    tap(find<HButton>(form, "installButton"));
    EXPECT_FALSE(form->controller().state().busy);
    shoot(&window, "install-no-hosts");

    // Hosts appear while the sheet is open; telnet is never offered.
    auto telnet = std::make_shared<HostPayload>();
    telnet->name_ = "router";
    telnet->protocol = HostProtocol::telnet;
    // A telnet host is saved first. The select ends up with exactly one item, so it leaves telnet
    // out.
    saveItem(telnet);
    // The fixture server's host key is pinned and its authorized keys reset before the password
    // host it serves is saved.
    pinFixtureHostKeys();
    resetAuthorizedKeys();
    const VaultItem host = savePasswordHost();
    // The select picks up the new host while the sheet is open.
    ASSERT_EQ(select->items().size(), 1);
    EXPECT_TRUE(select->items()[0].label.startsWith(QStringLiteral("fixture  \u00b7  ")));
    form->controller().chooseHost(host.id);
    // The switch checkbox starts checked once a host is chosen.
    EXPECT_TRUE(find<HCheckbox>(form, "switchCheckbox")->value());
    shoot(&window, "install-form");
    tap(find<HButton>(form, "installButton"));
    // Installing shows loading on its button. The wait allows up to 30 s for the fixture server.
    EXPECT_TRUE(find<HButton>(form, "installButton")->isLoading());
    ASSERT_TRUE(waitUntil([&] { return form->controller().state().done; }, std::chrono::seconds(30)));
    auto* done = find<HBanner>(form, "installedBanner");
    EXPECT_TRUE(done->isVisible());
    EXPECT_EQ(done->titleText()->text(), "Installed on fixture");
    EXPECT_EQ(done->message(), "The host now signs in with Laptop key.");
    shoot(&window, "install-done");
    tap(find<HButton>(form, "doneButton"));
    ASSERT_TRUE(waitUntil([&] { return !current(); }));
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

TEST_F(VaultScreenTest, AFailedDeleteIsShown) {
    saveItem(credentialNamed("Deploy user", "pw"));
    ScreenWindow w;
    tap(rowNamed(w.screen, "Deploy user"), "deleteButton");
    ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
    // vault.json cannot be replaced: a non-empty folder stands in its place.
    const QString file = world().folder->filePath("vault.json");
    ASSERT_TRUE(QFile::rename(file, file + ".kept"));
    ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
    tap(w.dialog()->confirmButton());
    // The result is held while the file is put back, so the folder is restored even when the wait
    // fails.
    const bool shown = waitUntil([&] { return !HSnackBar::showingIn(&w.window).isEmpty(); });
    QDir(file).removeRecursively();
    QFile::rename(file + ".kept", file);
    ASSERT_TRUE(shown);
    // Only checks that the snack bar says something.
    EXPECT_FALSE(HSnackBar::showingIn(&w.window).first()->message().isEmpty());
}

TEST_F(VaultScreenTest, CredentialEditorAddsAndEditsKeepingTheFolder) {
    ScreenWindow w;
    tap(find<HButton>(w.screen, "addCredentialButton"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    EXPECT_EQ(w.sheet()->titleText()->text(), "Add a credential");
    auto* form = w.sheet()->findChild<CredentialEditorForm*>();
    // Saving with no name shows the name error and keeps the sheet open.
    tap(find<HButton>(form, "mainButton"));
    EXPECT_EQ(find<HTextField>(form, "credentialNameField")->error(), "Give this credential a name.");
    // " Deploy " is stored trimmed as "Deploy", while the password " pw " keeps its spaces.
    type(find<HTextField>(form, "credentialNameField"), " Deploy ");
    type(find<HTextField>(form, "usernameField"), "deploy");
    type(find<HTextField>(form, "passwordField"), " pw ");
    shoot(&w.window, "credential-editor");
    tap(find<HButton>(form, "mainButton"));
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));
    auto saved = container().read(credentialsProvider).value();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name(), "Deploy");
    EXPECT_EQ(saved[0].as<CredentialPayload>()->password, " pw ");

    // An item in a folder keeps it through an edit.
    auto inFolder = std::make_shared<CredentialPayload>(*saved[0].as<CredentialPayload>());
    inFolder->folderId = "folder-1";
    runTask(vault().saveItem(inFolder, saved[0].id));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(w.screen, "Deploy"); }));
    tap(rowNamed(w.screen, "Deploy"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    EXPECT_EQ(w.sheet()->titleText()->text(), "Edit credential");
    form = w.sheet()->findChild<CredentialEditorForm*>();
    EXPECT_EQ(find<HButton>(form, "mainButton")->label(), "Save changes");
    // " 2" is typed after the existing "Deploy", giving "Deploy 2".
    type(find<HTextField>(form, "credentialNameField"), " 2");
    tap(find<HButton>(form, "mainButton"));
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));
    saved = container().read(credentialsProvider).value();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name(), "Deploy 2");
    // The edit kept the folder, which the editor has no field for.
    EXPECT_EQ(saved[0].as<CredentialPayload>()->folderId, "folder-1");
}

TEST_F(VaultScreenTest, ACredentialTheDataFolderRefusesShowsNoRowSaysWhyAndARetryStoresItOnce) {
    ScreenWindow w;
    tap(find<HButton>(w.screen, "addCredentialButton"));
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    auto* form = w.sheet()->findChild<CredentialEditorForm*>();
    type(find<HTextField>(form, "credentialNameField"), "Deploy");
    type(find<HTextField>(form, "usernameField"), "deploy");
    type(find<HTextField>(form, "passwordField"), "pw");
    int rowsShown = 0;
    // Counts vault changes seen while any credential is stored. It must stay zero while writes are
    // refused.
    auto watch = QObject::connect(&vault(), &VaultRepository::changed, [&] {
        if (!container().read(credentialsProvider).value().empty()) ++rowsShown;
    });
    auto* banner = find<HBanner>(form, "credentialEditorBanner");
    ASSERT_TRUE(banner);
    {
        RefusedWrites refused(world().folder->path());
        // Once with the button, once with Return in a one-line field.
        QWidget* password = find<HTextField>(form, "passwordField")->editor();
        int saves = 0;
        // Counts controller changes seen while busy. Expecting attempt + 1 means each attempt goes
        // busy exactly once.
        auto counting = QObject::connect(&form->controller(), &CredentialEditorController::changed, [&] {
            if (form->controller().state().busy) ++saves;
        });
        // The first attempt uses the button. The second uses Return in the password field.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            if (attempt == 0)
                tap(find<HButton>(form, "mainButton"));
            else {
                password->setFocus();
                QTest::keyClick(password, Qt::Key_Return);
            }
            ASSERT_TRUE(waitUntil([&] {
                return banner->isVisible() && !find<HButton>(form, "mainButton")->isLoading();
            })) << "the failed save was never told";
            EXPECT_EQ(saves, attempt + 1);
            // The keys are back in the field that had them: typing goes on there.
            QWidget* had = attempt == 0 ? find<HTextField>(form, "credentialNameField")->editor() : password;
            ASSERT_TRUE(waitUntil([&] { return w.window.focusWidget() == had; }))
                << "the keys are on "
                << (w.window.focusWidget() ? w.window.focusWidget()->metaObject()->className() : "nothing");
            // The typed "2" goes into whichever field has focus. That makes the name "Deploy2" and
            // the password "pw2".
            QTest::keyClicks(w.window.focusWidget(), "2");
            EXPECT_EQ(banner->titleText()->text(), "Credential was not saved");
            EXPECT_EQ(banner->message(), refused.sentence());
            EXPECT_TRUE(w.sheet()) << "the editor closed on a save that failed";
            // A save that failed shows no row.
            EXPECT_TRUE(rowTitles(w.screen).isEmpty());
        }
        EXPECT_EQ(find<HTextField>(form, "credentialNameField")->text(), "Deploy2");
        EXPECT_EQ(find<HTextField>(form, "passwordField")->text(), "pw2");
        QObject::disconnect(counting);
        shoot(&w.window, "credential-save-refused");
    }
    QObject::disconnect(watch);
    EXPECT_EQ(rowsShown, 0) << "a credential that was not saved showed";
    EXPECT_TRUE(vault().state().live().empty());

    // The retry, with writes allowed again, stores exactly one item, titled "Deploy2".
    tap(find<HButton>(form, "mainButton"));
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); })) << "the retry was not saved";
    ASSERT_TRUE(waitUntil([&] { return rowTitles(w.screen) == QStringList{"Deploy2"}; }));
    EXPECT_EQ(container().read(credentialsProvider).value().size(), 1u);
    EXPECT_EQ(vault().state().live().size(), 1u);
}

TEST_F(VaultScreenTest, KnownHostDetailStopsTrustingThroughTheQuestion) {
    // Pinning the fixture's host keys gives the known hosts tab exactly one row.
    pinFixtureHostKeys();
    container().read(vaultTabProvider).set(VaultTab::knownHosts);
    ScreenWindow w;
    ASSERT_EQ(rows(w.screen).size(), 1);
    tap(rows(w.screen).first());
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    shoot(&w.window, "known-host-detail");
    tap(find<HButton>(w.sheet(), "copyFingerprint"));
    EXPECT_EQ(world().clipboard->current, world().sshd->hostKeyFingerprint());
    // Stopping trust closes the detail sheet and asks the delete question in its place.
    tap(find<HButton>(w.sheet(), "stopTrusting"));
    ASSERT_TRUE(waitUntil([&] { return !w.sheet() && w.dialog(); }));
    tap(w.dialog()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !w.dialog(); }));
    // Cancelling keeps the pin.
    EXPECT_EQ(vault().state().ofKind(VaultItemKind::knownHost).size(), 1u);
}

TEST_F(VaultScreenTest, TheListIsOneTabStopWhoseRowsAndButtonsTheKeysReach) {
    saveItem(credentialNamed("Deploy user", "s3cret"));
    saveItem(credentialNamed("backup", ""));
    ScreenWindow w;
    HRowList* list = listOf(w.screen);
    ASSERT_TRUE(list && list->isVisible());
    // Key events only reach the list once the window is active.
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());

    // Down to the first row, Return opens it.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Home);
    ASSERT_EQ(list->currentIndex().row(), 0);
    // Return on a row opens its editor; row 0 is "backup".
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w.sheet(); }));
    EXPECT_EQ(w.sheet()->titleText()->text(), "Edit credential");
    EXPECT_EQ(
        w.sheet()->findChild<CredentialEditorForm*>()->findChild<HTextField*>("credentialNameField")->text(),
        "backup");
    w.sheet()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return !w.sheet(); }));

    // The second row: Right reaches its copy button, then its delete button; Left goes back.
    list->setFocus(Qt::TabFocusReason);
    // The current row was still 0 after the sheet closed, so Down reaches row 1, "Deploy user". A
    // focusedPart of -1 means the row itself has focus, not one of its buttons.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(list->focusedPart(), -1);
    shoot(&w.window, "keyboard-on-a-row");
    // Right moves through the row's trailing parts in order, starting with the copy button. Space
    // presses the focused part.
    QTest::keyClick(list, Qt::Key_Right);
    const HRow& deploy = list->rowModel()->rowAt(1);
    ASSERT_GE(list->focusedPart(), 0);
    EXPECT_EQ(deploy.trailing[std::size_t(list->focusedPart())].name, "copyPasswordButton");
    shoot(&w.window, "keyboard-on-a-button");
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(world().clipboard->current, "s3cret");
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(deploy.trailing[std::size_t(list->focusedPart())].name, "deleteButton");
    QTest::keyClick(list, Qt::Key_Right);  // the last button stays
    EXPECT_EQ(deploy.trailing[std::size_t(list->focusedPart())].name, "deleteButton");
    // Return on the delete part asks the same question a click does.
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w.dialog(); }));
    EXPECT_EQ(w.dialog()->titleText()->text(), "Delete Deploy user?");
    tap(w.dialog()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !w.dialog(); }));
    list->setFocus(Qt::TabFocusReason);
    // Each Left steps back one part. Two steps from the delete button reach the row again.
    QTest::keyClick(list, Qt::Key_Left);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->focusedPart(), -1);

    // A change to the vault keeps the current row on the item it showed.
    saveItem(credentialNamed("Admin", "pw"));
    ASSERT_TRUE(waitUntil([&] { return list->rowModel()->rowCount() == 3; }));
    EXPECT_EQ(list->rowModel()->rowAt(list->currentIndex().row()).title, "Deploy user");

    // One Tab stop: Tab leaves the list rather than walking its rows' buttons.
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_FALSE(list->hasFocus());
    for (QWidget* inside : list->findChildren<QWidget*>()) EXPECT_FALSE(inside->hasFocus());
}

// The colour farthest from `background` within `area` of `image`.
QColor inkIn(const QImage& image, const QRect& area, const QColor& background) {
    // Distance is the sum of the absolute channel differences. For example, white against (20, 20,
    // 20) is 235 × 3 = 705. The area is inclusive, ties keep the first pixel found, and an empty
    // area returns the background.
    QColor ink = background;
    int farthest = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > farthest) {
                farthest = d;
                ink = c;
            }
        }
    return ink;
}

TEST_F(VaultScreenTest, PaintedRowsTakeTheColoursOfTheThemeInForce) {
    auto key = std::make_shared<SshKeyPayload>();
    key->name_ = "Deploy key";
    key->fingerprint = "SHA256:abc";
    key->passphrase = "p";
    saveItem(key);
    container().read(vaultTabProvider).set(VaultTab::keys);
    ScreenWindow w;
    const ShownRow row = rowNamed(w.screen, "Deploy key");
    ASSERT_TRUE(row);
    // The row's rect on screen, minus its bottom 4 px.
    const QRect face = row.list->visualRect(row.list->rowModel()->index(row.index)).adjusted(0, 0, 0, -4);
    // The title's line, and the badge's words.
    const QRect title(face.left() + 56, face.top() + 12, 120, 24);
    // The insets trim the badge down to its words. Sampling 20 px left of this trimmed rect lands
    // 4 px inside the badge, on its fill.
    const QRect badge = row.part("passphraseBadge").adjusted(24, 5, -8, -5);
    // Built under the dark theme, then shown under each in turn.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
        // The row is not rebuilt. Applying the theme and running events makes the already built
        // list repaint in that theme.
        HalvoTheme::apply(*qApp, b);
        QCoreApplication::processEvents();
        const HalvoColors& c = b == Brightness::dark ? HalvoColors::dark() : HalvoColors::light();
        const QImage image = row.list->viewport()->grab().toImage();
        // The background is sampled 2 px in from the row's bottom-left corner.
        const QColor background = image.pixelColor(face.left() + 2, face.bottom() - 2);
        // A colour counts as matching when every channel is within 40 of the expected one.
        const auto near = [](const QColor& a, const QColor& e) {
            return std::abs(a.red() - e.red()) <= 40 && std::abs(a.green() - e.green()) <= 40 &&
                   std::abs(a.blue() - e.blue()) <= 40;
        };
        const QColor titleInk = inkIn(image, title, background);
        EXPECT_TRUE(near(titleInk, c.text))
            << titleInk.name().toStdString() << " for " << c.text.name().toStdString();
        const ToneColors tone = toneColors(HTone::success, c);
        // The badge's words are measured against its fill colour, not the row's background.
        const QColor badgeInk = inkIn(image, badge, tone.fill);
        EXPECT_TRUE(near(image.pixelColor(badge.left() - 20, badge.top()), tone.fill));
        EXPECT_TRUE(near(badgeInk, tone.text))
            << badgeInk.name().toStdString() << " for " << tone.text.name().toStdString();
    }
}

}  // namespace
}  // namespace halvo::test
