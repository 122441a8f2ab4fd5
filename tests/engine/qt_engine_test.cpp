/*
 * Tests the C engine interface over a Qt application. Before each test the vault providers are
 * pointed at a temporary folder and a test service name, and a project description is built whose
 * argument array borrows the strings held in `args`; engines and view controllers are then created
 * from it. The first test follows one engine through its view's native window, its plugin
 * registrars, a one-shot next-frame callback and its release with the controller. The second
 * checks which inputs creation refuses, and the third checks the reported monitor density.
 */
#include "app/halvo_root.h"
#include "core/vault/vault_providers.h"
#include "engine/halvo_engine.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the event loop until the condition holds or thirty seconds pass.
bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 30000);
}

class QtEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        halvo::vaultProviderOptions().dataFolder = data.filePath(QStringLiteral("data"));
        halvo::vaultProviderOptions().secureService = QStringLiteral("HalvoEngineTest");
        // argv holds c_str() pointers into args, so args must stay unchanged and outlive project;
        // both are members, and args is declared before argv.
        for (const std::string& a : args) argv.push_back(a.c_str());
        // The full size is the accepted value; RefusesWhatItCannotStart copies this project with a
        // size one byte smaller and expects creation to fail.
        project.struct_size = sizeof project;
        project.assets_path = "data/assets";
        project.icu_data_path = "data/icudtl.dat";
        project.app_library_path = "data/app.so";
        project.entry_argc = int(argv.size());
        project.entry_argv = argv.data();
    }
    // Resetting to default options means no later test keeps the temporary folder, which is
    // deleted with the fixture, as the providers' data folder.
    void TearDown() override { halvo::vaultProviderOptions() = halvo::VaultOptions(); }

    QTemporaryDir data;
    std::vector<std::string> args{"--a", "b c"};
    std::vector<const char*> argv;
    HalvoEngineProject project{};
};

TEST_F(QtEngineTest, TheViewIsTheApplicationsNativeWindowAndReportsItsFirstFrameOnce) {
    HalvoEngineRef engine = HalvoEngineCreate(&project);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(HalvoEngineGetMessenger(engine), nullptr);
    HalvoViewControllerRef controller = HalvoViewControllerCreate(800, 600, engine);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(HalvoViewControllerGetEngine(controller), engine);
    HalvoViewRef view = HalvoViewControllerGetView(controller);
    ASSERT_NE(view, nullptr);

    const HalvoNativeWindow native = HalvoViewGetNativeWindow(view);
    EXPECT_NE(native, 0u);
    // QWidget::find only resolves handles of this process's own widgets, so a non-null result
    // shows the handle is the application's window.
    QWidget* window = QWidget::find(WId(native));
    ASSERT_NE(window, nullptr) << "the native window is the application's own";
    EXPECT_EQ(window->size(), QSize(800, 600));
    EXPECT_NE(window->findChild<halvo::HalvoRoot*>(), nullptr);
    EXPECT_FALSE(window->isVisible()) << "nothing shows before the runner asks for a frame";

    // Registrars are fixed per name and lead back to the view.
    HalvoPluginRegistrarRef files = HalvoEngineGetPluginRegistrar(engine, "FileDialogsPlugin");
    EXPECT_EQ(files, HalvoEngineGetPluginRegistrar(engine, "FileDialogsPlugin"));
    EXPECT_NE(files, HalvoEngineGetPluginRegistrar(engine, "SerialPortPlugin"));
    EXPECT_EQ(HalvoPluginRegistrarGetView(files), view);

    int frames = 0;
    HalvoEngineSetNextFrameCallback(
        engine, [](void* count) { ++*static_cast<int*>(count); }, &frames);
    // Fifty milliseconds of event loop gives any unrequested frame the chance to arrive before the
    // count is checked.
    QTest::qWait(50);
    EXPECT_EQ(frames, 0) << "no frame without a redraw";
    HalvoViewControllerForceRedraw(controller);
    ASSERT_TRUE(waitFor([&] { return frames == 1; }));
    // A second redraw plus a forced repaint produce another frame, so a count still at 1
    // afterwards shows the callback was dropped after firing once.
    HalvoViewControllerForceRedraw(controller);
    window->repaint();
    QTest::qWait(100);
    EXPECT_EQ(frames, 1) << "the callback is for the next frame only";

    // The result starts at 7 so an unchanged value shows the call wrote nothing when it declined
    // the message.
    intptr_t result = 7;
    EXPECT_FALSE(HalvoViewControllerHandleTopLevelWindowProc(controller, 0, 0x0005, 0, 0, &result));
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(HalvoEngineDestroy(engine)) << "the controller owns it";

    // QPointer clears itself when its widget is deleted, showing the window goes with the
    // controller.
    QPointer<QWidget> alive(window);
    HalvoViewControllerDestroy(controller);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(QtEngineTest, RefusesWhatItCannotStart) {
    HalvoEngineProject old = project;
    old.struct_size = sizeof project - 1;
    EXPECT_EQ(HalvoEngineCreate(nullptr), nullptr);
    EXPECT_EQ(HalvoEngineCreate(&old), nullptr);

    // A view of no size fails and takes the engine with it.
    HalvoEngineRef engine = HalvoEngineCreate(&project);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(HalvoViewControllerCreate(0, 600, engine), nullptr);
    // A null engine is refused as well.
    EXPECT_EQ(HalvoViewControllerCreate(800, 600, nullptr), nullptr);
}

TEST_F(QtEngineTest, ReportsTheScreensDensity) {
    // 72 serves only as a lower bound on a plausible density; the resync call is checked only for
    // returning.
    EXPECT_GE(HalvoGetMonitorDpi(nullptr), 72u);
    HalvoResyncOutputStreams();
}

}  // namespace
