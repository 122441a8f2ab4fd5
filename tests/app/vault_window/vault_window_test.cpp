// The vault in a real window: unlock, generate a key, install it on a real sshd from the
// application and switch the host to it; afterwards the host signs in with that key. And
// a serial host on a pseudo-terminal, opened from the hosts list.
#include "real_window.h"

#include "core/ssh/host_credentials.h"
#include "core/ssh/ssh_service.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

using namespace halvo;
using namespace halvo::test;

namespace {

[[maybe_unused]] auto* const keyringEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

void pause(int ms) {
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

class VaultWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SshdOptions options;
        options.extraConfig = {"SetEnv HOME=" + sessionHome.path(), "Match all",
                               "    AuthorizedKeysFile " + sessionHome.path() + "/.ssh/authorized_keys"};
        sshd = std::make_unique<SshdServer>(options);
        const QByteArray user = SshdServer::userName().toUtf8();
        const passwd* pw = ::getpwnam(user.constData());
        ASSERT_TRUE(pw);
        ASSERT_EQ(::chown(sessionHome.path().toUtf8().constData(), pw->pw_uid, pw->pw_gid), 0);
        display.start();
        ASSERT_NE(server.start(), 0);
        server.setCapabilities(false, false);
        app = std::make_unique<RealApp>(display, *KeyringEnvironment::session(), home.path());
    }
    void TearDown() override {
        app.reset();
        runProgram("chown", {"-R", "root:root", sessionHome.path()});
    }

    VaultOptions options() const {
        VaultOptions o;
        o.dataFolder = app->dataFolder();
        return o;
    }

    // An account with one SSH host that signs in with a saved password, its host key pinned.
    void prepareVault() {
        VaultRepository repo(options());
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(server.url()));
        runTask(repo.registerAccount("vault-window@example.com", kPasswordUtf8, std::nullopt));
        auto credential = std::make_shared<CredentialPayload>();
        credential->name_ = "test login";
        credential->username = SshdServer::userName().toStdString();
        credential->password = SshdServer::password();
        const std::string credentialId = runTask(repo.saveItem(credential));
        auto host = std::make_shared<HostPayload>();
        host->name_ = "lab server";
        host->hostname = sshd->host();
        host->port = sshd->port();
        host->username = SshdServer::userName().toStdString();
        host->credentialId = credentialId;
        hostId = runTask(repo.saveItem(host));
        auto pin = std::make_shared<KnownHostPayload>();
        pin->hostname = sshd->host();
        pin->port = sshd->port();
        pin->keyType = "ssh-ed25519";
        pin->fingerprint = sshd->hostKeyFingerprint().toStdString();
        pin->firstSeenAt = QDateTime::currentMSecsSinceEpoch();
        runTask(repo.saveItem(pin));
        waitUntil([&] { return !repo.state().syncing && repo.state().pendingCount() == 0; },
                  std::chrono::seconds(20));
        repo.lock();
    }

    QString shot(const QString& name) const {
        return app->shot(QStringLiteral("window-") + name, QStringLiteral("vault"));
    }

    // Takes the screenshot again until `shows` holds for it, for 30 s at most; the last one stays.
    bool shotShows(const std::string& name, const std::function<bool(const QImage&)>& shows) const {
        return waitUntil([&] { return shows(QImage(shot(QString::fromStdString(name)))); },
                         std::chrono::seconds(30));
    }
    static bool accent(const QColor& c) { return c.green() - c.red() > 60; }
    // A sidebar row tinted with the accent: the destination shown, nothing over it.
    static bool rowChosen(const QImage& shot, int y) {
        const QColor row = shot.pixelColor(140, y);
        return row.green() - row.red() > 20 && !accent(row);
    }
    // The lock screen: no sidebar, the accent "Unlock" button under the field.
    static bool showsLockScreen(const QImage& shot) {
        return !rowChosen(shot, 86) && accent(shot.pixelColor(500, 362));
    }
    // How many sheets lie over the page, from the scrim over the sidebar: none, one, two.
    static int sheets(const QImage& shot) {
        const QRgb sidebar = shot.pixel(140, 86);
        return sidebar == qRgb(248, 249, 250)   ? 0
               : sidebar == qRgb(149, 149, 150) ? 1
               : sidebar == qRgb(89, 89, 90)    ? 2
                                                : -1;
    }
    // Dark text where the hosts list shows its first row.
    static bool showsARow(const QImage& shot) {
        int dark = 0;
        for (int y = 198; y < 242; ++y)
            for (int x = 356; x < 800; ++x) dark += shot.pixelColor(x, y).lightness() < 120;
        return dark > 100;
    }

    QByteArray authorizedKeys() const {
        QFile f(sessionHome.path() + "/.ssh/authorized_keys");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QTemporaryDir sessionHome;
    std::unique_ptr<SshdServer> sshd;
    XDisplay display;
    FakeAccountServer server;
    std::unique_ptr<RealApp> app;
    std::string hostId;
};

