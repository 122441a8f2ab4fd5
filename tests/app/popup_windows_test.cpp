// Windows of their own over the main one, in a real window in both themes: a tooltip is
// painted in the theme's raised surface with its text on it, never left a blank or black box.
#include "real_window_test.h"

#include "design/halvo_colors.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

class PopupWindowsTest : public RealWindowTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool dark() const { return GetParam(); }
    const HalvoColors& colors() const { return dark() ? HalvoColors::dark() : HalvoColors::light(); }
    QString name(const char* step) const {
        return QStringLiteral("popup-%1-%2").arg(QLatin1String(step), dark() ? "dark" : "light");
    }
    // The settings the application starts with: the test's server and this test's theme.
    bool startsInTheTheme() {
        QDir().mkpath(app->dataFolder());
        QFile settings(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        const QString theme = dark() ? QStringLiteral("dark") : QStringLiteral("light");
        return settings.write(QStringLiteral("{\"server_url\":\"%1\",\"theme_mode\":\"%2\"}")
                                  .arg(server.url(), theme)
                                  .toUtf8()) > 0;
    }
};

// The tooltip of the master password's eye button on the sign-in page: where it shows, the
// tooltip's own window.
QRect tooltipIn(const QImage& shot, const QColor& fill) {
    // The tip opens below and right of the pointer, which rests on the eye button; the search
    // starts under the password field, whose face may have the same colour.
    const QRect around(800, 458, 200, 80);
    QRect found;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (shot.pixel(x, y) == fill.rgb()) found |= QRect(x, y, 1, 1);
    return found;
}

TEST_P(PopupWindowsTest, ATooltipIsPaintedInTheTheme) {
    ASSERT_TRUE(startsInTheTheme());
    const QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    press(QStringLiteral("Sign in"));
    ASSERT_TRUE(app->shotShows(name("01-sign-in"), [&](const QImage& shot) {
        // The password field's face where the welcome page has only its background.
        return shot.pixelColor(5, 5) == colors().background && shot.pixel(440, 415) != shot.pixel(5, 5);
    })) << "the sign-in page never showed";
    // Onto the eye button, with a move inside it: the tooltip wakes on a rest after a move.
    app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("808"),
              QStringLiteral("426")});
    app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("814"),
              QStringLiteral("430")});
    const QColor fill = colors().surfaceRaised;
    ASSERT_TRUE(app->shotShows(name("02-tooltip"), [&](const QImage& shot) {
        const QRect tip = tooltipIn(shot, fill);
        return tip.width() > 40 && tip.height() > 24;
    })) << "no tooltip in the theme's raised surface showed";
    const QImage shot(app->shot(name("02-tooltip")));
    const QRect tip = tooltipIn(shot, fill);
    // Its text: pixels near the theme's text colour inside it, and nothing black in a light theme.
    int ink = 0, black = 0;
    for (int y = tip.top(); y <= tip.bottom(); ++y)
        for (int x = tip.left(); x <= tip.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.lightness() - colors().text.lightness()) < 40) ++ink;
            if (c.rgb() == qRgb(0, 0, 0)) ++black;
        }
    EXPECT_GT(ink, 20) << "the tooltip shows no text";
    if (!dark()) {
        EXPECT_EQ(black, 0) << "black inside the light tooltip";
    }
    EXPECT_NE(shot.pixel(tip.center()), qRgb(0, 0, 0));
    // Round corners: just inside the corners of its face, the window behind (the bottom ones,
    // which the search under the password field sees whole).
    const QPoint corners[] = {tip.bottomLeft() + QPoint(1, -1), tip.bottomRight() + QPoint(-1, -1)};
    for (const QPoint& corner : corners)
        EXPECT_NE(shot.pixel(corner), fill.rgb()) << "a square corner at " << corner.x() << "," << corner.y();
}

// The settings' "Import" opens the open dialog, a window of its own: it is painted in the
// theme (its page in the theme's background, its fields and list in the surface colour, its
// words in the text colour), never a black box.
TEST_P(PopupWindowsTest, AFileDialogIsPaintedInTheTheme) {
    ASSERT_TRUE(startsInTheTheme());
    server.setCapabilities(false, false);
    const QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    createAccount(dark() ? "dialog-dark@example.com" : "dialog-light@example.com",
                  QStringLiteral("orbit lantern cactus velvet"));
    if (HasFatalFailure()) return;
    press(QStringLiteral("Settings"));
    ASSERT_TRUE(app->shotShows(name("03-settings"), [](const QImage& shot) {
        const QColor row = shot.pixelColor(140, 224);
        return row.green() - row.red() > 20;
    })) << "the settings never showed";
    app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("800"),
              QStringLiteral("400")});
    for (int i = 0; i < 6; ++i) app->xdo({QStringLiteral("click"), QStringLiteral("5")});
    press(QStringLiteral("Import"));
    const QString dialog = app->waitForWindow(QStringLiteral("Open"), 30);
    ASSERT_FALSE(dialog.isEmpty()) << "the open dialog never showed";
    // Where the dialog's window lies on the screen.
    QRect at;
    for (const QString& line :
         app->xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), dialog})
             .split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X="))) at.moveLeft(value.toInt());
        if (line.startsWith(QLatin1String("Y="))) at.moveTop(value.toInt());
        if (line.startsWith(QLatin1String("WIDTH="))) at.setWidth(value.toInt());
        if (line.startsWith(QLatin1String("HEIGHT="))) at.setHeight(value.toInt());
    }
    ASSERT_GT(at.width(), 200);
    ASSERT_GT(at.height(), 200);
    const auto counts = [&](const QImage& shot) {
        const QRect inside = at.intersected(shot.rect());
        struct {
            int black = 0, page = 0, surface = 0, ink = 0, all = 0;
        } n;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                ++n.all;
                if (c.rgb() == qRgb(0, 0, 0)) ++n.black;
                if (c.rgb() == colors().background.rgb()) ++n.page;
                if (c.rgb() == colors().surface.rgb()) ++n.surface;
                if (std::abs(c.lightness() - colors().text.lightness()) < 30 &&
                    std::abs(c.lightness() - colors().background.lightness()) > 80)
                    ++n.ink;
            }
        return n;
    };
    ASSERT_TRUE(app->shotShows(name("04-open-dialog"), [&](const QImage& shot) {
        const auto n = counts(shot);
        return n.page > n.all / 10 && n.ink > 100;
    })) << "the open dialog is not painted in the theme";
    const auto n = counts(QImage(app->shot(name("04-open-dialog"))));
    EXPECT_LT(n.black, n.all / 20) << "black in the dialog";
    EXPECT_GT(n.surface, n.all / 20) << "no field or list in the surface colour";
    app->key(QStringLiteral("Escape"));
}

INSTANTIATE_TEST_SUITE_P(Themes, PopupWindowsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Dark") : std::string("Light");
                         });

}  // namespace
