// A stand-in engine library for the runner's tests under wine. It paints its view, draws
// its "first frame" a set time after a redraw is asked for, fails on request, and writes
// what it was given to a log the tests read.
//   HALVO_FAKE_ENGINE_LOG       file the events are appended to
//   HALVO_FAKE_ENGINE_FAIL      "engine" or "view": that step fails
//   HALVO_FAKE_ENGINE_DELAY_MS  time from a redraw to the frame (default 500)
//   HALVO_FAKE_ENGINE_DPI       the DPI every monitor reports (default 96)
#define HALVO_ENGINE_BUILD
#include "engine/halvo_engine.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

// Holds no state; only its address is handed out.
struct HalvoMessenger_ {
    int unused = 0;
};
// Kept by its engine under its name, so a repeated name returns the same pointer.
struct HalvoPluginRegistrar_ {
    HalvoEngine_* engine = nullptr;
    std::string name;
};
// Owns its registrars; callback and callbackData hold the single next-frame request, cleared when
// it fires; controller is set once a view controller is made.
struct HalvoEngine_ {
    HalvoMessenger_ messenger;
    std::map<std::string, std::unique_ptr<HalvoPluginRegistrar_>> registrars;
    HalvoNextFrameCallback callback = nullptr;
    void* callbackData = nullptr;
    HalvoViewController_* controller = nullptr;
};
struct HalvoView_ {
    HWND window = nullptr;
    HalvoViewController_* controller = nullptr;
};
// Holds its view by value and deletes the engine when it is destroyed; framePending is set by the
// redraw timer and cleared when the frame is drawn.
struct HalvoViewController_ {
    HalvoEngine_* engine = nullptr;
    HalvoView_ view;
    bool framePending = false;
};

