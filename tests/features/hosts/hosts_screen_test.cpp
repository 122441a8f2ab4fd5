// The hosts screen on the real vault: empty states, the count, search, rows per protocol and
// layout, connecting, deleting with its confirmation, and the screen's menu.
#include "hosts_world.h"

#include "../theme_check.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/components/confirm_action.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_menu.h"
#include "design/components/h_overlay.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/shell_destination.h"
#include "features/hosts/host_list.h"
#include "features/hosts/hosts_screen.h"
#include "features/sessions/session_manager.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

HostPayload named(std::string name, HostProtocol protocol = HostProtocol::ssh) {
    HostPayload h;
    h.name_ = std::move(name);
    h.hostname = "127.0.0.1";
    h.port = protocol == HostProtocol::telnet ? 23 : 22;
    h.username = "me";
    h.protocol = protocol;
    h.authMethod = SshAuthMethod::agent;
    h.credentialSource = CredentialSource::inline_;
    if (protocol == HostProtocol::serial) h.serial.device = "/dev/ttyS0";
    return h;
}

class HostsScreenTest : public ::testing::Test {
  protected:
    // The provider container is shared by every test in the program, so a search or destination
    // left over from an earlier test would filter the rows or spoil the destination checks. Each
    // test therefore starts from an empty vault, an empty search and the hosts destination.
    void SetUp() override {
        clearVault();
        container().read(hostSearchProvider).set(QString());
        container().read(shellDestinationProvider).set(ShellDestination::hosts);
    }
    // Builds a host that differs from the others only by name and protocol, so tests can vary one
    // field at a time. Telnet gets port 23 and every other protocol 22, and serial also gets a
    // device path.
    void TearDown() override {
        // Drops the screen first, then closes any session the test opened, so every test reads its
        // `before` session count from the same base.
        screen.reset();
        closeSessions();
    }
    HostsScreen& open(int width = 1000) {
        // make_unique builds the new screen before the assignment destroys the old one, so for a
        // moment two screens exist; TheSearchSurvivesANewLayoutButNotTheLastScreen relies on that.
        screen = std::make_unique<HostsScreen>(container(), &window());
        screen->setGeometry(0, 0, width, 800);
        screen->show();
        // A predicate that never holds makes waitUntil wait out the whole 50 ms, which lets the
        // screen lay itself out before the test reads rows or geometry.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        return *screen;
    }
    QStringList shownNames() {
        QStringList names;
        // Names come in the order the screen shows them, so comparisons also check the sorting,
        // e.g. alpha, gamma, prod-db.
        for (const VaultItem& item : screen->shownItems()) names << QString::fromStdString(item.name());
        return names;
    }
    void search(const QString& text) {
        QLineEdit* line = screen->search()->lineEdit();
        // Selecting everything first makes the typed text replace the old query instead of
        // appending to it; an empty query is made by Backspace on the selection.
        line->selectAll();
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Backspace);
        else
            QTest::keyClicks(line, text);
    }
    // A click on the row's button called `part`, or on the row away from its buttons.
    void click(int row, const QString& part = {}) {
        HRowList* list = screen->list();
        // With no part it clicks rowPoint of the row; with a part it clicks the centre of that
        // button's rect, which is empty for a button the row does not show.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          part.isEmpty() ? list->rowPoint(row) : list->partRect(row, part).center());
    }
    // The topmost open overlay of that kind.
    template <typename T>
    static T* openOverlay() {
        T* found = nullptr;
        for (HOverlay* o : HOverlay::openIn(&window()))
            if (auto* t = qobject_cast<T*>(o); t && !o->isClosing()) found = t;
        return found;
    }
    template <typename T>
    T* overlay() {
        T* found = nullptr;
        // Polls for up to 3 seconds, since overlays may open after the triggering event returns;
        // it gives null on timeout, which callers check.
        waitUntil([&] { return (found = openOverlay<T>()) != nullptr; }, std::chrono::seconds(3));
        return found;
    }
    static void dismissMenu() {
        // Waiting until no menu is left keeps the next openRowMenu or overlay lookup from finding
        // the old one.
        if (HMenu* menu = openOverlay<HMenu>()) menu->dismiss();
        waitUntil([] { return !openOverlay<HMenu>(); }, std::chrono::seconds(3));
    }
    // Picks the menu entry with that label.
    bool choose(const QString& label) {
        HMenu* menu = overlay<HMenu>();
        if (!menu) return false;
        const auto rows = menu->rows();
        // Labels are matched by accessible name, so separators, whose names are empty, never match
        // a real entry. A missing label records a failure but lets the test go on.
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[std::size_t(i)]->accessibleName() == label) {
                menu->choose(i);
                // Waits for the menu to close so the dialog the entry opens is not confused with
                // it.
                waitUntil([&] { return !openOverlay<HMenu>(); }, std::chrono::seconds(3));
                return true;
            }
        ADD_FAILURE() << "no entry " << label.toStdString();
        return false;
    }
    QStringList menuLabels() {
        QStringList labels;
        // Gives an empty list when no menu opens within 3 seconds; separators show up as empty
        // strings, as in the expected lists.
        if (HMenu* menu = overlay<HMenu>())
            for (QWidget* row : menu->rows()) labels << row->accessibleName();
        return labels;
    }

    // Held here so that open and TearDown decide when the screen is destroyed.
    std::unique_ptr<HostsScreen> screen;
};

