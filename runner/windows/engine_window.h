/*
 * The window that hosts the engine's view: a Win32Window whose creation and destruction hooks
 * build and release the engine's view controller, and whose message handler offers each message to
 * the engine first.
 */
#pragma once
// The top-level window holding the engine's view.
#include "app_project.h"
#include "engine_api.h"
#include "native_plugins.h"
#include "win32_window.h"

#include <vector>

namespace halvo::runner {

class EngineWindow : public Win32Window {
  public:
    EngineWindow(Win32Api& api, const EngineApi& engine, AppProject project,
                 std::vector<NativePlugin> plugins);
    ~EngineWindow() override;

    // Null before the window is created and after it is destroyed.
    HalvoViewControllerRef viewController() const { return _controller; }

  protected:
    LResult HandleMessage(WindowHandle window, Message message, WParam wparam, LParam lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;
    unsigned monitorDpi(MonitorHandle monitor) override;

  private:
    void destroyController();

    // Held by reference, so the EngineApi must outlive the window.
    const EngineApi& _engine;
    AppProject _project;
    std::vector<NativePlugin> _plugins;
    HalvoViewControllerRef _controller = nullptr;  // owns the engine
};

}  // namespace halvo::runner
