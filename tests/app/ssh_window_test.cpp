// An SSH session in a real window: the first connection to a saved host asks about its
// host key, accepting pins it and a command runs; the server side of the session dies, the
// lost card's "Reconnect" brings it back without asking again, in the tab in view and in a
// tab chosen after its connection died out of sight. Screenshots go to artefacts/sessions.
#include "prepared_account.h"
#include "real_window.h"
#include "screen_pixels.h"

#include "core/state/provider.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/halvo_colors.h"
#include "models/vault_payload.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// The content beside the sidebar, under the tab strip.
const QRect kContent(280, 48, 1000, 672);

// Whether the terminal's first lines hold text: anything but their background there.
bool textAtTop(const QImage& image) {
    const QRect lines(292, 58, 400, 44);
    const QRgb background = image.pixel(lines.topLeft() - QPoint(4, 4));
    int inked = 0;
    for (int y = lines.top(); y <= lines.bottom(); ++y)
        for (int x = lines.left(); x <= lines.right(); ++x)
            if (image.pixel(x, y) != background) ++inked;
    return inked > 40;
}

// Where the lost card floats, bottom right.
const QRect kCardCorner(760, 540, 520, 180);
const QColor kFirstBar(18, 171, 52);
const QColor kSecondBar(171, 34, 127);

class SshWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        display.start();
        ASSERT_NE(server.start(), 0);
        // The program's one keyring (see root_test.cpp), shared with the application.
        app = std::make_unique<RealApp>(display, *KeyringEnvironment::session(), home.path());
        // The account and the host exist before the application starts; the host key is not
        // pinned yet.
        saved = vaultProviderOptions();
        vaultProviderOptions().dataFolder = app->dataFolder();
        prepareAccountWithHost(server, sshd, "ssh-window@example.com", kPasswordUtf8);
    }
    void TearDown() override {
        app.reset();
        vaultProviderOptions() = saved;
    }

    // Photographs the screen until `seen` holds for the picture, for at most `deadline`;
    // the last picture stays as artefacts/sessions/<name>.png.
    bool shotUntil(const QString& name, const std::function<bool(const QImage&)>& seen,
                   std::chrono::seconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        do {
            const QImage image(app->shot(name, QStringLiteral("sessions")));
            if (!image.isNull() && seen(image.convertToFormat(QImage::Format_RGB32))) return true;
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // A command whose output is a bar of one colour, found in the picture only once the
    // remote shell has run it (the echoed command line itself has no colour).
    void paintBar(const QColor& color) {
        app->type(QStringLiteral("printf '\\033[48;2;%1;%2;%3m%70s\\033[0m\\n' ''")
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue()));
        app->key(QStringLiteral("Return"));
    }

    QTemporaryDir home;
    XDisplay display;
    FakeAccountServer server;
    SshdServer sshd;
    VaultOptions saved;
    std::unique_ptr<RealApp> app;
};

TEST_F(SshWindowTest, FirstKeyIsPinnedAndALostSessionReconnects) {
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    waitUntil([] { return false; }, 2s);  // mapped is not yet ready for input
    app->focus(window);

    // The lock screen with its "Unlock" button; unlocking shows the hosts destination with
    // the saved host ("Add host" in the accent colour).
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-00-locked"),
                          [](const QImage& i) { return accentIn(i, QRect(430, 330, 420, 64)) > 10000; }));
    press(*app, QStringLiteral("Master password"));
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-01-hosts"),
                          [](const QImage& i) { return accentIn(i, QRect(1100, 20, 160, 50)) > 1500; }));

    // The row's terminal button connects; the key was never seen, so the panel asks.
    press(*app, QStringLiteral("Connect to fixture"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-02-host-key"), [&](const QImage& i) {
        return accentIn(i, kContent) > 2500;
    })) << "the host-key panel with its primary button";

    // "Accept and pin": the terminal comes, and a command's output shows in it.
    press(*app, QStringLiteral("Accept and pin"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-03-connected"), [](const QImage& i) {
        return accentIn(i, kContent) < 1000 && textAtTop(i);
    })) << "the remote shell's first lines";
    paintBar(kFirstBar);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-03-connected"), [](const QImage& i) {
        return pixelsIn(i, kContent, {kFirstBar}) > 4000;
    })) << "the command's output";

    // The server side of the session dies (not the listener): the lost card, over the dead
    // terminal.
    sshd.signalSessions(SIGKILL);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-04-lost"), [](const QImage& i) {
        return accentIn(i, kCardCorner) > 1500 && pixelsIn(i, kContent, {kFirstBar}) > 4000;
    })) << "the lost card with \"Reconnect\"";

    // "Reconnect" has the keyboard focus. The key is pinned now: no question this time.
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-05-reconnected"), [](const QImage& i) {
        return accentIn(i, kContent) < 1000 && textAtTop(i) && pixelsIn(i, kContent, {kFirstBar}) == 0;
    })) << "a fresh terminal";
    paintBar(kSecondBar);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-05-reconnected"), [](const QImage& i) {
        return pixelsIn(i, kContent, {kSecondBar}) > 4000;
    })) << "the command's output after reconnecting";

    // A second tab on the same host ("Duplicate", the tab menu's first entry), then both
    // connections die while the second tab is shown. Choosing the first tab shows its card;
    // Return reconnects it, it does not close it.
    app->clickAt(window, 330, 24, 3);
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-06-second-tab"), [](const QImage& i) {
        return accentIn(i, kContent) < 1000 && textAtTop(i) && pixelsIn(i, kContent, {kSecondBar}) == 0;
    })) << "the second tab's terminal";
    sshd.signalSessions(SIGKILL);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-07-second-lost"), [](const QImage& i) {
        return accentIn(i, kCardCorner) > 1500 && pixelsIn(i, kContent, {kSecondBar}) == 0;
    })) << "the second tab's lost card";
    app->clickAt(window, 330, 24);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-08-first-lost"), [](const QImage& i) {
        return accentIn(i, kCardCorner) > 1500 && pixelsIn(i, kContent, {kSecondBar}) > 4000;
    })) << "the first tab's dead terminal under its lost card";
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-09-first-reconnected"), [](const QImage& i) {
        return accentIn(i, kContent) < 1000 && textAtTop(i) && pixelsIn(i, kContent, {kSecondBar}) == 0;
    })) << "Return did not reconnect the first tab";
    // The fresh terminal has the keys.
    paintBar(kFirstBar);
    ASSERT_TRUE(shotUntil(QStringLiteral("ssh-09-first-reconnected"), [](const QImage& i) {
        return pixelsIn(i, kContent, {kFirstBar}) > 4000;
    })) << "the command typed after reconnecting";

    // The key was pinned in the vault itself: it is there after the application has gone.
    app->stop();
    ProviderContainer container;
    VaultRepository& repo = container.read(vaultProvider);
    runTask(repo.bootstrap());
    runTask(repo.unlock(kPasswordUtf8));
    const std::vector<VaultItem> pins = repo.state().ofKind(VaultItemKind::knownHost);
    ASSERT_EQ(pins.size(), 1u);
    const auto& pin = static_cast<const KnownHostPayload&>(*pins[0].payload);
    EXPECT_EQ(pin.hostname, sshd.host());
    EXPECT_EQ(pin.port, sshd.port());
    EXPECT_EQ(pin.keyType, "ssh-ed25519");
    EXPECT_EQ(pin.fingerprint, sshd.hostKeyFingerprint().toStdString());
}

}  // namespace
