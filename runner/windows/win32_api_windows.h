/*
 * WindowsApi, the Win32Api that calls Windows directly, with the class name and icon resource its
 * window class uses. Constructing one makes it the object through which the class's procedure
 * routes every message, so windows reach their Win32Window only while it lives; wWinMain keeps it
 * on its stack for the whole message loop.
 */
#pragma once
// The real Win32 calls behind Win32Api; its window procedure routes every message of the
// class to Win32Window::WindowProcedure with this object.
#include "win32_api.h"

namespace halvo::runner {

// Register, create and unregister all find the class by this name.
inline constexpr wchar_t kWindowClassName[] = L"RUNNER_WIN32_WINDOW";
// Loaded from the program's own module by registerWindowClass.
inline constexpr int kAppIconResource = 101;

class WindowsApi : public Win32Api {
  public:
    // Makes this object the one the window procedure routes through.
    WindowsApi();
    // Stops the routing only if this object is still the routed one.
    ~WindowsApi() override;

    void registerWindowClass() override;
    void unregisterWindowClass() override;
    MonitorHandle monitorFromPoint(Point point) override;
    WindowHandle createWindow(const std::wstring& title, Rect frame, void* object) override;
    void destroyWindow(WindowHandle window) override;
    LResult defaultProcedure(WindowHandle window, Message message, WParam wparam, LParam lparam) override;
    void* creationParameter(LParam lparam) override;
    void* userData(WindowHandle window) override;
    void setUserData(WindowHandle window, void* object) override;
    void enableNonClientDpiScaling(WindowHandle window) override;
    Rect clientRect(WindowHandle window) override;
    void setParent(WindowHandle child, WindowHandle parent) override;
    void moveWindow(WindowHandle window, Rect frame, bool repaint) override;
    void setFocus(WindowHandle window) override;
    bool showWindow(WindowHandle window) override;
    void setWindowPosition(WindowHandle window, Rect frame) override;
    Rect suggestedRect(LParam lparam) override;
    void postQuitMessage(int code) override;
    std::optional<std::uint32_t> appsUseLightTheme() override;
    void setDarkTitleBar(WindowHandle window, bool dark) override;
    std::optional<std::vector<std::u16string>> commandLine() override;
};

}  // namespace halvo::runner
