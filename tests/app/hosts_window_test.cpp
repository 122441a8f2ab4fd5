// The hosts destination in a real window: a signed-in device adds a host through the editor,
// searches, connects to the fixture's sshd, edits the host and deletes it.
#include "real_window.h"

#include "core/vault/vault_repository.h"
#include "models/vault_payload.h"
#include "support/fake_account_server.h"
#include "support/refused_writes.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// The X primary selection as another program on the display reads it (empty when none,
// or when Python's Tk is not installed to read it).
QString primarySelection(const XDisplay& display) {
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import tkinter\nr = tkinter.Tk()\nr.withdraw()\n"
                                 "try:\n    print(r.selection_get(selection='PRIMARY', type='UTF8_STRING'), "
                                 "end='')\nexcept Exception:\n    pass\n")});
    if (!reader.waitForFinished(20000)) reader.kill();
    return QString::fromUtf8(reader.readAllStandardOutput());
}

class HostsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        display.start();
        keyring.start();
        ASSERT_NE(server.start(), 0);
        server.setCapabilities(false, false);
        app = std::make_unique<RealApp>(display, keyring, home.path());
        // The account is made on this device beforehand, as the application itself would.
        // Without the keyring here: a session bus that goes away at the end of the test would end
        // this process too. The tokens then stay off the keyring; unlocking needs none.
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        VaultOptions options;
        options.dataFolder = app->dataFolder();
        VaultRepository repo(options);
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(server.url()));
        runTask(repo.registerAccount("hosts@example.com", kPasswordUtf8, std::nullopt));
        // The fixture's host key is pinned, as a known_hosts import would: no question on connecting.
        auto pin = std::make_shared<KnownHostPayload>();
        pin->hostname = sshd.host();
        pin->port = sshd.port();
        pin->keyType = "ssh-ed25519";
        pin->fingerprint = sshd.hostKeyFingerprint().toStdString();
        runTask(repo.saveItem(pin));
        if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        waitUntil([&] { return !repo.state().syncing; });
    }
    void TearDown() override { app.reset(); }

    QString shot(const QString& name) { return app->shot(name, QStringLiteral("hosts")); }
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows) {
        return app->shotShows(name, shows, 30, QStringLiteral("hosts"));
    }
    // The names of the hosts in the vault the window saved: a copy of its data folder, opened
    // with the master password. Off the keyring, as in SetUp.
    std::vector<std::string> savedHosts() {
        QTemporaryDir copy;
        const QDir from(app->dataFolder());
        for (const QString& name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name), QDir(copy.path()).filePath(name));
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        VaultOptions options;
        options.dataFolder = copy.path();
        options.secureService = QStringLiteral("Halvo copy");
        VaultRepository repo(options);
        std::vector<std::string> names;
        try {
            runTask(repo.bootstrap());
            runTask(repo.unlock(kPasswordUtf8));
            for (const VaultItem& item : repo.state().ofKind(VaultItemKind::host))
                names.push_back(item.name());
        } catch (const std::exception& e) {
            names = {std::string("unreadable: ") + e.what()};
        }
        if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return names;
    }
    bool savedHostsAre(const std::vector<std::string>& names) {
        return waitUntil([&] { return savedHosts() == names; }, std::chrono::seconds(30));
    }
    // Dark text where the list's first row shows its name and address.
    static bool showsARow(const QImage& shot) {
        int dark = 0;
        for (int y = 198; y < 242; ++y)
            for (int x = 356; x < 800; ++x) dark += shot.pixelColor(x, y).lightness() < 120;
        return dark > 100;
    }
    // The empty list's accent "Add your first host" button.
    static bool showsEmptyList(const QImage& shot) {
        const QColor button = shot.pixelColor(695, 396);
        return button.green() - button.red() > 60 && !showsARow(shot);
    }
    // A failure banner's fill, in either theme.
    static bool showsADangerBanner(const QImage& shot) {
        const QRgb fills[] = {qRgb(0xFE, 0xE2, 0xE2), qRgb(0x3F, 0x1D, 0x1D)};
        int filled = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
                filled += c == (fills[0] & 0xFFFFFF) || c == (fills[1] & 0xFFFFFF);
            }
        return filled > 1000;
    }
    void unlock(const QString& window) {
        app->focus(window);
        press(*app, QStringLiteral("Master password"));
        app->type(QString::fromStdString(kPasswordUtf8));
        app->key(QStringLiteral("Return"));
    }
    void settle(int ms = 800) {
        waitUntil([] { return false; }, std::chrono::milliseconds(ms));
    }

    QTemporaryDir home;
    XDisplay display;
    KeyringSession keyring;
    FakeAccountServer server;
    SshdServer sshd;
    std::unique_ptr<RealApp> app;
};

