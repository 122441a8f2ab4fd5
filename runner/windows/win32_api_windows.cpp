/*
 * Implements Win32Api with the real user32, dwmapi, registry and shell calls. Compile-time checks
 * tie the abstract message numbers and handle types to the Windows ones, so the casts below lose
 * nothing. The window class's procedure has no object of its own: it reaches the WindowsApi last
 * constructed through a file-level pointer and passes each message, with that object, to
 * Win32Window::WindowProcedure. When no such object is alive, messages get the default procedure.
 */
#include "win32_api_windows.h"

#include "win32_window.h"

#include <windows.h>

#include <dwmapi.h>
#include <shellapi.h>

namespace halvo::runner {

// The msg constants are compared directly with the numbers Windows delivers, so each must equal
// its Win32 value; two of them are checked against literal numbers.
static_assert(msg::destroy == WM_DESTROY && msg::size == WM_SIZE && msg::activate == WM_ACTIVATE &&
              msg::close == WM_CLOSE && msg::fontChange == WM_FONTCHANGE && msg::ncCreate == WM_NCCREATE &&
              msg::ncDestroy == WM_NCDESTROY && msg::dpiChanged == 0x02E0 &&
              msg::dwmColorizationColorChanged == 0x0320);
// Equal sizes let handles and message parameters pass between the two type sets by cast.
static_assert(sizeof(WindowHandle) == sizeof(HWND) && sizeof(WParam) == sizeof(WPARAM) &&
              sizeof(LParam) == sizeof(LPARAM) && sizeof(LResult) == sizeof(LRESULT));

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that object;
// with two WindowsApi objects the later one wins.
WindowsApi* current = nullptr;

HWND hwnd(WindowHandle window) {
    return static_cast<HWND>(window);
}

// Every window of the class comes here, including messages sent during CreateWindowExW before the
// object is stored.
LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!current) return DefWindowProcW(window, message, wparam, lparam);
    return Win32Window::WindowProcedure(*current, window, message, wparam, lparam);
}

Rect toRect(const RECT& r) {
    return {int(r.left), int(r.top), int(r.right), int(r.bottom)};
}

}  // namespace

WindowsApi::WindowsApi() {
    current = this;
}

WindowsApi::~WindowsApi() {
    if (current == this) current = nullptr;
}

void WindowsApi::registerWindowClass() {
    WNDCLASSW c{};
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hIcon = LoadIconW(c.hInstance, MAKEINTRESOURCEW(kAppIconResource));
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.lpszClassName = kWindowClassName;
    RegisterClassW(&c);
}

void WindowsApi::unregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
}

MonitorHandle WindowsApi::monitorFromPoint(Point point) {
    return MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
}

// The frame gives the screen position and the outer size. WS_VISIBLE is absent, so the window
// stays hidden until showWindow.
WindowHandle WindowsApi::createWindow(const std::wstring& title, Rect frame, void* object) {
    return CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, frame.left, frame.top,
                           frame.width(), frame.height(), nullptr, nullptr, GetModuleHandleW(nullptr),
                           object);
}

void WindowsApi::destroyWindow(WindowHandle window) {
    DestroyWindow(hwnd(window));
}

LResult WindowsApi::defaultProcedure(WindowHandle window, Message message, WParam wparam, LParam lparam) {
    return DefWindowProcW(hwnd(window), message, wparam, lparam);
}

void* WindowsApi::creationParameter(LParam lparam) {
    // Valid only for creation messages, whose lparam points at a CREATESTRUCTW.
    return reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams;
}

void* WindowsApi::userData(WindowHandle window) {
    // Null until WindowProcedure stores the object at WM_NCCREATE, and again after it clears it at
    // WM_NCDESTROY.
    return reinterpret_cast<void*>(GetWindowLongPtrW(hwnd(window), GWLP_USERDATA));
}

void WindowsApi::setUserData(WindowHandle window, void* object) {
    SetWindowLongPtrW(hwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
}

void WindowsApi::enableNonClientDpiScaling(WindowHandle window) {
    // Windows 10 1607 and later; looked up so that the program still starts without it.
    HMODULE user32 = LoadLibraryA("User32.dll");
    // Without the library or the export, nothing is enabled; FreeLibrary drops only the reference
    // this LoadLibraryA took.
    if (!user32) return;
    using Enable = BOOL(WINAPI*)(HWND);
    if (auto enable = reinterpret_cast<Enable>(
            reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(hwnd(window));
    FreeLibrary(user32);
}

Rect WindowsApi::clientRect(WindowHandle window) {
    RECT r{};
    GetClientRect(hwnd(window), &r);
    return toRect(r);
}

void WindowsApi::setParent(WindowHandle child, WindowHandle parent) {
    SetParent(hwnd(child), hwnd(parent));
}

void WindowsApi::moveWindow(WindowHandle window, Rect frame, bool repaint) {
    MoveWindow(hwnd(window), frame.left, frame.top, frame.width(), frame.height(), repaint);
}

void WindowsApi::setFocus(WindowHandle window) {
    SetFocus(hwnd(window));
}

bool WindowsApi::showWindow(WindowHandle window) {
    // ShowWindow reports the earlier visibility, not success, so false means the window was hidden
    // before.
    return ShowWindow(hwnd(window), SW_SHOWNORMAL) != 0;
}

void WindowsApi::setWindowPosition(WindowHandle window, Rect frame) {
    SetWindowPos(hwnd(window), nullptr, frame.left, frame.top, frame.width(), frame.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

Rect WindowsApi::suggestedRect(LParam lparam) {
    // WM_DPICHANGED's lparam points at the suggested window rectangle in screen coordinates.
    return toRect(*reinterpret_cast<const RECT*>(lparam));
}

void WindowsApi::postQuitMessage(int code) {
    PostQuitMessage(code);
}

std::optional<std::uint32_t> WindowsApi::appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing value, or one not stored as REG_DWORD, gives nothing, and the system's own title
    // bar stays.
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::uint32_t(value);
}

void WindowsApi::setDarkTitleBar(WindowHandle window, bool dark) {
    // The attribute takes a Win32 BOOL of four bytes, not a C++ bool.
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(hwnd(window), 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &value, sizeof value);
}

std::optional<std::vector<std::u16string>> WindowsApi::commandLine() {
    int count = 0;
    // The array comes back as one allocation released by LocalFree, so each string is copied out
    // first.
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split) return std::nullopt;
    std::vector<std::u16string> out;
    // wchar_t and char16_t are both 16-bit units on Windows, so the strings are read across
    // unconverted.
    for (int i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<const char16_t*>(split[i]));
    LocalFree(split);
    return out;
}

}  // namespace halvo::runner