TEST_F(HostsScreenTest, AnEmptyVaultShowsTheFirstHostState) {
    open();
    auto* empty = screen->findChild<HEmptyState*>(QStringLiteral("noHosts"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisibleTo(screen.get()));
    EXPECT_EQ(empty->titleText()->text(), "No hosts yet");
    EXPECT_EQ(empty->actionButton()->label(), "Add your first host");
    EXPECT_EQ(empty->secondaryButton()->label(), "Import from SSH config");
    // An empty vault hides both the host count and the search field; only the first-host state
    // shows.
    EXPECT_FALSE(screen->page()->subtitleText()->isVisibleTo(screen.get()));
    EXPECT_FALSE(screen->search()->isVisibleTo(screen.get()));
    grab(screen.get(), QStringLiteral("screen-empty"));
}

TEST_F(HostsScreenTest, SearchLooksAtNameHostnameUserAndTags) {
    HostPayload tagged = named("alpha");
    tagged.tags = {"production"};
    HostPayload prod = named("prod-db");
    HostPayload other = named("gamma");
    other.notes = "prod notes";
    other.osName = "prod os";
    other.port = 2200;
    other.username = "deploy";
    saveItem(std::make_shared<HostPayload>(tagged));
    saveItem(std::make_shared<HostPayload>(prod));
    saveItem(std::make_shared<HostPayload>(other));
    open();
    // The subtitle counts every host in the vault.
    EXPECT_EQ(screen->page()->subtitleText()->text(), "3 hosts");
    EXPECT_EQ(shownNames(), (QStringList{"alpha", "gamma", "prod-db"}));
    grab(screen.get(), QStringLiteral("screen-list"));

    struct Row {
        const char* query;
        QStringList names;
    };
    // All three hosts share hostname 127.0.0.1. "PROD" matches alpha by its tag and prod-db by its
    // name, ignoring case, but not gamma, whose notes and OS name contain "prod", so those fields
    // are not searched. "2200" matches nothing, so the port is not searched either, while a query
    // of only spaces shows every host.
    const Row rows[] = {
        {"PROD", {"alpha", "prod-db"}}, {"   ", {"alpha", "gamma", "prod-db"}},     {"2200", {}},
        {"deploy", {"gamma"}},          {"127.0.0", {"alpha", "gamma", "prod-db"}},
    };
    for (const Row& row : rows) {
        search(QString::fromLatin1(row.query));
        EXPECT_EQ(shownNames(), row.names) << row.query;
    }
    search(QStringLiteral("nothing like it"));
    auto* none = screen->findChild<HEmptyState*>(QStringLiteral("noMatch"));
    ASSERT_TRUE(none->isVisibleTo(screen.get()));
    EXPECT_EQ(none->titleText()->text(), "No hosts match that search");
    // The count stays at the vault total while the search hides every row.
    EXPECT_EQ(screen->page()->subtitleText()->text(), "3 hosts");
    grab(screen.get(), QStringLiteral("screen-no-match"));
    none->actionButton()->setFocus();
    // Space on the no-match action clears the search and brings all three rows back.
    QTest::keyClick(none->actionButton(), Qt::Key_Space);
    EXPECT_TRUE(screen->search()->text().isEmpty());
    EXPECT_EQ(shownNames().size(), 3);
}

TEST_F(HostsScreenTest, RowsOfferFilesOnlyForShellHostsOutsideTheCompactLayout) {
    saveItem(std::make_shared<HostPayload>(named("a-ssh")));
    saveItem(std::make_shared<HostPayload>(named("b-mosh", HostProtocol::mosh)));
    saveItem(std::make_shared<HostPayload>(named("c-telnet", HostProtocol::telnet)));
    saveItem(std::make_shared<HostPayload>(named("d-serial", HostProtocol::serial)));
    // 1000 and 600 lie on either side of the 840 compact width the test expects; the rows sort a
    // to d, so rows 0 and 1 are the ssh and mosh hosts.
    for (int width : {1000, 600}) {
        open(width);
        const bool compact = width < 840;
        for (int row = 0; row < 4; ++row) {
            const bool shell = row < 2;
            // The files button shows only for shell hosts at full width, while connect shows on
            // every row in both layouts.
            EXPECT_EQ(!screen->list()->partRect(row, QStringLiteral("files")).isEmpty(), shell && !compact)
                << width << " row " << row;
            EXPECT_FALSE(screen->list()->partRect(row, QStringLiteral("connect")).isEmpty());
        }
        // The row menu keeps "Browse files" for shell hosts in every layout.
        const QRect rect = screen->list()->visualRect(screen->list()->model()->index(0, 0));
        screen->openRowMenu(screen->shownItem(0), screen->list()->viewport()->mapToGlobal(rect.center()));
        EXPECT_EQ(menuLabels(), (QStringList{"Connect", "Browse files", "", "Edit host", "Delete host"}))
            << width;
        grab(&window(), QStringLiteral("screen-row-menu-%1").arg(width));
        dismissMenu();
        // Row 2 is the telnet host: its menu loses Browse files but keeps the separator.
        screen->openRowMenu(screen->shownItem(2), screen->list()->viewport()->mapToGlobal(rect.center()));
        EXPECT_EQ(menuLabels(), (QStringList{"Connect", "", "Edit host", "Delete host"})) << width;
        dismissMenu();
        grab(screen.get(), QStringLiteral("screen-rows-%1").arg(width));
    }
}

TEST_F(HostsScreenTest, ConnectingSwitchesToSessionsBeforeTheConnectionIsMade) {
    // Points at the real sshd, so a session can truly start.
    HostPayload fixture = fixtureHost();
    saveItem(std::make_shared<HostPayload>(fixture));
    open();
    auto& destination = container().read(shellDestinationProvider);
    const std::size_t before = manager().state().size();
    click(0, QStringLiteral("connect"));
    // Checked straight after the click without waiting: the destination has already switched and a
    // session exists, yet that session is not connected.
    EXPECT_EQ(destination.value(), ShellDestination::sessions);
    ASSERT_EQ(manager().state().size(), before + 1);
    EXPECT_NE(manager().state().back().phase, SessionPhase::connected);
    closeSessions();

    destination.set(ShellDestination::hosts);
    // A click on the row away from its buttons also connects; the count is before + 1 again
    // because closeSessions removed the earlier session.
    click(0);
    EXPECT_EQ(destination.value(), ShellDestination::sessions);
    EXPECT_EQ(manager().state().size(), before + 1);
    closeSessions();

    // From the keyboard: Return on the current row.
    destination.set(ShellDestination::hosts);
    screen->list()->setFocus();
    screen->list()->setCurrentIndex(screen->list()->model()->index(0, 0));
    QTest::keyClick(screen->list(), Qt::Key_Return);
    EXPECT_EQ(destination.value(), ShellDestination::sessions);
    EXPECT_EQ(manager().state().size(), before + 1);
}

TEST_F(HostsScreenTest, DeletingAsksFirstAndKeepsTheCredential) {
    auto credential = std::make_shared<CredentialPayload>();
    credential->name_ = "shared";
    credential->password = "pw";
    // saveItem returns the new item's id, which the host then uses as its vault credential, so
    // deleting the host could reach the credential.
    const std::string credentialId = saveItem(credential);
    HostPayload host = named("doomed");
    host.authMethod = SshAuthMethod::password;
    host.credentialSource = CredentialSource::vault;
    host.credentialId = credentialId;
    saveItem(std::make_shared<HostPayload>(host));
    open();

    // The first pass cancels and the host must stay; the second confirms and the list must empty.
    // The "more" button's menu has no Connect entry, unlike the row context menu.
    for (bool confirm : {false, true}) {
        click(0, QStringLiteral("more"));
        EXPECT_EQ(menuLabels(), (QStringList{"Browse files", "Edit host", "Delete host"}));
        ASSERT_TRUE(choose(QStringLiteral("Delete host")));
        HConfirmDialog* dialog = overlay<HConfirmDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleText()->text(), "Delete doomed?");
        EXPECT_EQ(dialog->messageText()->text(),
                  "This host is removed from every device on this account. Any credential or key it used "
                  "stays in the "
                  "vault.");
        EXPECT_EQ(dialog->confirmButton()->label(), "Delete host");
        if (confirm) grab(&window(), QStringLiteral("screen-delete-confirm"));
        QTest::keyClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::Key_Space);
        waitUntil([&] { return !openOverlay<HConfirmDialog>(); }, std::chrono::seconds(3));
        // After a cancel the row stays (isEmpty false); after a confirm it goes (isEmpty true).
        EXPECT_TRUE(waitUntil([&] { return shownNames().isEmpty() == confirm; })) << confirm;
    }
    // After both passes the host is gone but the credential it used is still live.
    EXPECT_EQ(liveItems(VaultItemKind::host).size(), 0u);
    EXPECT_EQ(liveItems(VaultItemKind::credential).size(), 1u);
}

