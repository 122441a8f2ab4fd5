/*
 * Tests EngineWindow and its Win32Window base against FakeWin32, which keeps windows in a table,
 * and FakeEngine, which is reached through the function pointers of an EngineApi. Both append to
 * one shared call log, so a test can check the order of calls as well as whether they happened.
 * FakeWin32 delivers messages by calling Win32Window::WindowProcedure directly, both for creation
 * during createWindow and for the destroy sequence during destroyWindow. The fixture points the
 * file-level calls and fake pointers at its own members for each test and clears them afterward,
 * because the EngineApi lambdas cannot capture.
 */
#include "engine_window.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The engine's handle types get bodies here, so the engine side can own real instances and hand
// out pointers to them.
struct HalvoEngine_ {
    int id;
};
struct HalvoViewController_ {
    HalvoEngine_* engine;
};
struct HalvoView_ {
    int id;
};
struct HalvoPluginRegistrar_ {
    std::string name;
};

namespace halvo::runner {
namespace {

// One log of Win32 and engine calls, so that their order can be checked.
std::vector<std::string>* calls = nullptr;

// Records only while a fixture has set calls; outside a test every note is dropped.
void note(const std::string& call) {
    if (calls) calls->push_back(call);
}

// These handles are small integers cast to pointers and are only compared, used as map keys and
// printed.
WindowHandle handle(std::uintptr_t n) {
    return reinterpret_cast<WindowHandle>(n);
}

// The view window's handle as getViewWindow reports it; in the log it reads 900, while the first
// top-level window reads 1.
constexpr std::uintptr_t kViewWindow = 900;
// destroyWindow delivers this between WM_DESTROY and WM_NCDESTROY, so the tests can follow a
// message that arrives late in destruction.
constexpr Message kParentNotify = 0x0210;

// Windows as a table; destroying one delivers WM_DESTROY and WM_NCDESTROY through the
// window procedure, as the system does.
class FakeWin32 : public Win32Api {
  public:
    // alive turns false only after the whole destroy sequence, after which another destroyWindow
    // on that handle does nothing.
    struct Window {
        void* userData = nullptr;
        bool visible = false;
        bool alive = true;
        Rect frame;
    };
    // operator[] adds a default entry for an unknown handle, so a lookup on any handle succeeds.
    std::map<WindowHandle, Window> windows;
    std::uintptr_t next = 1;
    bool failCreate = false;
    // Empty means the theme setting could not be read; in these tests a value of 0 leads to a dark
    // title bar.
    std::optional<std::uint32_t> lightTheme;
    int registered = 0;
    int unregistered = 0;
    // clientRect returns this for every window, and the view controller and view window are sized
    // from it, 1264x681, not from the frame.
    Rect client{0, 0, 1264, 681};
    // The rectangle a DPI change suggests; the window is expected to take it exactly.
    Rect suggested{40, 50, 1640, 950};
    // Both vectors grow together, one entry per message passed to default handling, so the tests
    // can check which handle each message went to.
    std::vector<Message> defaults;
    std::vector<WindowHandle> defaultWindows;

    LResult deliver(WindowHandle w, Message m, WParam wp = 0, LParam lp = 0) {
        return Win32Window::WindowProcedure(*this, w, m, wp, lp);
    }

