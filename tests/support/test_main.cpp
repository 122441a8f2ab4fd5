// Test entry: one QApplication (offscreen unless a platform is forced) for every test program,
// and for the programs of the design layer and above no animations: a fade, a slide or a
// colour change ends at once, so tests wait for states, never for motion.
#ifdef HALVO_TESTS_WITHOUT_ANIMATIONS
#include "design/tokens.h"
#endif

#include <QApplication>
#include <QByteArray>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("HalvoTests"));
    QApplication::setApplicationName(QStringLiteral("HalvoTests"));
#ifdef HALVO_TESTS_WITHOUT_ANIMATIONS
    halvo::Motion::overrideAnimationsDisabled(true);
#endif
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
