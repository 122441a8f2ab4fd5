/*
 * Owns one top-level window through Win32Api. OpenWindow registers the class on first use, creates
 * the hidden window scaled to its monitor's DPI and hands over to OnWindowCreated. CloseWindow
 * tears the window down and unregisters the class once no Win32Window object is left.
 * WindowProcedure links the native window to its object through user data from WM_NCCREATE to
 * WM_NCDESTROY, and HandleMessage keeps a single child window sized to the client area and
 * focused.
 */
#include "win32_window.h"

#include "runner_utils.h"

namespace halvo::runner {

Win32Window::Win32Window(Win32Api& api) : _api(api) {
    ++_liveCount;
}

Win32Window::~Win32Window() {
    --_liveCount;
    // The count drops first, so the last object's close unregisters the class. In a destructor,
    // OnWindowDestroyed resolves to the base class's version, so a subclass must release its own
    // state in its own destructor.
    CloseWindow();
}

bool Win32Window::OpenWindow(const std::wstring& title, Point origin, Size size) {
    // Reopening closes any earlier window first, so one object holds at most one window.
    CloseWindow();
    if (!_classRegistered) {
        _api.registerWindowClass();
        _classRegistered = true;
    }
    // The DPI comes from the monitor nearest the requested origin; at 144 DPI, 1280x720 becomes a
    // 1920x1080 frame.
    const unsigned dpi = monitorDpi(_api.monitorFromPoint(origin));
    // Passing this as the creation parameter lets WM_NCCREATE set _window during the call, so
    // OnWindowCreated can use the handle.
    const WindowHandle window = _api.createWindow(title, scaledFrame(origin, size, dpi), this);
    if (!window) return false;
    ApplyTitleBarTheme(_api, window);
    // The window is still hidden; Reveal shows it, and EngineWindow calls that on the engine's
    // first frame.
    return OnWindowCreated();
}

void Win32Window::CloseWindow() {
    // DestroyWindow comes back here through WM_DESTROY; the inner call has nothing to do.
    if (_closing) return;
    _closing = true;
    OnWindowDestroyed();
    if (_window) {
        const WindowHandle window = _window;
        // Cleared before destroyWindow, so the WM_DESTROY that follows finds no handle left to
        // destroy.
        _window = nullptr;
        _api.destroyWindow(window);
    }
    _child = nullptr;  // it goes with its parent
    // The class goes only when no Win32Window object is alive.
    if (_liveCount == 0 && _classRegistered) {
        _api.unregisterWindowClass();
        _classRegistered = false;
    }
    _closing = false;
}

void Win32Window::AttachChild(WindowHandle child) {
    _child = child;
    // The child covers the whole client area and takes the keyboard focus.
    _api.setParent(child, _window);
    _api.moveWindow(child, _api.clientRect(_window), true);
    _api.setFocus(child);
}

bool Win32Window::Reveal() {
    // Returns whether the window was already visible, not whether showing worked.
    return _api.showWindow(_window);
}

LResult Win32Window::WindowProcedure(Win32Api& api, WindowHandle window, Message message, WParam wparam,
                                     LParam lparam) {
    // Messages that arrive before WM_NCCREATE find no user data and get the default procedure.
    if (message == msg::ncCreate) {
        auto* self = static_cast<Win32Window*>(api.creationParameter(lparam));
        api.setUserData(window, self);
        api.enableNonClientDpiScaling(window);
        if (self) self->_window = window;
        return api.defaultProcedure(window, message, wparam, lparam);
    }
    auto* self = static_cast<Win32Window*>(api.userData(window));
    if (message == msg::ncDestroy) {
        // The last message of the window: nothing may reach the object through it later.
        api.setUserData(window, nullptr);
        return api.defaultProcedure(window, message, wparam, lparam);
    }
    if (self) return self->HandleMessage(window, message, wparam, lparam);
    return api.defaultProcedure(window, message, wparam, lparam);
}

LResult Win32Window::HandleMessage(WindowHandle window, Message message, WParam wparam, LParam lparam) {
    switch (message) {
        // Reached both when the user closes the window and through CloseWindow's destroyWindow. In
        // the second case, _closing makes the inner CloseWindow return at once, but a quit is
        // still posted when _quitOnClose is set.
        case msg::destroy:
            _window = nullptr;
            CloseWindow();
            if (_quitOnClose) _api.postQuitMessage(0);
            return 0;
        case msg::dpiChanged:
            // Takes the position and size Windows suggests for the new DPI.
            _api.setWindowPosition(window, _api.suggestedRect(lparam));
            return 0;
        case msg::size:
            if (_child) _api.moveWindow(_child, _api.clientRect(window), true);
            return 0;
        case msg::activate:
            if (_child) _api.setFocus(_child);
            return 0;
        case msg::dwmColorizationColorChanged:
            ApplyTitleBarTheme(_api, window);
            return 0;
        default:
            // The procedure's own handle: the stored one is already gone after WM_DESTROY.
            return _api.defaultProcedure(window, message, wparam, lparam);
    }
}

}  // namespace halvo::runner