    void registerWindowClass() override { ++registered; }
    void unregisterWindowClass() override { ++unregistered; }
    MonitorHandle monitorFromPoint(Point p) override {
        note("monitorFromPoint " + std::to_string(p.x) + "," + std::to_string(p.y));
        return reinterpret_cast<MonitorHandle>(std::uintptr_t(77));
    }
    // As the system does, the creation message arrives before createWindow returns, with the
    // object in its LParam; that is how the procedure ties the handle to the object before the
    // caller has the handle.
    WindowHandle createWindow(const std::wstring& title, Rect frame, void* object) override {
        note("createWindow " + std::string(title.begin(), title.end()));
        if (failCreate) return nullptr;
        WindowHandle w = handle(next++);
        windows[w].frame = frame;
        deliver(w, msg::ncCreate, 0, reinterpret_cast<LParam>(object));
        return w;
    }
    // Destruction is delivered as WM_DESTROY, then the parent notice, then WM_NCDESTROY, the order
    // the closing tests depend on.
    void destroyWindow(WindowHandle w) override {
        note("destroyWindow");
        if (!windows[w].alive) return;
        deliver(w, msg::destroy);
        // The content window goes after its parent's WM_DESTROY and tells the parent.
        deliver(w, kParentNotify);
        deliver(w, msg::ncDestroy);
        windows[w].alive = false;
    }
    // WM_CLOSE ends in destroying the window, which is how the close-box path reaches destruction.
    LResult defaultProcedure(WindowHandle w, Message m, WParam, LParam) override {
        defaults.push_back(m);
        defaultWindows.push_back(w);
        if (m == msg::close) destroyWindow(w);
        return 0;
    }
    // The LParam itself is the object pointer that createWindow placed in the creation message.
    void* creationParameter(LParam lp) override { return reinterpret_cast<void*>(lp); }
    void* userData(WindowHandle w) override { return windows[w].userData; }
    void setUserData(WindowHandle w, void* o) override { windows[w].userData = o; }
    void enableNonClientDpiScaling(WindowHandle) override { note("enableNonClientDpiScaling"); }
    Rect clientRect(WindowHandle) override { return client; }
    void setParent(WindowHandle c, WindowHandle p) override {
        note("setParent " + std::to_string(reinterpret_cast<std::uintptr_t>(c)) + " " +
             std::to_string(reinterpret_cast<std::uintptr_t>(p)));
    }
    void moveWindow(WindowHandle w, Rect f, bool repaint) override {
        note("moveWindow " + std::to_string(reinterpret_cast<std::uintptr_t>(w)) + " " +
             std::to_string(f.width()) + "x" + std::to_string(f.height()) + (repaint ? " repaint" : ""));
    }
    void setFocus(WindowHandle w) override {
        note("setFocus " + std::to_string(reinterpret_cast<std::uintptr_t>(w)));
    }
    // Returns whether the window was already visible, then marks it visible.
    bool showWindow(WindowHandle w) override {
        note("showWindow");
        const bool was = windows[w].visible;
        windows[w].visible = true;
        return was;
    }
    void setWindowPosition(WindowHandle w, Rect f) override { windows[w].frame = f; }
    Rect suggestedRect(LParam) override { return suggested; }
    void postQuitMessage(int code) override { note("postQuitMessage " + std::to_string(code)); }
    std::optional<std::uint32_t> appsUseLightTheme() override { return lightTheme; }
    void setDarkTitleBar(WindowHandle, bool dark) override { note(dark ? "darkTitleBar" : "lightTheme"); }
    std::optional<std::vector<std::u16string>> commandLine() override { return std::nullopt; }
};

// The engine's side, as plain functions over one state.
struct FakeEngine {
    bool failEngine = false;
    bool failController = false;
    bool noView = false;
    unsigned dpi = 144;
    // When set, the engine answers message claimed with this value, and the window must return it
    // without default handling.
    std::optional<intptr_t> claims;  // a message the engine answers itself
    Message claimed = 0;
    HalvoEngine_ engine{1};
    HalvoViewController_ controller{&engine};
    HalvoView_ view{1};
    std::vector<std::string> args;
    // The next-frame callback and its data are saved so the test can fire the first frame itself.
    HalvoNextFrameCallback frame = nullptr;
    void* frameData = nullptr;
    int controllersDestroyed = 0;
    std::map<std::string, HalvoPluginRegistrar_> registrars;
    std::vector<std::string> registered;
};
// Global because the EngineApi members are lambdas without captures, used as function pointers;
// the fixture sets it for each test.
FakeEngine* fake = nullptr;

EngineApi fakeApi() {
    EngineApi api;
    // The entry arguments are copied out so a test can compare them with what make() passed.
    api.createEngine = [](const HalvoEngineProject* p) -> HalvoEngineRef {
        note("createEngine");
        for (int i = 0; i < p->entry_argc; ++i) fake->args.push_back(p->entry_argv[i]);
        return fake->failEngine ? nullptr : &fake->engine;
    };
    api.getMessenger = [](HalvoEngineRef) -> HalvoMessengerRef { return nullptr; };
    api.getPluginRegistrar = [](HalvoEngineRef, const char* name) -> HalvoPluginRegistrarRef {
        note(std::string("registrar ") + name);
        // Each name gets one registrar in the map; a std::map keeps its address fixed, so the
        // returned pointer stays valid while the fixture lives.
        return &(fake->registrars[name] = HalvoPluginRegistrar_{name});
    };
    api.setNextFrameCallback = [](HalvoEngineRef, HalvoNextFrameCallback cb, void* data) {
        note("setNextFrameCallback");
        fake->frame = cb;
        fake->frameData = data;
    };
    api.reloadSystemFonts = [](HalvoEngineRef) { note("reloadSystemFonts"); };
    api.createViewController = [](int w, int h, HalvoEngineRef) -> HalvoViewControllerRef {
        note("createViewController " + std::to_string(w) + "x" + std::to_string(h));
        return fake->failController ? nullptr : &fake->controller;
    };
    api.destroyViewController = [](HalvoViewControllerRef) {
        note("destroyViewController");
        ++fake->controllersDestroyed;
    };
    api.getEngine = [](HalvoViewControllerRef c) -> HalvoEngineRef { return c->engine; };
    api.getView = [](HalvoViewControllerRef) -> HalvoViewRef { return fake->noView ? nullptr : &fake->view; };
    api.forceRedraw = [](HalvoViewControllerRef) { note("forceRedraw"); };
    api.handleTopLevelWindowProc = [](HalvoViewControllerRef, HalvoNativeWindow, uint32_t m, uintptr_t,
                                      intptr_t, intptr_t* result) {
        // Only the one configured message is claimed; every other message goes on to the window's
        // own handling.
        if (!fake->claims || m != fake->claimed) return false;
        *result = *fake->claims;
        return true;
    };
    api.getViewWindow = [](HalvoViewRef) -> HalvoNativeWindow { return kViewWindow; };
    api.getMonitorDpi = [](HalvoMonitor) { return fake->dpi; };
    return api;
}

// One plugin for each name in kNativePluginNames, each recording its registrar's name, so a test
// can check that all were registered and in that order.
std::vector<NativePlugin> plugins() {
    std::vector<NativePlugin> out;
    for (const char* name : kNativePluginNames)
        out.push_back({name, [](HalvoPluginRegistrarRef r) { fake->registered.push_back(r->name); }});
    return out;
}

class EngineWindowTest : public ::testing::Test {
  protected:
    // Both pointers refer to this fixture's members and are valid only for the length of one test.
    void SetUp() override {
        calls = &log;
        fake = &engine;
    }
    void TearDown() override {
        calls = nullptr;
        fake = nullptr;
    }
    // Every call builds a new window on the same fakes, so windows made in one test share one
    // window table and one log.
    std::unique_ptr<EngineWindow> make(std::vector<std::string> args = {}) {
        AppProject project = AppProject::fromFolder("data");
        project.entryArguments = std::move(args);
        return std::make_unique<EngineWindow>(win32, api, std::move(project), plugins());
    }
    bool called(const std::string& call) const {
        return std::find(log.begin(), log.end(), call) != log.end();
    }
    // The index of the first matching entry, or the log's size if there is none; comparing two
    // indexes checks their order.
    std::size_t at(const std::string& call) const {
        return std::find(log.begin(), log.end(), call) - log.begin();
    }

