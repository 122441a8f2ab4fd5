/*
 * Runs the engine inside a Win32Window. Once the base class has created the hidden top-level
 * window, OnWindowCreated builds the engine and its view controller, registers the plug-ins, makes
 * the engine's view window the child, and shows the window when the first frame arrives. Each
 * message goes to the engine first, and to the base class only when the engine does not handle it.
 * The controller is released on window destruction or in the destructor, whichever comes first.
 */
#include "engine_window.h"

namespace halvo::runner {

EngineWindow::EngineWindow(Win32Api& api, const EngineApi& engine, AppProject project,
                           std::vector<NativePlugin> plugins)
    : Win32Window(api), _engine(engine), _project(std::move(project)), _plugins(std::move(plugins)) {}

EngineWindow::~EngineWindow() {
    destroyController();
}

unsigned EngineWindow::monitorDpi(MonitorHandle monitor) {
    return _engine.getMonitorDpi(monitor);
}

bool EngineWindow::OnWindowCreated() {
    if (!Win32Window::OnWindowCreated()) return false;
    const Rect client = api().clientRect(window());
    // Drops a controller left from an earlier opening before a new one replaces it.
    destroyController();
    const EngineProjectView project(_project);
    HalvoEngineRef engine = _engine.createEngine(project.get());
    // Each failure from here on returns false, which OpenWindow passes on; a controller already
    // made stays until destroyController runs.
    if (!engine) return false;
    (void)_engine.getMessenger(engine);
    // The view starts at the client size read above.
    _controller = _engine.createViewController(client.width(), client.height(), engine);
    if (!_controller) return false;
    // The engine is taken back from the controller that owns it, and this handle serves the
    // plug-ins, the frame callback and font reloads.
    HalvoEngineRef owned = _engine.getEngine(_controller);
    HalvoViewRef view = _engine.getView(_controller);
    if (!owned || !view) return false;
    RegisterNativePlugins(_engine, owned, _plugins);
    // The engine's view window becomes the child that Win32Window keeps sized to the client area
    // and focused.
    AttachChild(reinterpret_cast<WindowHandle>(_engine.getViewWindow(view)));
    // Registered before the redraw, so the window shows together with the first frame.
    _engine.setNextFrameCallback(
        owned, [](void* self) { static_cast<EngineWindow*>(self)->Reveal(); }, this);
    _engine.forceRedraw(_controller);
    return true;
}

void EngineWindow::OnWindowDestroyed() {
    destroyController();
}

void EngineWindow::destroyController() {
    // _controller is cleared before the destroy call, so a message handled during destruction
    // finds no controller, and a second call does nothing.
    if (!_controller) return;
    HalvoViewControllerRef controller = _controller;
    _controller = nullptr;
    _engine.destroyViewController(controller);
}

LResult EngineWindow::HandleMessage(WindowHandle window, Message message, WParam wparam, LParam lparam) {
    if (_controller) {
        intptr_t result = 0;
        if (_engine.handleTopLevelWindowProc(_controller, reinterpret_cast<HalvoNativeWindow>(window),
                                             message, wparam, lparam, &result))
            return result;
    }
    // Reached only when the engine did not claim the message; a system font change makes it reload
    // its fonts, and the message still goes on to the base class.
    if (message == msg::fontChange && _controller) _engine.reloadSystemFonts(_engine.getEngine(_controller));
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace halvo::runner
