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
            runTask(repo.registerAccount("sessions-window@example.com", kPasswordUtf8, std::nullopt));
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
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows) const {
        return app->shotShows(name, shows, 30, QStringLiteral("sessions"));
    }
    static bool accent(const QColor& c) { return c.green() - c.red() > 60; }
    // A sidebar row tinted with the accent: the destination shown.
    static bool rowChosen(const QImage& shot, int y) {
        const QColor row = shot.pixelColor(140, y);
        return row.green() - row.red() > 20 && !accent(row);
    }
    // The lock screen: no sidebar, the accent "Unlock" button under the field.
    static bool showsLockScreen(const QImage& shot) {
        return !rowChosen(shot, 86) && accent(shot.pixelColor(500, 362));
    }
    // The sessions destination's empty state, its accent "Go to hosts".
    static bool showsNoSessions(const QImage& shot) {
        return rowChosen(shot, 140) && accent(shot.pixelColor(720, 405));
    }
    // Dark pixels (text) inside `area`.
    static int ink(const QImage& shot, const QRect& area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) dark += shot.pixelColor(x, y).lightness() < 150;
        return dark;
    }
    // The tab split into `panes` even columns, the last one's shell showing its prompt on its
    // first row.
    static bool showsPanes(const QImage& shot, int panes) {
        const int edge = 280 + 1000 * (panes - 1) / panes;
        bool divider = panes == 1;
        for (int x = edge - 2; x <= edge + 2; ++x)
            divider = divider || shot.pixel(x, 400) != qRgb(255, 255, 255);
        return rowChosen(shot, 140) && !accent(shot.pixelColor(720, 405)) && divider &&
               ink(shot, QRect(edge + 13, 62, 80, 16)) > 20;
    }
    // A menu open with its right border, a grey line, at `x` from `top` to `bottom`: no
    // terminal text draws so long a line.
    static bool showsMenuEdge(const QImage& shot, int x, int top, int bottom) {
        int line = 0;
        for (int y = top; y <= bottom; ++y) line += shot.pixel(x, y) == qRgb(222, 226, 230);
        return line > (bottom - top) * 9 / 10;
    }
    static bool showsTerminalMenu(const QImage& shot) { return showsMenuEdge(shot, 919, 340, 700); }
    static bool showsTabMenu(const QImage& shot) { return showsMenuEdge(shot, 549, 40, 300); }
    // The yellow bar over the panes that says typing goes to all of them.
    static bool showsBroadcastBar(const QImage& shot) {
        const QColor bar = shot.pixelColor(1000, 60);
        return bar.red() - bar.blue() > 30 && bar.green() - bar.blue() > 30;
    }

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
    // Mapped is not yet ready for input: painted is.
    ASSERT_TRUE(shotShows(QStringLiteral("00-locked"), showsLockScreen)) << "the lock screen never showed";
    app->focus(window);

    // Unlock: the password field has the keys from the start, no click needed.
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("01-unlocked"), [](const QImage& shot) {
        return rowChosen(shot, 86);
    })) << "the vault never unlocked on the hosts";

    // The sessions destination, second in the sidebar: its empty state.
    press(*app, QStringLiteral("Sessions"));
    ASSERT_TRUE(shotShows(QStringLiteral("02-sessions-empty"), showsNoSessions))
        << "the sessions' empty state never showed";

    // "Open a local shell", the empty state's second action.
    press(*app, QStringLiteral("Open a local shell"));
    ASSERT_TRUE(shotShows(QStringLiteral("02b-local-shell-prompt"), [](const QImage& shot) {
        return showsPanes(shot, 1);
    })) << "the local shell's prompt never showed";
    const QString work = this->work.path();
    app->type(QStringLiteral("cd ") + work +
              QStringLiteral(" && echo typed > typed.txt && echo sta''rted-$((6*7))"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("typed.txt")); }, 30s));
    shot(QStringLiteral("03-local-shell"));

    // To the hosts and back: the terminal has the keys again without a click.
    press(*app, QStringLiteral("Hosts"));
    ASSERT_TRUE(shotShows(QStringLiteral("03a-hosts"), [](const QImage& shot) {
        return rowChosen(shot, 86);
    })) << "the hosts never showed";
    press(*app, QStringLiteral("Sessions"));
    ASSERT_TRUE(shotShows(QStringLiteral("03a-sessions-again"), [](const QImage& shot) {
        return showsPanes(shot, 1);
    })) << "the session never showed again";
    app->type(QStringLiteral("echo back > back.txt"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("back.txt")); }, 30s))
        << "keys typed after coming back reach the shell";
    shot(QStringLiteral("03b-back-from-hosts"));

    // Locked and unlocked again: back on the sessions, the terminal takes the keys by
    // itself, no click needed.
    press(*app, QStringLiteral("Lock"));
    ASSERT_TRUE(shotShows(QStringLiteral("03c-locked"), showsLockScreen)) << "the vault never locked";
    app->type(QString::fromStdString(kPasswordUtf8));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("03d-unlocked-on-sessions"), [](const QImage& shot) {
        return showsPanes(shot, 1);
    })) << "the sessions never showed again after unlocking";
    app->type(QStringLiteral("echo unlocked > unlocked.txt"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("unlocked.txt")); }, 30s))
        << "keys typed after unlocking reach the shell";
    shot(QStringLiteral("03e-typed-after-unlock"));

    // The terminal's own menu: "Split right".
    app->clickAt(window, 700, 400, 3);
    ASSERT_TRUE(shotShows(QStringLiteral("04-terminal-menu"), showsTerminalMenu))
        << "the terminal's menu never opened";
    for (int i = 0; i < 5; ++i) app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("05-split-right"), [](const QImage& shot) {
        return showsPanes(shot, 2);
    })) << "the split never showed the second shell";

    // Copy a line in the left pane, paste it into the right one through the X clipboard.
    app->clickAt(window, 500, 400);
    app->type(QStringLiteral("clear; printf 'touch %s/pas''ted\\n' ") + work);
    app->key(QStringLiteral("Return"));
    // Cleared: the printed line on the first row, nothing from the fourth row down.
    ASSERT_TRUE(shotShows(QStringLiteral("05b-printed"), [](const QImage& shot) {
        return ink(shot, QRect(292, 62, 200, 16)) > 20 && ink(shot, QRect(292, 122, 220, 60)) == 0;
    })) << "the left pane never showed the printed line alone";
    app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("320"),
              QStringLiteral("70")});
    app->xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
              QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    pause(300ms);  // the selection has no mark certain enough to wait for
    app->key(QStringLiteral("ctrl+shift+c"));
    shot(QStringLiteral("06-line-copied"));
    app->clickAt(window, 1000, 400);
    app->key(QStringLiteral("ctrl+shift+v"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return exists(QStringLiteral("pasted")); }, 30s)) << "the pasted line ran";
    shot(QStringLiteral("07-pasted"));

    // The tab's menu splits twice more: four panes.
    for (int split = 0; split < 2; ++split) {
        app->clickAt(window, 330, 24, 3);
        ASSERT_TRUE(shotShows(split == 0 ? QStringLiteral("08-tab-menu") : QStringLiteral("08c-tab-menu"),
                              showsTabMenu))
            << "the tab's menu never opened";
        for (int i = 0; i < 3; ++i) app->key(QStringLiteral("Down"));
        app->key(QStringLiteral("Return"));
        const int panes = 3 + split;
        ASSERT_TRUE(
            shotShows(panes == 4 ? QStringLiteral("09-four-panes") : QStringLiteral("08b-three-panes"),
                      [&](const QImage& shot) { return showsPanes(shot, panes); }))
            << "the tab never showed " << panes << " panes";
    }

    // "Type in all panes": one command, run once by each of the four shells.
    app->clickAt(window, 330, 24, 3);
    ASSERT_TRUE(shotShows(QStringLiteral("09b-tab-menu"), showsTabMenu)) << "the tab's menu never opened";
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Down"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("09c-broadcast-bar"), showsBroadcastBar))
        << "the bar for typing in all panes never showed";
    app->type(QStringLiteral("echo pane >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 4; }, 30s))
        << lines(QStringLiteral("count")).join(QLatin1Char(',')).toStdString();
    pause(500ms);  // no fifth line is to come: a short settle
    EXPECT_EQ(lines(QStringLiteral("count")).size(), 4);
    shot(QStringLiteral("10-broadcast"));
    // The bar's "Stop" ends it: the next line goes to one pane.
    press(*app, QStringLiteral("Stop"));
    ASSERT_TRUE(shotShows(QStringLiteral("10b-broadcast-stopped"), [](const QImage& shot) {
        return !showsBroadcastBar(shot) && showsPanes(shot, 4);
    })) << "the bar never went";
    app->type(QStringLiteral("echo one >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 5; }, 30s));
    pause(500ms);  // no sixth line is to come: a short settle
    EXPECT_EQ(lines(QStringLiteral("count")).size(), 5);

    // Find in the first pane's scrollback.
    app->clickAt(window, 400, 500);
    app->type(QStringLiteral("echo needle-1; echo hay; echo needle-2"));
    app->key(QStringLiteral("Return"));
    pause(500ms);  // for the screenshots only: the echoed lines have no certain mark
    app->key(QStringLiteral("ctrl+shift+f"));
    app->type(QStringLiteral("needle"));
    shot(QStringLiteral("11-find"));
    app->key(QStringLiteral("Return"));
    shot(QStringLiteral("12-find-stepped"));
    app->key(QStringLiteral("Escape"));

    // Closing: a shell that exits takes its pane, the tab's close button the rest.
    app->type(QStringLiteral("exit"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("13-pane-closed"), [](const QImage& shot) {
        return showsPanes(shot, 3);
    })) << "the pane whose shell ended never closed";
    // Choosing the tab gives its terminal the keys.
    app->clickAt(window, 330, 24);
    pause(300ms);  // which pane takes the keys has no mark certain enough to wait for
    app->type(QStringLiteral("echo tab >> ") + work + QStringLiteral("/count"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("count")).size() == 6; }, 30s))
        << "keys typed after clicking the tab reach its terminal";
    shot(QStringLiteral("14-tab-chosen"));
    app->clickAt(window, 330, 24, 3);
    ASSERT_TRUE(shotShows(QStringLiteral("14b-tab-menu"), showsTabMenu)) << "the tab's menu never opened";
    for (int i = 0; i < 5; ++i) app->key(QStringLiteral("Down"));
    shot(QStringLiteral("15-close-entry"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("16-empty-again"), showsNoSessions))
        << "the empty state never came back";
    EXPECT_TRUE(painted(shot(QStringLiteral("16-empty-again"))));
}

}  // namespace
