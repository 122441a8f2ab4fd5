#pragma once
// Shared set-up for the component tests: animations off (so a state shows at once),
// a shown, active window, and pixel helpers.
#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace halvo::testing {

class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadHalvoFonts();
        HalvoTheme::attach(&window, &HalvoColors::light());
        window.resize(480, 320);
    }
    // A test may turn animations on; the next finds them off, as the test main leaves them.
    void TearDown() override { Motion::overrideAnimationsDisabled(true); }

    void showWindow() {
        // The pointer stays where the previous test left it: move it off every window.
        QCursor::setPos(5000, 5000);
        QApplication::processEvents();
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Moves the pointer to the window's far corner, off the controls under test (it
    // stays where the previous test left it).
    void parkPointer() {
        QTest::mouseMove(&window, QPoint(window.width() - 1, window.height() - 1));
        QApplication::processEvents();
    }

    // The colour drawn at `point` of `widget` (in widget coordinates).
    static QColor pixelAt(QWidget* widget, QPoint point) {
        const QImage image = widget->grab().toImage();
        const double dpr = image.devicePixelRatio();
        return image.pixelColor(int(point.x() * dpr), int(point.y() * dpr));
    }

    const HalvoColors& colors() const { return HalvoColors::light(); }

    QWidget window;
};

// Colours equal to within rounding.
inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace halvo::testing