TEST_F(VaultWindowTest, GeneratesAKeyInstallsItOnAHostAndTheHostSignsInWithIt) {
    prepareVault();
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    // Mapped is not yet ready for input: painted is.
    ASSERT_TRUE(shotShows("01-locked", showsLockScreen)) << "the lock screen never showed";
    app->focus(window);

    app->clickAt(window, 640, 275);
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key("Return");
    ASSERT_TRUE(shotShows("02-unlocked", [](const QImage& shot) { return rowChosen(shot, 86); }))
        << "the vault never unlocked on the hosts";

    app->clickAt(window, 76, 178);  // Vault
    ASSERT_TRUE(shotShows("03-vault", [](const QImage& shot) { return rowChosen(shot, 180); }))
        << "the vault destination never showed";
    app->clickAt(window, 480, 115);  // Keys
    ASSERT_TRUE(shotShows("04-keys-empty", [](const QImage& shot) {
        return accent(shot.pixelColor(705, 480));
    })) << "the empty keys list never showed";
    app->clickAt(window, 1160, 46);  // Generate key
    ASSERT_TRUE(shotShows("05-generator", [](const QImage& shot) { return sheets(shot) == 1; }))
        << "the key generator never opened";
    app->type("Work key");  // the name field has the focus
    shot("05-generator");
    app->clickAt(window, 812, 618);  // Generate key
    // The generated key's green tick by its name; the sheet's height follows the key's text.
    ASSERT_TRUE(shotShows("06-generated", [](const QImage& shot) {
        int green = 0;
        for (int y = 220; y < 290; ++y)
            for (int x = 384; x < 410; ++x) {
                const QColor c = shot.pixelColor(x, y);
                green += c.green() - c.red() > 80 && c.green() - c.blue() > 40;
            }
        return sheets(shot) == 1 && green > 20;
    })) << "the generated key never showed";

    app->clickAt(window, 701, 536);  // Install on a host
    ASSERT_TRUE(shotShows("07-install-sheet", [](const QImage& shot) { return sheets(shot) == 2; }))
        << "the install sheet never opened";
    app->clickAt(window, 640, 378);  // Host
    pause(500);                      // the host list's popup has no mark certain enough to wait for
    app->key("Down");
    app->key("Return");
    pause(500);  // nor has the chosen host
    shot("08-host-chosen");
    app->clickAt(window, 833, 500);  // Install key
    ASSERT_TRUE(waitUntil([&] { return authorizedKeys().contains("halvo@"); }, std::chrono::seconds(30)));
    // The install sheet's green "Installed" banner and its accent "Done".
    ASSERT_TRUE(shotShows("09-installed", [](const QImage& shot) {
        const QColor banner = shot.pixelColor(500, 362);
        return sheets(shot) == 2 && banner.green() - banner.red() > 20 && accent(shot.pixelColor(820, 430));
    })) << "the install sheet never said the key was installed";
    app->clickAt(window, 851, 441);  // Done (install)
    ASSERT_TRUE(shotShows("09b-generator-again", [](const QImage& shot) { return sheets(shot) == 1; }))
        << "the install sheet never closed";
    app->clickAt(window, 851, 536);  // Done (generator)
    EXPECT_TRUE(shotShows("10-keys", [](const QImage& shot) {
        return sheets(shot) == 0 && rowChosen(shot, 180);
    })) << "the generator never closed";
    app->clickAt(window, 76, 178);
    app->stop();

    // The application switched the host to the new key, and the host lets it in.
    VaultRepository repo(options());
    runTask(repo.bootstrap());
    runTask(repo.unlock(kPasswordUtf8));
    const auto* host = repo.state().byId(hostId)->as<HostPayload>();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->authMethod, SshAuthMethod::publicKey);
    ASSERT_TRUE(host->keyId);
    const auto* key = repo.state().byId(*host->keyId)->as<SshKeyPayload>();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name_, "Work key");
    EXPECT_TRUE(authorizedKeys().contains(QByteArray::fromStdString(key->publicKey) + "\n"));

    SshConnectRequest request;
    request.host = host->hostname;
    request.port = host->port;
    request.credentials = resolveCredentials(*host, repo.state().items);
    EXPECT_FALSE(request.credentials.password);
    request.knownHosts = knownHostsByKey(repo.state());
    request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; };
    request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    auto connection = runTask(SshService::connect(std::move(request)), std::chrono::seconds(30));
    EXPECT_EQ(runTask(connection->run("echo with-the-key")).output.trimmed(), "with-the-key");
    connection->close();
    waitUntil([&] { return !repo.state().syncing; });
}

}  // namespace