TEST_F(HostsScreenTest, AFailedDeleteIsShownInASnack) {
    saveItem(std::make_shared<HostPayload>(named("stuck")));
    open();
    // deleteHost opens the confirmation directly, without going through a menu.
    screen->deleteHost(screen->shownItem(0));
    HConfirmDialog* dialog = overlay<HConfirmDialog>();
    ASSERT_TRUE(dialog);
    // A file where the vault's folder was: the delete cannot be written.
    const QString folder = world().folder->path();
    // Moves the vault folder aside and puts a plain file at its path, so writing the delete fails.
    // The file's scope ends before the click so it is closed.
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTest::keyClick(dialog->confirmButton(), Qt::Key_Space);
    const bool shown = waitUntil([] { return !HSnackBar::showingIn(&window()).isEmpty(); });
    // The folder is restored before the assertion, so a failure here does not leave a broken vault
    // for later tests that share the world.
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(HSnackBar::showingIn(&window()).back()->message().isEmpty());
    grab(&window(), QStringLiteral("screen-delete-failed"));
}

TEST_F(HostsScreenTest, TheMenuOpensALocalShell) {
    open();
    screen->openMenu();
    EXPECT_EQ(menuLabels(),
              (QStringList{"Import from SSH config", "Export to SSH config", "", "Open a local shell"}));
    grab(&window(), QStringLiteral("screen-menu"));
    const std::size_t before = manager().state().size();
    ASSERT_TRUE(choose(QStringLiteral("Open a local shell")));
    EXPECT_TRUE(waitUntil([&] { return manager().state().size() == before + 1; }));
    // A local shell session carries no protocol.
    EXPECT_EQ(manager().state().back().protocol, std::optional<HostProtocol>());
    EXPECT_EQ(container().read(shellDestinationProvider).value(), ShellDestination::sessions);
}

