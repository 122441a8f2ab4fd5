#include "design/tokens.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {
// Points gsettings at a private key file, so the test never reads or writes the
// desktop's own settings.
class PrivateGsettings {
  public:
    PrivateGsettings() {
        _oldBackend = qgetenv("GSETTINGS_BACKEND");
        _oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", _dir.path().toUtf8());
    }
    ~PrivateGsettings() {
        restore("GSETTINGS_BACKEND", _oldBackend);
        restore("XDG_CONFIG_HOME", _oldConfig);
    }
    static bool set(const char* value) {
        return QProcess::execute(QStringLiteral("gsettings"),
                                 {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                  QStringLiteral("enable-animations"), QString::fromLatin1(value)}) == 0;
    }

  private:
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QTemporaryDir _dir;
    QByteArray _oldBackend, _oldConfig;
};
}  // namespace

TEST(Motion, FollowsTheDesktopAnimationSetting) {
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) GTEST_SKIP() << "no gsettings";
    PrivateGsettings gsettings;
    // The schema's default: animations on.
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::optional<bool>(false));
    ASSERT_TRUE(PrivateGsettings::set("false"));
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::optional<bool>(true));
    ASSERT_TRUE(PrivateGsettings::set("true"));
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::optional<bool>(false));
}

TEST(Motion, OnUnlessTurnedOff) {
    // With no desktop answer (no gsettings on the path) animations run.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::nullopt);
    qputenv("PATH", path);

    Motion::overrideAnimationsDisabled(true);
    EXPECT_EQ(Motion::of(nullptr, Motion::control).count(), 0);
    Motion::overrideAnimationsDisabled(false);
    EXPECT_EQ(Motion::of(nullptr, Motion::screenSwitch).count(), 200);
    Motion::overrideAnimationsDisabled(true);  // as the test main leaves it
}
