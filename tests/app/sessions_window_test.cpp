// Sessions in a real window: a local shell from the empty state, typing, splitting to
// four panes, typing in all of them at once, find, copy and paste through the X
// clipboard, closing panes and tabs. Screenshots go to artefacts/sessions.
#include "real_window.h"

#include "core/state/provider.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QFile>
#include <QImage>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const bool grabbed = grabScreenIfAsked();
const std::string kPassword = "orbit lantern cactus velvet";

class SessionsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(work.isValid());
        display.start();
        ASSERT_NE(server.start(), 0);
        // The program's one keyring (see root_test.cpp), shared with the application.
        app = std::make_unique<RealApp>(display, *KeyringEnvironment::session(), home.path());
        // The account exists before the application starts: it opens on the lock screen.
        vaultProviderOptions().dataFolder = app->dataFolder();
        {
            ProviderContainer container;
            VaultRepository& repo = container.read(vaultProvider);
            runTask(repo.bootstrap());
            runTask(repo.setServerUrl(server.url()));
            runTask(repo.registerAccount("sessions-window@example.com", kPassword, std::nullopt));
            waitUntil([&] { return !repo.state().syncing; }, 10s);
        }
    }
    void TearDown() override { app.reset(); }

    QString shot(const QString& name) const { return app->shot(name, QStringLiteral("sessions")); }
    void pause(std::chrono::milliseconds ms) const {
        waitUntil([] { return false; }, ms);
    }
    // Lines of a file the shells write to.
    QStringList lines(const QString& name) const {
        QFile file(QDir(work.path()).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool exists(const QString& name) const { return QFile::exists(QDir(work.path()).filePath(name)); }
    static bool painted(const QString& path) { return !QImage(path).isNull(); }

    QTemporaryDir home;
    QTemporaryDir work;
    XDisplay display;
    FakeAccountServer server;
    std::unique_ptr<RealApp> app;
};

TEST_F(SessionsWindowTest, LocalShellsSplitBroadcastFindAndPaste) {
    app->start();
    const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
    ASSERT_FALSE(window.isEmpty());
    pause(2s);
    app->focus(window);

    // Unlock: the password field has the keys from the start, no click needed.
    shot(QStringLiteral("00-locked"));
    app->type(QString::fromStdString(kPassword));
    app->key(QStringLiteral("Return"));
    pause(3s);
    shot(QStringLiteral("01-unlocked"));

    // The sessions destination, second in the sidebar: its empty state.
    app->clickAt(window, 140, 140);
    pause(1s);
    shot(QStringLiteral("02-sessions-empty"));

    // "Open a local shell", the empty state's second action.
    app->clickAt(window, 779, 454);
    pause(2s);
    const QString work = this->work.path();
    app->type(QStringLiteral("cd ") + work +
              QStringLiteral(" && echo typed > typed.txt && echo sta''rted-$((6*7))"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("typed.txt")); }, 10s));
    shot(QStringLiteral("03-local-shell"));

    // To the hosts and back: the terminal has the keys again without a click.
    app->clickAt(window, 140, 90);
    pause(1s);
    app->clickAt(window, 140, 140);
    pause(1s);
    app->type(QStringLiteral("echo back > back.txt"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("back.txt")); }, 10s))
        << "keys typed after coming back reach the shell";
    shot(QStringLiteral("03b-back-from-hosts"));

    // The terminal's own menu: "Split right".
    app->clickAt(window, 700, 400, 3);
    pause(500ms);
    shot(QStringLiteral("04-terminal-menu"));
    for (int i = 0; i < 5; ++i) app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    pause(2s);
    shot(QStringLiteral("05-split-right"));

    // Copy a line in the left pane, paste it into the right one through the X clipboard.
    app->clickAt(window, 500, 400);
    app->type(QStringLiteral("clear; printf 'touch %s/pas''ted\\n' ") + work);
    app->key(QStringLiteral("Return"));
    pause(1s);
    app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("320"),
              QStringLiteral("70")});
    app->xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
              QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    pause(300ms);
    app->key(QStringLiteral("ctrl+shift+c"));
    shot(QStringLiteral("06-line-copied"));
    app->clickAt(window, 1000, 400);
    app->key(QStringLiteral("ctrl+shift+v"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("pasted")); }, 10s)) << "the pasted line ran";
    shot(QStringLiteral("07-pasted"));

    // The tab's menu splits twice more: four panes.
    for (int split = 0; split < 2; ++split) {
        app->clickAt(window, 330, 24, 3);
        pause(500ms);
        if (split == 0) shot(QStringLiteral("08-tab-menu"));
        for (int i = 0; i < 3; ++i) app->key(QStringLiteral("Down"));
        app->key(QStringLiteral("Return"));
        pause(2s);
    }
    shot(QStringLiteral("09-four-panes"));

    // "Type in all panes": one command, run once by each of the four shells.
    app->clickAt(window, 330, 24, 3);
    pause(500ms);
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    pause(500ms);
    app->type(QStringLiteral("echo pane >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 4; }, 10s))
        << lines(QStringLiteral("count")).join(QLatin1Char(',')).toStdString();
    pause(500ms);
    EXPECT_EQ(lines(QStringLiteral("count")).size(), 4);
    shot(QStringLiteral("10-broadcast"));
    // The bar's "Stop" ends it: the next line goes to one pane.
    app->clickAt(window, 1240, 70);
    pause(500ms);
    app->type(QStringLiteral("echo one >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 5; }, 10s));
    pause(500ms);
    EXPECT_EQ(lines(QStringLiteral("count")).size(), 5);

    // Find in the first pane's scrollback.
    app->clickAt(window, 400, 500);
    app->type(QStringLiteral("echo needle-1; echo hay; echo needle-2"));
    app->key(QStringLiteral("Return"));
    pause(500ms);
    app->key(QStringLiteral("ctrl+shift+f"));
    app->type(QStringLiteral("needle"));
    shot(QStringLiteral("11-find"));
    app->key(QStringLiteral("Return"));
    shot(QStringLiteral("12-find-stepped"));
    app->key(QStringLiteral("Escape"));

    // Closing: a shell that exits takes its pane, the tab's close button the rest.
    app->type(QStringLiteral("exit"));
    app->key(QStringLiteral("Return"));
    pause(1500ms);
    shot(QStringLiteral("13-pane-closed"));
    // Choosing the tab gives its terminal the keys.
    app->clickAt(window, 330, 24);
    pause(300ms);
    app->type(QStringLiteral("echo tab >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 6; }, 10s))
        << "keys typed after clicking the tab reach its terminal";
    shot(QStringLiteral("14-tab-chosen"));
    app->clickAt(window, 330, 24, 3);
    pause(500ms);
    for (int i = 0; i < 5; ++i) app->key(QStringLiteral("Down"));
    shot(QStringLiteral("15-close-entry"));
    app->key(QStringLiteral("Return"));
    pause(2s);
    EXPECT_TRUE(painted(shot(QStringLiteral("16-empty-again"))));
}

}  // namespace
