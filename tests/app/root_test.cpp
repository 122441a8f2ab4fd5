#include "app/app_theme.h"
#include "app/auth_gate.h"
#include "app/halvo_root.h"
#include "app/starting_screen.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_button.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/tokens.h"
#include "features/auth/turnstile.h"
#include "features/common/busy_spinner.h"
#include "features/settings/theme_mode_controller.h"
#include "models/json.h"
#include "support/keyring_session.h"
#include "support/private_gsettings.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo;
using halvo::test::PrivateGsettings;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// This process reaches one keyring for its whole run: its connection to a session bus is
// made once and ends the process when that bus goes away.
[[maybe_unused]] auto* const keyringEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::KeyringEnvironment);

TEST(RootTest, TheThemeFollowsTheModeAndTheDesktopInSystemMode) {
    struct Case {
        ThemeMode mode;
        SystemScheme system;
        std::optional<Brightness> expected;  // none: the platform palette's guess
    };
    for (const Case& c : {Case{ThemeMode::light, SystemScheme::dark, Brightness::light},
                          Case{ThemeMode::dark, SystemScheme::light, Brightness::dark},
                          Case{ThemeMode::system, SystemScheme::dark, Brightness::dark},
                          Case{ThemeMode::system, SystemScheme::light, Brightness::light},
                          Case{ThemeMode::system, SystemScheme::unknown, std::nullopt}}) {
        if (c.expected) {
            EXPECT_EQ(brightnessFor(c.mode, c.system), *c.expected);
        }
    }

    QTemporaryDir temp;
    vaultProviderOptions().dataFolder = temp.path();
    {
        ProviderContainer container;
        AppTheme window(container);
        auto& mode = container.read(themeModeProvider);
        runTask(mode.set(ThemeMode::dark));
        EXPECT_EQ(window.brightness(), Brightness::dark);
        ASSERT_TRUE(waitUntil([] { return qApp->palette() == halvoTheme(Brightness::dark).palette; },
                              std::chrono::seconds(2)));
        EXPECT_EQ(&HalvoTheme::colors(), &HalvoColors::dark());
        // With animations off (as the test main has them) the change is whole at once.
        runTask(mode.set(ThemeMode::light));
        EXPECT_EQ(window.brightness(), Brightness::light);
        EXPECT_EQ(&HalvoTheme::colors(), &HalvoColors::light());
        EXPECT_EQ(qApp->palette(), halvoTheme(Brightness::light).palette);
        // With them on, over 200 ms: the design colours switch halfway, the palette ends on
        // the dark one.
        Motion::overrideAnimationsDisabled(false);
        runTask(mode.set(ThemeMode::dark));
        EXPECT_EQ(window.brightness(), Brightness::dark);
        ASSERT_TRUE(
            waitUntil([] { return &HalvoTheme::colors() == &HalvoColors::dark(); }, std::chrono::seconds(2)));
        ASSERT_TRUE(waitUntil([] { return qApp->palette() == halvoTheme(Brightness::dark).palette; },
                              std::chrono::seconds(2)));
        Motion::overrideAnimationsDisabled(true);
    }
    vaultProviderOptions() = VaultOptions();
}