    std::vector<std::string> log;
    FakeEngine engine;
    FakeWin32 win32;
    EngineApi api = fakeApi();
};

TEST_F(EngineWindowTest, OpensHiddenAndShowsWithTheFirstFrame) {
    // A light-theme value of 0 asks for a dark title bar.
    win32.lightTheme = 0;
    auto window = make({"--a", "b c"});
    ASSERT_TRUE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    WindowHandle top = window->window();
    // At 144 dpi the scale is 1.5: the origin (10,10) becomes (15,15) and 1280x720 becomes
    // 1920x1080, so right and bottom are 1935 and 1095.
    EXPECT_EQ(win32.windows[top].frame, (Rect{15, 15, 1935, 1095}));
    EXPECT_TRUE(called("monitorFromPoint 10,10")) << "the unscaled origin picks the monitor";
    EXPECT_TRUE(called("enableNonClientDpiScaling"));
    EXPECT_TRUE(called("darkTitleBar"));
    EXPECT_EQ(win32.windows[top].userData, window.get());
    EXPECT_EQ(engine.args, (std::vector<std::string>{"--a", "b c"}));
    EXPECT_TRUE(called("createViewController 1264x681")) << "the client area, not the frame";
    EXPECT_EQ(engine.registered,
              std::vector<std::string>(std::begin(kNativePluginNames), std::end(kNativePluginNames)));
    // The engine's view window, handle 900, becomes a child of the first top-level window, handle
    // 1.
    EXPECT_TRUE(called("setParent 900 1"));
    EXPECT_TRUE(called("moveWindow 900 1264x681 repaint"));
    EXPECT_TRUE(called("setFocus 900"));
    EXPECT_LT(at("setNextFrameCallback"), at("forceRedraw")) << "a frame drawn before would be missed";
    // The window stays hidden until the engine draws its first frame, which the test fires by hand
    // below.
    EXPECT_FALSE(called("showWindow"));
    EXPECT_FALSE(win32.windows[top].visible);

    ASSERT_NE(engine.frame, nullptr);
    engine.frame(engine.frameData);
    EXPECT_TRUE(win32.windows[top].visible);
}

TEST_F(EngineWindowTest, FailsWithoutWindowEngineControllerOrView) {
    struct Case {
        const char* name;
        bool failCreate, failEngine, failController, noView;
    };
    // Each case breaks one step of opening; opening must then fail without showing a window or
    // waiting for a frame.
    const Case cases[] = {
        {"no window", true, false, false, false},
        {"no engine", false, true, false, false},
        {"no view controller", false, false, true, false},
        {"no view", false, false, false, true},
    };
    for (const auto& c : cases) {
        win32.failCreate = c.failCreate;
        engine.failEngine = c.failEngine;
        engine.failController = c.failController;
        engine.noView = c.noView;
        // The log is cleared for each case, since all cases share the fixture's fakes.
        log.clear();
        auto window = make();
        EXPECT_FALSE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720})) << c.name;
        EXPECT_FALSE(called("showWindow")) << c.name;
        EXPECT_FALSE(called("setNextFrameCallback")) << c.name;
    }
}