namespace {

// From the process environment itself: the C runtime's copy misses later changes.
std::string env(const char* name) {
    // An unset variable and one too long for the buffer both read as empty: for a short buffer
    // GetEnvironmentVariableA returns the needed size, which fails n < sizeof value.
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Opens and closes the file for each line, so every event is on disk as soon as it is written;
// with no log variable nothing is written.
void log(const std::string& line) {
    const std::string path = env("HALVO_FAKE_ENGINE_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

const wchar_t kViewClass[] = L"HalvoFakeEngineView";
const wchar_t kHostClass[] = L"HalvoFakeEngineHost";
HINSTANCE module = nullptr;
// Set on the first view controller and shared as parent by every view made later.
HWND host = nullptr;

// Does nothing unless a redraw is pending and a next-frame callback is waiting. The root window's
// visibility is logged before and after the callback. The callback is cleared before it is called,
// so it fires only once, and the call may set a new one.
void drawFrame(HalvoViewController_* c) {
    HalvoEngine_* e = c->engine;
    if (!c->framePending || !e->callback) return;
    c->framePending = false;
    HWND top = GetAncestor(c->view.window, GA_ROOT);
    wchar_t cls[64] = {};
    GetClassNameW(top, cls, 64);
    char narrow[64] = {};
    // The root class name shows which top-level window holds the view.
    WideCharToMultiByte(CP_UTF8, 0, cls, -1, narrow, sizeof narrow, nullptr, nullptr);
    log(std::string("frame visible-before=") + (IsWindowVisible(top) ? "1" : "0") + " root-class=" + narrow);
    HalvoNextFrameCallback callback = e->callback;
    e->callback = nullptr;
    callback(e->callbackData);
    log(std::string("frame visible-after=") + (IsWindowVisible(top) ? "1" : "0"));
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The controller pointer is stored only after CreateWindowExW returns, so messages during
    // creation see null; each use checks it.
    auto* c = reinterpret_cast<HalvoViewController_*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_TIMER:
            // Killed at its first tick, so each redraw request yields one frame.
            KillTimer(window, wparam);
            if (c) c->framePending = true;
            InvalidateRect(window, nullptr, FALSE);
            // Painting waits while the window is hidden; the frame counts as drawn all the same.
            if (c) drawFrame(c);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            // Fills only the invalid area with a fixed dark colour and deletes the brush after
            // each paint.
            HBRUSH brush = CreateSolidBrush(RGB(27, 32, 44));
            FillRect(dc, &ps.rcPaint, brush);
            DeleteObject(brush);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Registers both classes once per process; the static flag stops later view controllers from
// registering them again.
void registerClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASSW c{};
    c.lpfnWndProc = viewProcedure;
    c.hInstance = module;
    c.lpszClassName = kViewClass;
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&c);
    WNDCLASSW h{};
    h.lpfnWndProc = DefWindowProcW;
    h.hInstance = module;
    h.lpszClassName = kHostClass;
    RegisterClassW(&h);
}

}  // namespace

extern "C" {

// Logs the argument count, each argument and the project paths; the path fields must not be null,
// and a null entry point logs as (default). Returns null when HALVO_FAKE_ENGINE_FAIL is engine.
HalvoEngineRef HalvoEngineCreate(const HalvoEngineProject* project) {
    log("create-engine argc=" + std::to_string(project->entry_argc));
    for (int i = 0; i < project->entry_argc; ++i) log(std::string("arg=") + project->entry_argv[i]);
    log(std::string("project assets=") + project->assets_path + " icu=" + project->icu_data_path + " app=" +
        project->app_library_path + " entry=" + (project->entry_point ? project->entry_point : "(default)"));
    // A diagnostic, as the application writes them; it reaches a console when there is one.
    std::printf("Halvo engine: started with %d arguments\n", project->entry_argc);
    std::fflush(stdout);
    if (env("HALVO_FAKE_ENGINE_FAIL") == "engine") return nullptr;
    return new HalvoEngine_();
}

// Always reports success.
bool HalvoEngineDestroy(HalvoEngineRef engine) {
    delete engine;
    return true;
}

HalvoMessengerRef HalvoEngineGetMessenger(HalvoEngineRef engine) {
    return &engine->messenger;
}

HalvoPluginRegistrarRef HalvoEngineGetPluginRegistrar(HalvoEngineRef engine, const char* name) {
    log(std::string("registrar ") + name);
    // operator[] makes an empty slot for a new name; it is filled only once, so later calls with
    // that name return the same registrar.
    auto& slot = engine->registrars[name];
    if (!slot) slot = std::make_unique<HalvoPluginRegistrar_>(HalvoPluginRegistrar_{engine, name});
    return slot.get();
}

void HalvoEngineSetNextFrameCallback(HalvoEngineRef engine, HalvoNextFrameCallback callback, void* data) {
    engine->callback = callback;
    engine->callbackData = data;
}

void HalvoEngineReloadSystemFonts(HalvoEngineRef) {
    log("fonts-reloaded");
}

// When HALVO_FAKE_ENGINE_FAIL is view, the engine is deleted here, so the caller must not destroy
// it again. Otherwise the controller and engine are linked both ways and the view becomes a
// visible child of the host.
HalvoViewControllerRef HalvoViewControllerCreate(int width, int height, HalvoEngineRef engine) {
    log("view-controller " + std::to_string(width) + "x" + std::to_string(height));
    if (env("HALVO_FAKE_ENGINE_FAIL") == "view") {
        delete engine;
        return nullptr;
    }
    registerClasses();
    if (!host)
        host = CreateWindowExW(0, kHostClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, module, nullptr);
    auto* c = new HalvoViewController_();
    c->engine = engine;
    engine->controller = c;
    c->view.controller = c;
    c->view.window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, host,
                                     nullptr, module, nullptr);
    // Lets viewProcedure find the controller from the window.
    SetWindowLongPtrW(c->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    return c;
}

// Deletes the engine as well, since the controller owns it.
void HalvoViewControllerDestroy(HalvoViewControllerRef controller) {
    log("destroy-controller");
    if (IsWindow(controller->view.window)) DestroyWindow(controller->view.window);
    delete controller->engine;
    delete controller;
}

HalvoEngineRef HalvoViewControllerGetEngine(HalvoViewControllerRef controller) {
    return controller->engine;
}

HalvoViewRef HalvoViewControllerGetView(HalvoViewControllerRef controller) {
    // Null when the view window could not be created.
    return controller->view.window ? &controller->view : nullptr;
}

void HalvoViewControllerForceRedraw(HalvoViewControllerRef controller) {
    const std::string delay = env("HALVO_FAKE_ENGINE_DELAY_MS");
    // Timer id 1 on the view, so a second redraw before the tick resets the same timer. Example: a
    // delay of 200 brings the frame 200 ms after the call. A non-numeric value gives 0 through
    // atoi.
    SetTimer(controller->view.window, 1, delay.empty() ? 500 : UINT(std::atoi(delay.c_str())), nullptr);
}

// Returns false for every message.
bool HalvoViewControllerHandleTopLevelWindowProc(HalvoViewControllerRef, HalvoNativeWindow, uint32_t,
                                                 uintptr_t, intptr_t, intptr_t*) {
    return false;
}

HalvoNativeWindow HalvoViewGetNativeWindow(HalvoViewRef view) {
    return reinterpret_cast<HalvoNativeWindow>(view->window);
}

HalvoViewRef HalvoPluginRegistrarGetView(HalvoPluginRegistrarRef registrar) {
    return registrar->engine->controller ? &registrar->engine->controller->view : nullptr;
}

HalvoMessengerRef HalvoPluginRegistrarGetMessenger(HalvoPluginRegistrarRef registrar) {
    return &registrar->engine->messenger;
}

// Every monitor reports the same value; a non-numeric setting gives 0 through atoi.
unsigned HalvoGetMonitorDpi(HalvoMonitor) {
    const std::string dpi = env("HALVO_FAKE_ENGINE_DPI");
    return dpi.empty() ? 96 : unsigned(std::atoi(dpi.c_str()));
}

void HalvoResyncOutputStreams(void) {
    // This library's C runtime has streams of its own; they follow the program's console.
    if (!std::freopen("CONOUT$", "w", stdout)) return;
    log("resync-output");
}

// Keeps the module handle for class registration. At unload it logs whether the
// RUNNER_WIN32_WINDOW class is still registered in the main module.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module = instance;
    if (reason == DLL_PROCESS_DETACH) {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        const bool registered = GetClassInfoExW(GetModuleHandleW(nullptr), L"RUNNER_WIN32_WINDOW", &c) != 0;
        log(std::string("exit class-registered=") + (registered ? "1" : "0"));
    }
    return TRUE;
}

}  // extern "C"