// The row the keys are on carries a ring in the focus colour, in both themes: the sunken
// fill alone hardly differs from the dark page.
TEST_F(HostsScreenTest, TheKeysRowCarriesARingInBothThemes) {
    saveItem(std::make_shared<HostPayload>(named("one")));
    saveItem(std::make_shared<HostPayload>(named("two")));
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        // Dark comes first; in the light pass the scope lives only for that turn of the loop.
        std::optional<ThemeScope> theme;
        if (light) theme.emplace();
        window().show();
        window().activateWindow();
        // The window must be active for the list to take keyboard focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        open();
        HRowList* list = screen->list();
        list->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
        QTest::keyClick(list, Qt::Key_Down);
        ASSERT_TRUE(list->currentIndex().isValid());
        const QRect row = list->visualRect(list->currentIndex());
        const QColor focus = HalvoTheme::colors(list).focus;
        const QImage image = list->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        int ring = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ring += image.pixelColor(x, y) == focus;
        // Counts pixels exactly in the focus colour; more than twice the row width means at least
        // about two full lines of ring.
        EXPECT_GT(ring, 2 * row.width()) << "the row has no ring";
        grab(screen.get(),
             light ? QStringLiteral("hosts-keys-row-light") : QStringLiteral("hosts-keys-row-dark"));
        // Dropped inside the loop so the next pass builds the screen under the other theme.
        screen.reset();
    }
}

TEST_F(HostsScreenTest, TheSearchSurvivesANewLayoutButNotTheLastScreen) {
    saveItem(std::make_shared<HostPayload>(named("kept")));
    saveItem(std::make_shared<HostPayload>(named("other")));
    open();
    search(QStringLiteral("kep"));
    // The new layout's screen is made while the old one still shows.
    open(600);
    EXPECT_EQ(screen->search()->text(), "kep");
    EXPECT_EQ(shownNames(), QStringList{"kept"});
    // No hosts screen left (the vault locked, the account signed out): the next one starts
    // with an empty search and every host.
    screen.reset();
    open();
    EXPECT_EQ(screen->search()->text(), "");
    EXPECT_EQ(shownNames().size(), 2);
}

}  // namespace
}  // namespace halvo::test
