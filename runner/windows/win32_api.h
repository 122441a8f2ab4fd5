#pragma once
// The Win32 calls the window logic makes, behind one interface: the program uses the real
// one, the tests a recording stand-in.
#include "window_types.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo::runner {

class Win32Api {
  public:
    virtual ~Win32Api() = default;

    // RUNNER_WIN32_WINDOW; both results are ignored by the caller.
    virtual void registerWindowClass() = 0;
    virtual void unregisterWindowClass() = 0;

    virtual MonitorHandle monitorFromPoint(Point point) = 0;
    // Hidden, WS_OVERLAPPEDWINDOW, with `object` as the creation parameter.
    virtual WindowHandle createWindow(const std::wstring& title, Rect frame, void* object) = 0;
    virtual void destroyWindow(WindowHandle window) = 0;
    virtual LResult defaultProcedure(WindowHandle window, Message message, WParam wparam, LParam lparam) = 0;

    // The object given to createWindow, read from WM_NCCREATE's parameters.
    virtual void* creationParameter(LParam lparam) = 0;
    virtual void* userData(WindowHandle window) = 0;
    virtual void setUserData(WindowHandle window, void* object) = 0;
    virtual void enableNonClientDpiScaling(WindowHandle window) = 0;

    virtual Rect clientRect(WindowHandle window) = 0;
    virtual void setParent(WindowHandle child, WindowHandle parent) = 0;
    virtual void moveWindow(WindowHandle window, Rect frame, bool repaint) = 0;
    virtual void setFocus(WindowHandle window) = 0;
    // SW_SHOWNORMAL; whether the window was visible before.
    virtual bool showWindow(WindowHandle window) = 0;
    // SWP_NOZORDER | SWP_NOACTIVATE.
    virtual void setWindowPosition(WindowHandle window, Rect frame) = 0;
    // The rectangle WM_DPICHANGED suggests.
    virtual Rect suggestedRect(LParam lparam) = 0;
    virtual void postQuitMessage(int code) = 0;

    // HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\AppsUseLightTheme,
    // nothing when it cannot be read as a DWORD.
    virtual std::optional<std::uint32_t> appsUseLightTheme() = 0;
    // DWMWA_USE_IMMERSIVE_DARK_MODE.
    virtual void setDarkTitleBar(WindowHandle window, bool dark) = 0;

    // GetCommandLineW split by CommandLineToArgvW, program name first; nothing when the
    // split fails.
    virtual std::optional<std::vector<std::u16string>> commandLine() = 0;
};

}  // namespace halvo::runner
