// The hosts destination in a real window: a signed-in device adds a host through the editor,
// searches, connects to the fixture's sshd, edits the host and deletes it.
#include "real_window.h"

#include "core/vault/vault_repository.h"
#include "models/vault_payload.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

const bool grabbed = grabScreenIfAsked();
const std::string kPassword = "orbit lantern cactus velvet";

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
        runTask(repo.registerAccount("hosts@example.com", kPassword, std::nullopt));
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
    app->clickAt(window, 640, 275);
    app->type(QString::fromStdString(kPassword));
    app->key(QStringLiteral("Return"));
    settle(3000);
    shot(QStringLiteral("window-01-empty"));

    // "Add your first host": the editor opens with the name field focused.
    app->clickAt(window, 780, 405);
    settle();
    app->type(QStringLiteral("Fixture box"));
    app->clickAt(window, 568, 359);
    app->type(QStringLiteral("127.0.0.1"));
    app->clickAt(window, 826, 359);
    app->key(QStringLiteral("ctrl+a"));
    app->type(QString::number(sshd.port()));
    app->clickAt(window, 635, 447);
    app->type(SshdServer::userName());
    app->clickAt(window, 600, 623);
    app->type(QString::fromStdString(SshdServer::password()));
    shot(QStringLiteral("window-02-editor"));

    // Selected text goes to the primary selection, a revealed password's never.
    app->dragAt(window, QPoint(404, 359), QPoint(745, 359));
    settle(300);
    const bool readable = primarySelection(display) == QStringLiteral("127.0.0.1");
    app->clickAt(window, 851, 623);
    settle(300);
    app->dragAt(window, QPoint(404, 623), QPoint(830, 623));
    settle(300);
    shot(QStringLiteral("window-02b-password-revealed-selected"));
    if (readable) {
        EXPECT_FALSE(primarySelection(display).contains(QString::fromStdString(SshdServer::password())))
            << "the revealed password went to the primary selection";
    }
    app->clickAt(window, 851, 623);
    app->clickAt(window, 600, 623);
    settle(300);
    app->key(QStringLiteral("Return"));
    settle(1500);
    shot(QStringLiteral("window-03-added"));

    // Search, then connect from the row: the sessions destination shows at once.
    app->clickAt(window, 780, 146);
    app->type(QStringLiteral("FIXT"));
    shot(QStringLiteral("window-04-search"));
    app->clickAt(window, 1184, 218);
    settle(3000);
    shot(QStringLiteral("window-05-connected"));
    EXPECT_TRUE(
        waitUntil([&] { return sshd.log().contains(QStringLiteral("Accepted password for halvotest")); },
                  std::chrono::seconds(20)));

    // Back on the hosts: the row's menu edits the host.
    app->clickAt(window, 79, 86);
    settle();
    app->clickAt(window, 1226, 218);
    settle();
    shot(QStringLiteral("window-06-row-menu"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    settle();
    app->clickAt(window, 635, 187);
    app->key(QStringLiteral("ctrl+a"));
    app->type(QStringLiteral("Fixture renamed"));
    shot(QStringLiteral("window-07-edit"));
    app->key(QStringLiteral("Return"));
    settle(1500);
    shot(QStringLiteral("window-08-edited"));

    // Delete, confirmed in the dialog.
    app->clickAt(window, 1226, 218);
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
    settle(1500);
    shot(QStringLiteral("window-10-deleted"));
}

}  // namespace