TEST_F(EngineWindowTest, RoutesMessages) {
    win32.lightTheme = 1;
    auto window = make();
    ASSERT_TRUE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    WindowHandle top = window->window();

    // The engine claims message 0x0200 with answer 42; the window returns that value, and default
    // handling never sees the message.
    engine.claimed = 0x0200;
    engine.claims = 42;
    win32.defaults.clear();
    EXPECT_EQ(win32.deliver(top, 0x0200), 42) << "the engine's answer comes first";
    EXPECT_TRUE(win32.defaults.empty());

    log.clear();
    // A font change makes the engine reload fonts and still goes on to default handling.
    win32.deliver(top, msg::fontChange);
    EXPECT_EQ(log, std::vector<std::string>{"reloadSystemFonts"});
    EXPECT_EQ(win32.defaults, std::vector<Message>{msg::fontChange});

    log.clear();
    // A resize moves the view window to the client size, and activation gives the view window
    // focus.
    win32.deliver(top, msg::size);
    win32.deliver(top, msg::activate);
    EXPECT_EQ(log, (std::vector<std::string>{"moveWindow 900 1264x681 repaint", "setFocus 900"}));

    // A DPI change moves the window to exactly the suggested rectangle.
    win32.deliver(top, msg::dpiChanged);
    EXPECT_EQ(win32.windows[top].frame, win32.suggested);

    log.clear();
    win32.lightTheme = 0;
    win32.deliver(top, msg::dwmColorizationColorChanged);
    // With the setting unreadable, the title bar is left as it is, so only one entry is logged.
    win32.lightTheme = std::nullopt;
    win32.deliver(top, msg::dwmColorizationColorChanged);
    EXPECT_EQ(log, std::vector<std::string>{"darkTitleBar"}) << "an unreadable setting changes nothing";
}