TEST_F(HostsWindowTest, AddSearchConnectEditDelete) {
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    settle(2000);
    app->focus(window);
    press(*app, QStringLiteral("Master password"));
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("window-01-empty"), showsEmptyList))
        << "the empty hosts list never showed";

    // "Add your first host": the editor opens with the name field focused.
    press(*app, QStringLiteral("Add your first host"));
    settle();
    app->type(QStringLiteral("Fixture box"));
    press(*app, QStringLiteral("Hostname"));
    app->type(QStringLiteral("127.0.0.1"));
    press(*app, QStringLiteral("Port"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(QString::number(sshd.port()));
    press(*app, QStringLiteral("Username"));
    app->type(SshdServer::userName());
    press(*app, QStringLiteral("Password"));
    app->type(QString::fromStdString(SshdServer::password()));
    shot(QStringLiteral("window-02-editor"));

    // Selected text goes to the primary selection, a revealed password's never.
    app->dragAt(window, QPoint(404, 359), QPoint(745, 359));
    settle(300);
    const bool readable = primarySelection(display) == QStringLiteral("127.0.0.1");
    press(*app, QStringLiteral("Show the value"));
    settle(300);
    app->dragAt(window, QPoint(404, 623), QPoint(830, 623));
    settle(300);
    shot(QStringLiteral("window-02b-password-revealed-selected"));
    if (readable) {
        EXPECT_FALSE(primarySelection(display).contains(QString::fromStdString(SshdServer::password())))
            << "the revealed password went to the primary selection";
    }
    press(*app, QStringLiteral("Hide the value"));
    press(*app, QStringLiteral("Password"));
    settle(300);
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("window-03-added"), showsARow))
        << "the added host's row never showed";
    EXPECT_TRUE(savedHostsAre({"Fixture box"})) << "the added host was never saved in the vault";

    // Search, then connect from the row: the sessions destination shows at once.
    press(*app, QStringLiteral("Search hosts"));
    app->type(QStringLiteral("FIXT"));
    shot(QStringLiteral("window-04-search"));
    press(*app, QStringLiteral("Connect to Fixture box"));
    settle(3000);
    shot(QStringLiteral("window-05-connected"));
    EXPECT_TRUE(
        waitUntil([&] { return sshd.log().contains(QStringLiteral("Accepted password for halvotest")); },
                  std::chrono::seconds(20)));

    // Back on the hosts: the row's menu edits the host.
    press(*app, QStringLiteral("Hosts"));
    settle();
    press(*app, QStringLiteral("More actions for Fixture box"));
    settle();
    shot(QStringLiteral("window-06-row-menu"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    settle();
    press(*app, QStringLiteral("Name"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(QStringLiteral("Fixture renamed"));
    shot(QStringLiteral("window-07-edit"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(savedHostsAre({"Fixture renamed"})) << "the new name was never saved in the vault";
    // "Fixture renamed" runs on past where "Fixture box" ended.
    EXPECT_TRUE(shotShows(QStringLiteral("window-08-edited"), [](const QImage& shot) {
        int dark = 0;
        for (int y = 200; y < 222; ++y)
            for (int x = 452; x < 490; ++x) dark += shot.pixelColor(x, y).lightness() < 120;
        return showsARow(shot) && dark > 20;
    })) << "the row never showed the new name";

    // Delete, confirmed in the dialog.
    press(*app, QStringLiteral("More actions for Fixture renamed"));
    settle();
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    settle();
    shot(QStringLiteral("window-09-delete-confirm"));
    app->key(QStringLiteral("Tab"));
    app->key(QStringLiteral("Tab"));
    app->key(QStringLiteral("space"));
    EXPECT_TRUE(shotShows(QStringLiteral("window-10-deleted"), showsEmptyList)) << "the list never emptied";
    EXPECT_TRUE(savedHostsAre({})) << "the deletion was never saved in the vault";
}

// With the data folder refusing writes, "Add host" pressed twice shows why and never a row;
// once the folder takes writes again, the next press stores the host once.
TEST_F(HostsWindowTest, ASaveTheDataFolderRefusesShowsWhyAndARetryStoresTheHostOnce) {
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    settle(2000);
    unlock(window);
    ASSERT_TRUE(shotShows(QStringLiteral("refused-01-empty"), showsEmptyList))
        << "the empty hosts list never showed";
    press(*app, QStringLiteral("Add your first host"));
    settle();
    app->type(QStringLiteral("Refused box"));
    press(*app, QStringLiteral("Hostname"));
    app->type(QStringLiteral("127.0.0.1"));
    press(*app, QStringLiteral("Username"));
    app->type(SshdServer::userName());
    press(*app, QStringLiteral("Password"));
    app->type(QString::fromStdString(SshdServer::password()));
    {
        RefusedWrites refused(app->dataFolder());
        app->key(QStringLiteral("Return"));
        EXPECT_TRUE(shotShows(QStringLiteral("refused-02-not-saved"), showsADangerBanner))
            << "the failed save was never told";
        app->key(QStringLiteral("Return"));
        settle();
        EXPECT_TRUE(shotShows(QStringLiteral("refused-03-not-saved-again"), showsADangerBanner));
        EXPECT_EQ(savedHosts(), std::vector<std::string>{});
    }
    // Return in the name field, which the banner moved down.
    press(*app, QStringLiteral("Name"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("refused-04-saved"), [](const QImage& shot) {
        return showsARow(shot) && !showsADangerBanner(shot);
    })) << "the retry's row never showed";
    EXPECT_TRUE(savedHostsAre({"Refused box"})) << "the retry did not store the host once";
}

}  // namespace