TEST(RootTest, TheStoredThemeIsInForceAsSoonAsTheWindowsThemeExists) {
    // No waiting: the first screen is built right after, and must be built in this theme.
    for (const char* mode : {"dark", "light", "dark"}) {
        QTemporaryDir temp;
        QFile settings(temp.filePath(QStringLiteral("settings.json")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray("{\"theme_mode\":\"") + mode + "\"}");
        settings.close();
        vaultProviderOptions().dataFolder = temp.path();
        {
            ProviderContainer container;
            AppTheme theme(container);
            const Brightness expected = qstrcmp(mode, "dark") == 0 ? Brightness::dark : Brightness::light;
            EXPECT_EQ(theme.brightness(), expected) << mode;
            EXPECT_EQ(qApp->palette(), halvoTheme(expected).palette) << mode;
            EXPECT_EQ(&HalvoTheme::colors(), halvoTheme(expected).colors) << mode;
        }
        vaultProviderOptions() = VaultOptions();
    }
}

TEST(RootTest, AFailedStartShowsItsSentenceAndTryAgainRecovers) {
    QTemporaryDir temp;
    // A file where the data folder should be: nothing can be stored.
    const QString blocked = temp.filePath(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly);
    vaultProviderOptions().dataFolder = blocked + QStringLiteral("/data");
    vaultProviderOptions().secureService = QStringLiteral("HalvoRootTest");
    {
        ProviderContainer container;
        HalvoRoot root(container);
        root.resize(1000, 700);
        root.show();
        ASSERT_TRUE(
            waitUntil([&] { return root.current()->objectName() == QLatin1String("startFailedScreen"); }));
        auto* message = root.findChild<HText*>(QStringLiteral("startFailedMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QStringLiteral("Halvo could not create its data folder on this device."));
        // The whole sentence is laid out: its box is as high as its wrapped lines.
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        EXPECT_GE(message->width(), std::min(message->naturalWidth(), 420));
        test::saveShot(&root, QStringLiteral("app"), QStringLiteral("start-failed"));

        QFile::remove(blocked);
        auto* retry = root.findChild<HButton*>(QStringLiteral("tryAgainButton"));
        ASSERT_NE(retry, nullptr);
        QTest::mouseClick(retry, Qt::LeftButton, {}, retry->faceRect().center());
        ASSERT_TRUE(waitUntil([&] { return root.current() == root.gate(); }));
        EXPECT_EQ(root.gate()->view(), AuthGate::View::signedOut);
        EXPECT_EQ(root.gate()->current()->objectName(), QStringLiteral("signedOutFlow"));
    }
    vaultProviderOptions() = VaultOptions();
}

TEST(RootTest, HumanCheckAddressSitsDirectlyUnderTheServer) {
    EXPECT_EQ(turnstilePageUrl(QStringLiteral("https://sync.example.com//"), Brightness::dark).toString(),
              QStringLiteral("https://sync.example.com/turnstile?theme=dark"));
    EXPECT_EQ(turnstilePageUrl(QStringLiteral("http://127.0.0.1:8787/base"), Brightness::light).toString(),
              QStringLiteral("http://127.0.0.1:8787/base/turnstile?theme=light"));
}

// gsettings reading its keys from a pipe of this test's: it has no answer until the test
// writes them.
class WithheldDesktopSetting {
  public:
    WithheldDesktopSetting() {
        const QTemporaryDir& home = _gsettings.configHome();
        QDir(home.path()).mkpath(QStringLiteral("glib-2.0/settings"));
        _keys = QFile::encodeName(home.filePath(QStringLiteral("glib-2.0/settings/keyfile")));
        made = ::mkfifo(_keys.constData(), 0600) == 0;
    }
    // Hands gsettings its keys once it has the pipe open.
    bool answer(bool animations) {
        int fd = -1;
        if (!waitUntil([&] { return (fd = ::open(_keys.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return false;
        const QByteArray keys =
            "[org/gnome/desktop/interface]\nenable-animations=" + QByteArray(animations ? "true" : "false") +
            "\n";
        const bool written = ::write(fd, keys.constData(), size_t(keys.size())) == keys.size();
        ::close(fd);
        return written;
    }
    bool made = false;

  private:
    PrivateGsettings _gsettings;
    QByteArray _keys;
};

TEST(RootTest, TheFirstScreenShowsBeforeTheDesktopSaysWhetherItWantsAnimations) {
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) GTEST_SKIP() << "no gsettings";
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations ? "animations on" : "animations off");
        WithheldDesktopSetting desktop;
        ASSERT_TRUE(desktop.made);
        Motion::overrideAnimationsDisabled(std::nullopt);
        Motion::askDesktopEarly();
        StartingScreen screen;
        screen.show();
        // On screen while the question is still out, its spinner standing still.
        EXPECT_TRUE(screen.isVisible());
        EXPECT_EQ(Motion::animationsDisabledIfKnown(), std::nullopt);
        auto* turn = screen.findChild<BusySpinner*>()->findChild<QVariantAnimation*>();
        ASSERT_NE(turn, nullptr);
        EXPECT_NE(turn->state(), QAbstractAnimation::Running);
        // The desktop's answer, when it comes, decides whether the spinner turns.
        ASSERT_TRUE(desktop.answer(animations));
        ASSERT_TRUE(waitUntil([] { return Motion::animationsDisabledIfKnown().has_value(); }));
        EXPECT_EQ(Motion::animationsDisabledIfKnown(), std::optional<bool>(!animations));
        EXPECT_EQ(Motion::animationsDisabled(), !animations);
        EXPECT_EQ(turn->state() == QAbstractAnimation::Running, animations);
    }
    Motion::overrideAnimationsDisabled(true);  // as the test main leaves it
}

}  // namespace