// The application's own serial session on a socat pty pair, as a virtual machine's serial
// console is: no modem-control lines, and no stand-in for them in the application.
TEST_F(VaultWindowTest, ASerialSessionOnAPseudoTerminalCarriesBothWays) {
    QTemporaryDir ptys;
    QProcess socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("pty,raw,echo=0,link=") + ptys.filePath(QStringLiteral("near")),
                 QStringLiteral("pty,raw,echo=0,link=") + ptys.filePath(QStringLiteral("far"))});
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo::exists(ptys.filePath(QStringLiteral("near"))) &&
                   QFileInfo::exists(ptys.filePath(QStringLiteral("far")));
        },
        std::chrono::seconds(30)))
        << "socat did not make its pty pair";
    const QString near = QFileInfo(ptys.filePath(QStringLiteral("near"))).canonicalFilePath();
    const int far = ::open(
        QFile::encodeName(QFileInfo(ptys.filePath(QStringLiteral("far"))).canonicalFilePath()).constData(),
        O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    {
        VaultRepository repo(options());
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(server.url()));
        runTask(repo.registerAccount("serial-window@example.com", kPasswordUtf8, std::nullopt));
        auto host = std::make_shared<HostPayload>();
        host->name_ = "vm console";
        host->protocol = HostProtocol::serial;
        host->serial.device = near.toStdString();
        runTask(repo.saveItem(host));
        waitUntil([&] { return !repo.state().syncing && repo.state().pendingCount() == 0; },
                  std::chrono::seconds(20));
        repo.lock();
    }
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    // Mapped is not yet ready for input: painted is.
    ASSERT_TRUE(shotShows("serial-00-locked", showsLockScreen)) << "the lock screen never showed";
    app->focus(window);
    app->clickAt(window, 640, 275);
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key("Return");
    ASSERT_TRUE(shotShows("serial-01-hosts", [](const QImage& shot) {
        return rowChosen(shot, 86) && showsARow(shot);
    })) << "the hosts list never showed the serial host";
    app->clickAt(window, 640, 220);  // the host's row
    pause(3000);  // when the line is open shows nowhere certain; the typing below tries again
    ASSERT_EQ(::write(far, "login: ", 7), 7);
    pause(1500);  // for the screenshot only
    shot("serial-02-session");
    // Typed again while the session is still opening: keys before that go elsewhere.
    QByteArray typed;
    const auto arrived = [&] {
        char buffer[256];
        const ssize_t n = ::read(far, buffer, sizeof buffer);
        if (n > 0) typed += QByteArray(buffer, int(n));
        return typed.contains("root");
    };
    for (int attempt = 0; attempt < 6 && !typed.contains("root"); ++attempt) {
        app->type(QStringLiteral("root"));
        waitUntil(arrived, std::chrono::seconds(5));
    }
    EXPECT_TRUE(typed.contains("root"))
        << "what was typed in the session never reached the serial line; got " << typed.toStdString();
    shot("serial-03-typed");
    ::close(far);
    socat.kill();
    socat.waitForFinished(5000);
}
