#pragma once
// A DPI-aware top-level window whose content is one child window.
#include "win32_api.h"
#include "window_types.h"

#include <string>

namespace halvo::runner {

class Win32Window {
  public:
    explicit Win32Window(Win32Api& api);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden, at the origin and size given at 96 DPI scaled to the
    // monitor nearest the origin.
    bool OpenWindow(const std::wstring& title, Point origin, Size size);
    void CloseWindow();
    void EndLoopOnClose(bool quit) { _quitOnClose = quit; }
    void AttachChild(WindowHandle child);
    // Whether the window was visible before.
    bool Reveal();

    WindowHandle window() const { return _window; }
    WindowHandle child() const { return _child; }
    static int liveCount() { return _liveCount; }
    static bool classRegistered() { return _classRegistered; }

    // The procedure of every window of the class.
    static LResult WindowProcedure(Win32Api& api, WindowHandle window, Message message, WParam wparam,
                                   LParam lparam);

  protected:
    virtual LResult HandleMessage(WindowHandle window, Message message, WParam wparam, LParam lparam);
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroyed() {}
    // The monitor's DPI; the engine knows it.
    virtual unsigned monitorDpi(MonitorHandle monitor) = 0;

    Win32Api& api() { return _api; }

  private:
    Win32Api& _api;
    bool _quitOnClose = false;
    WindowHandle _window = nullptr;
    WindowHandle _child = nullptr;
    bool _closing = false;

    static inline int _liveCount = 0;
    static inline bool _classRegistered = false;
};

}  // namespace halvo::runner
