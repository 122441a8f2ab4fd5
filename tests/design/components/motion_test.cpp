#include "design/tokens.h"
#include "support/private_gsettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
using halvo::test::PrivateGsettings;

namespace {
// Sets the desktop's animation switch in the private key file.
bool setAnimations(const char* value) {
    return QProcess::execute(QStringLiteral("gsettings"),
                             {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("enable-animations"), QString::fromLatin1(value)}) == 0;
}
}  // namespace

TEST(Motion, FollowsTheDesktopAnimationSetting) {
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) GTEST_SKIP() << "no gsettings";
    PrivateGsettings gsettings;
    // The schema's default: animations on.
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::optional<bool>(false));
    ASSERT_TRUE(setAnimations("false"));
    EXPECT_EQ(Motion::readDesktopAnimationsDisabled(), std::optional<bool>(true));
    ASSERT_TRUE(setAnimations("true"));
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