TEST_F(EngineWindowTest, ClosingRunsTheDestroyedHandlerOnceAndEndsTheLoop) {
    // Both ways a window goes: the close box (through the default handling) and CloseWindow.
    for (const bool closeBox : {true, false}) {
        log.clear();
        engine.controllersDestroyed = 0;
        auto window = make();
        ASSERT_TRUE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
        // Asks for a quit message when the window closes; the count below checks that it comes
        // once.
        window->EndLoopOnClose(true);
        WindowHandle top = window->window();
        win32.defaults.clear();
        win32.defaultWindows.clear();
        // On the close-box path WM_CLOSE goes to default handling, which destroys the window;
        // CloseWindow destroys it directly.
        if (closeBox)
            win32.deliver(top, msg::close);
        else
            window->CloseWindow();
        EXPECT_EQ(engine.controllersDestroyed, 1) << closeBox;
        EXPECT_EQ(std::count(log.begin(), log.end(), "postQuitMessage 0"), 1) << closeBox;
        EXPECT_EQ(std::count(log.begin(), log.end(), "destroyWindow"), 1) << closeBox;
        EXPECT_EQ(window->window(), nullptr);
        EXPECT_EQ(window->viewController(), nullptr);
        // What arrives after WM_DESTROY still reaches the default handling, on the window's
        // own handle (the stored one is gone by then).
        ASSERT_EQ(win32.defaults.size(), win32.defaultWindows.size());
        // Collects the messages that reach default handling late in destruction, in the order they
        // came.
        std::vector<Message> late;
        for (std::size_t i = 0; i < win32.defaults.size(); ++i) {
            EXPECT_EQ(win32.defaultWindows[i], top) << "message " << win32.defaults[i];
            if (win32.defaults[i] == kParentNotify || win32.defaults[i] == msg::ncDestroy)
                late.push_back(win32.defaults[i]);
        }
        EXPECT_EQ(late, (std::vector<Message>{kParentNotify, msg::ncDestroy}));
        EXPECT_EQ(win32.windows[top].userData, nullptr) << "no pointer to the object is left behind";

        // A message that still arrives for the old handle never reaches the object.
        win32.defaults.clear();
        // The handle's user data is null now, so the procedure finds no object and passes the
        // message straight to default handling.
        win32.deliver(top, msg::size);
        EXPECT_EQ(win32.defaults, std::vector<Message>{msg::size});
        window.reset();
        EXPECT_EQ(engine.controllersDestroyed, 1) << "destroyed once, also with the object";
    }
}

// Counts calls to its destroyed handler and answers 96 for any monitor's DPI.
class CountingWindow : public Win32Window {
  public:
    using Win32Window::Win32Window;
    int destroyed = 0;

  protected:
    void OnWindowDestroyed() override { ++destroyed; }
    unsigned monitorDpi(MonitorHandle) override { return 96; }
};

TEST_F(EngineWindowTest, TheDestroyedHandlerRunsOncePerClose) {
    for (const bool closeBox : {true, false}) {
        CountingWindow window(win32);
        ASSERT_TRUE(window.OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
        // Counting starts here, so only the close under test shows in the count.
        window.destroyed = 0;
        if (closeBox)
            win32.deliver(window.window(), msg::close);
        else
            window.CloseWindow();
        EXPECT_EQ(window.destroyed, 1) << (closeBox ? "close box" : "CloseWindow");
        EXPECT_EQ(window.window(), nullptr);
    }
}

// The window class is registered on the first open and unregistered only when the last window
// object is destroyed, not when its window closes.
TEST_F(EngineWindowTest, TheClassLivesAsLongAsAnyWindowObject) {
    auto first = make();
    auto second = make();
    ASSERT_TRUE(first->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    ASSERT_TRUE(second->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    EXPECT_EQ(win32.registered, 1);
    first.reset();
    EXPECT_EQ(win32.unregistered, 0);
    second->CloseWindow();
    EXPECT_EQ(win32.unregistered, 0) << "the object is still alive";
    second.reset();
    EXPECT_EQ(win32.unregistered, 1);
    EXPECT_FALSE(Win32Window::classRegistered());

    // Opening again registers again.
    auto third = make();
    ASSERT_TRUE(third->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    EXPECT_EQ(win32.registered, 2);
}

// Opening again on the same object destroys the earlier window and its controller; since
// quit-on-close was never set, that destruction posts no quit.
TEST_F(EngineWindowTest, OpeningAgainReplacesTheEarlierWindowAndEngine) {
    auto window = make();
    ASSERT_TRUE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    WindowHandle first = window->window();
    ASSERT_TRUE(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}));
    EXPECT_NE(window->window(), first);
    EXPECT_FALSE(win32.windows[first].alive);
    EXPECT_EQ(engine.controllersDestroyed, 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "postQuitMessage 0"), 0) << "quit-on-close was not set";
}

}  // namespace
}  // namespace halvo::runner
