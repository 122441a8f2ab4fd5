// The Windows program: one window holding the engine's view, and the message loop.
#include "app_project.h"
#include "console.h"
#include "engine_window.h"
#include "runner_utils.h"
#include "win32_api_windows.h"
#include "windows_engine_api.h"

#include <windows.h>

#include <objbase.h>

#include <memory>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace halvo::runner;
    const EngineApi& engine = linkedEngine();
    PrepareConsole(engine);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    WindowsApi api;
    AppProject project = AppProject::fromFolder("data");
    project.entryArguments = CommandLineArguments(api);
    auto window = std::make_unique<EngineWindow>(api, engine, std::move(project), linkedPlugins());
    if (!window->OpenWindow(L"Halvo", {10, 10}, {1280, 720})) {
        window.reset();
        return 1;
    }
    window->EndLoopOnClose(true);

    MSG message;
    // GetMessage answers -1 on failure; looping on "not zero" would spin on it for ever.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    window.reset();
    return 0;
}
