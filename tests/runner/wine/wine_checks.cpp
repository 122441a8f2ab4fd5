// The runner's checks under wine: the window logic in this process with the real Win32
// calls (the dark title-bar attribute recorded, since wine does not draw it), and
// halvo.exe started as a user would start it, with the stand-in engine beside it.
#include "engine_window.h"
#include "runner_utils.h"
#include "to_utf8_cases.h"
#include "win32_api_windows.h"
#include "windows_engine_api.h"
#include "wine_check.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace halvo::runner;

namespace {
// Totals of every check in this process; wmain prints them last and turns any failure into exit
// code 1.
int passed = 0;
int failed = 0;
}  // namespace

namespace {
// wmain points this at the file named after --console; otherwise results go to standard output.
FILE* report = stdout;
}

// Counts the result and writes one line, "ok   name" or "FAIL name: detail", with no colon when
// detail is empty; flushing after each line keeps every result written so far in the report even
// if a later check hangs and the run is killed.
void check(bool ok, const std::string& name, const std::string& detail) {
    if (ok) {
        ++passed;
        std::fprintf(report, "ok   %s\n", name.c_str());
    } else {
        ++failed;
        std::fprintf(report, "FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(report);
}

namespace {

std::string narrow(const std::wstring& w) {
    return ToUtf8(w.c_str());
}

// Formats a rectangle as origin and size: {12, 12, 1612, 912} gives "12,12 1600x900", the form the
// frame checks compare against.
std::string rectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

// Dispatches this thread's messages until the condition holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
    // The condition is tested before each round, so one that already holds returns true without
    // pumping; the 5 ms sleep keeps the wait from spinning while no message arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(5);
    }
    return true;
}

// The directory of this executable, cut at the last slash or backslash; halvo.exe is started from
// here, and this is also its working directory.
std::wstring folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/"));
}

// Set once in wmain to a file in the temp directory named after this process id, so two runs at
// once do not read each other's log.
std::wstring logPath;

// A log that has not been written gives an empty list, which makes the checks on it fail rather
// than throw.
std::vector<std::string> readLog() {
    std::vector<std::string> lines;
    std::ifstream in(logPath.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Deleting first means each group reads only the lines its own run writes; the variable is set in
// this process's environment, where the engine linked in here can read it, and CreateProcessW
// passes it on to halvo.exe because startProgram gives no environment of its own.
void startLog() {
    DeleteFileW(logPath.c_str());
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_LOG", logPath.c_str());
}

// Returns the lines that begin with prefix, with the prefix removed: "arg=--a" under "arg=" gives
// "--a".
std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// Puts "|" between parts and none before the first: {"--a", "b c"} gives "--a|b c", and an empty
// list gives "".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "|") + p;
    return out;
}

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// A value writes AppsUseLightTheme as a DWORD (0 dark, 1 light); nullopt deletes it, for the check
// that an absent value changes nothing.
void setLightTheme(std::optional<DWORD> value) {
    if (value)
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &*value,
                        sizeof(DWORD));
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
}

bool classRegistered() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &c) != 0;
}

// Keeps each dark-title-bar request in call order and still makes the real call; the theme checks
// compare this record.
class RecordingApi : public WindowsApi {
  public:
    std::vector<bool> darkTitleBar;
    void setDarkTitleBar(WindowHandle window, bool dark) override {
        darkTitleBar.push_back(dark);
        WindowsApi::setDarkTitleBar(window, dark);
    }
};

// Runs each shared case through both ToUtf8 overloads: the cast views the input as wchar_t text so
// that the Windows conversion is used, and the second call takes the input as it is; a failure
// reports how many bytes came out.
void conversionChecks() {
    for (const auto& c : cases::kToUtf8Cases) {
        const std::string viaWindows = ToUtf8(reinterpret_cast<const wchar_t*>(c.input.c_str()));
        check(viaWindows == c.expected, std::string("WideCharToMultiByte: ") + c.name,
              "got " + std::to_string(viaWindows.size()) + " bytes");
        check(ToUtf8(c.input.c_str()) == c.expected, std::string("portable: ") + c.name);
    }
    check(ToUtf8(static_cast<const wchar_t*>(nullptr)).empty(), "an absent text gives the empty text");
}

// Opens an EngineWindow in this process and drives it with real messages in this order: DPI and
// theme at creation, showing on the first frame, theme changes, a DPI change, a resize, a font
// change, closing, and finally a window whose view fails.
void inProcessChecks() {
    RecordingApi api;
    startLog();
    // At 120 DPI the scale is 1.25, so the origin 10,10 becomes 12,12 (12.5 cut to 12) and
    // 1280x720 becomes 1600x900, which is what the frame check expects.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_DPI", L"120");
    // Delays the first frame, so the window can still be seen hidden before it arrives.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_DELAY_MS", L"300");
    // 0 means dark apps, so exactly one true is expected at creation.
    setLightTheme(0);

    // Held by pointer so that it can be destroyed at a chosen point, after the message loop, for
    // the check that the class goes with the last window.
    auto window =
        std::make_unique<EngineWindow>(api, linkedEngine(), AppProject::fromFolder("data"), linkedPlugins());
    check(window->OpenWindow(L"Halvo", {10, 10}, {1280, 720}), "the window opens");
    HWND top = static_cast<HWND>(window->window());
    RECT frame{};
    GetWindowRect(top, &frame);
    check(rectText(frame) == "12,12 1600x900", "120 DPI scales origin and size", rectText(frame));
    check(api.darkTitleBar == std::vector<bool>{true}, "AppsUseLightTheme 0 gives a dark title bar");
    check(!IsWindowVisible(top), "hidden before the first frame");
    // Waits up to 10 s for the window to become visible, dispatching this thread's messages
    // meanwhile.
    check(pumpUntil([&] { return IsWindowVisible(top) != 0; }, 10000), "shown with the first frame");

    setLightTheme(1);
    // With the value now 1, the colorization message must record a second request, false.
    SendMessageW(top, 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0, 0);
    check(api.darkTitleBar == std::vector<bool>{true, false}, "switching to light turns the title bar light");
    setLightTheme(std::nullopt);
    // With the value deleted, the same message must record nothing, so two entries remain.
    SendMessageW(top, 0x0320, 0, 0);
    check(api.darkTitleBar.size() == 2, "a missing value leaves the title bar alone");

    RECT suggested{200, 150, 1400, 950};
    // Both words of wParam carry the new DPI, 144, and lParam points at the rectangle the window
    // must take exactly: origin 200,150, size 1200x800.
    SendMessageW(top, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(top, &frame);
    check(EqualRect(&frame, &suggested), "a DPI change takes the suggested rectangle", rectText(frame));

    HWND child = static_cast<HWND>(window->child());
    check(GetParent(child) == top, "the engine's view is a child of the window");
    // Resizes the frame only; the view's screen rectangle is then mapped into the window's client
    // coordinates (both corners, hence 2 points) so it can be compared directly with the client
    // rectangle.
    SetWindowPos(top, nullptr, 0, 0, 900, 640, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    RECT client{}, view{};
    GetClientRect(top, &client);
    GetWindowRect(child, &view);
    MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&view), 2);
    check(EqualRect(&client, &view), "WM_SIZE sizes the view to the client area",
          rectText(view) + " for " + rectText(client));

    // The font change must add exactly one log line, and that line must be fonts-reloaded.
    const auto before = readLog();
    SendMessageW(top, WM_FONTCHANGE, 0, 0);
    check(readLog().size() == before.size() + 1 && readLog().back() == "fonts-reloaded",
          "a font change reloads the engine's fonts");

    // The close is posted rather than sent, so it is handled inside the loop below, which must
    // then end by itself with code 0.
    window->EndLoopOnClose(true);
    PostMessageW(top, WM_CLOSE, 0, 0);
    // A guard, so that a loop that never ends cannot hang the run.
    const UINT_PTR guard =
        SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
    // A thread timer with no window arrives through this loop; if it fires, the quit code is 99,
    // so the exit-code check can tell a loop that ended by itself from one the guard ended.
    MSG m{};
    int turns = 0;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++turns;
    }
    KillTimer(nullptr, guard);
    check(m.message == WM_QUIT && m.wParam == 0, "closing ends the message loop with code 0");
    check(!IsWindow(top), "the window is destroyed");
    check(window->viewController() == nullptr, "the view controller is gone");
    // Counted from the log, since the controller itself is already gone.
    check(linesStarting(readLog(), "destroy-controller").size() == 1, "the controller is destroyed once");
    window.reset();
    // Checked only after reset has destroyed the EngineWindow, the last one in this process.
    check(!classRegistered(), "the class is unregistered with the last window");

    startLog();
    // With the view made to fail, OpenWindow must return false; the variable is cleared afterwards
    // so that later checks and halvo.exe runs start normally.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_FAIL", L"view");
    auto failing =
        std::make_unique<EngineWindow>(api, linkedEngine(), AppProject::fromFolder("data"), linkedPlugins());
    check(!failing->OpenWindow(L"Halvo", {10, 10}, {1280, 720}), "no view: the window does not open");
    failing.reset();
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_FAIL", nullptr);
}

// Owns a started child: on destruction a child that is still running is ended with exit code 3, so
// a failed check never leaves halvo.exe behind, and both handles are closed.
struct Process {
    PROCESS_INFORMATION info{};
    bool started = false;
    ~Process() {
        if (!started) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 3);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    // Returns the exit code, or STILL_ACTIVE if the process has not ended in time, so any check
    // expecting 0 or 1 fails on a timeout.
    DWORD wait(DWORD milliseconds) {
        if (WaitForSingleObject(info.hProcess, milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

// `quiet`: without this run's standard handles, so the program's diagnostics stay out of the report.
bool startProgram(Process& p, const std::wstring& arguments, bool quiet = true) {
    // The executable's path is quoted and the arguments follow as given, so L"--a \"b c\"" reaches
    // the program as the two arguments --a and b c; the working directory is this folder, where
    // the relative data folder is found.
    const std::wstring exe = folder() + L"\\halvo.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The handle fields are left null, so the child starts with no standard handles at all.
    if (quiet) startup.dwFlags = STARTF_USESTDHANDLES;
    p.started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder().c_str(), &startup, &p.info) != 0;
    return p.started;
}

// Polls the top-level windows every 5 ms until one belongs to the process and has the runner's
// window class, and returns null if time runs out.
HWND findWindowOf(DWORD process, int milliseconds) {
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!search.found && std::chrono::steady_clock::now() < end) {
        EnumWindows(
            [](HWND w, LPARAM l) -> BOOL {
                auto* s = reinterpret_cast<Search*>(l);
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                wchar_t cls[64] = {};
                GetClassNameW(w, cls, 64);
                if (owner == s->process && std::wstring(cls) == kWindowClassName) {
                    s->found = w;
                    // Returning FALSE stops the enumeration at the first match.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(5);
    }
    return search.found;
}

// The window as the user sees it, for a reviewer: a 24-bit BMP beside the checks, which the
// test script turns into a PNG.
void saveWindowPicture(HWND window, const std::wstring& path) {
    // Copies the window's area of the screen rather than the window's own drawing, so anything
    // lying over it is captured too.
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // Lets the copy finish before bits is read.
    GdiFlush();
    // BMP rows are padded to a multiple of 4 bytes: a width of 1921 gives 5763 bytes per row,
    // stored as 5764, and size is that stride times the height.
    const DWORD stride = DWORD((w * 3 + 3) & ~3), size = stride * DWORD(h);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // Pixels start right after the two headers, because a 24-bit image has no colour table.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, size, 1, f);
        std::fclose(f);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// Starts halvo.exe as a user would and checks its window from outside, then reads what the engine
// logged during that run, then runs it twice more with first the engine and then the view made to
// fail.
void programChecks() {
    startLog();
    // At 144 DPI the scale is 1.5, so 10,10 becomes 15,15 and 1280x720 becomes 1920x1080.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_DPI", L"144");
    // Long enough to find the window before its first frame on a loaded machine.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_DELAY_MS", L"3000");
    {
        Process p;
        check(startProgram(p, L"--a \"b c\""), "halvo.exe starts");
        HWND top = findWindowOf(p.info.dwProcessId, 15000);
        check(top != nullptr, "its window appears");
        if (top) {
            check(!IsWindowVisible(top), "the window is hidden until the first frame");
            wchar_t title[64] = {};
            GetWindowTextW(top, title, 64);
            check(std::wstring(title) == L"Halvo", "the title is Halvo", narrow(title));
            // The window belongs to another process, so its visibility is polled for up to 15 s
            // without pumping messages here.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!IsWindowVisible(top) && std::chrono::steady_clock::now() < end) Sleep(10);
            check(IsWindowVisible(top), "the first frame shows the window");
            RECT frame{};
            GetWindowRect(top, &frame);
            check(rectText(frame) == "15,15 1920x1080", "144 DPI gives 15,15 and 1920x1080", rectText(frame));
            // Gives the shown window time to paint before the picture is taken.
            Sleep(300);
            saveWindowPicture(top, folder() + L"\\halvo-window.bmp");
            PostMessageW(top, WM_CLOSE, 0, 0);
        }
        // Waiting inside the block means Process's destructor ends a program that has not quit
        // before the log is read below.
        const DWORD code = p.wait(15000);
        check(code == 0, "closing the window ends the program with code 0", std::to_string(code));
    }
    const auto lines = readLog();
    check(join(linesStarting(lines, "arg=")) == "--a|b c", "the engine gets exactly --a and b c",
          join(linesStarting(lines, "arg=")));
    check(join(linesStarting(lines, "project ")) ==
              "assets=data\\assets icu=data\\icudtl.dat app=data\\app.so entry=(default)",
          "the project is the data folder", join(linesStarting(lines, "project ")));
    check(join(linesStarting(lines, "registrar ")) ==
              "FileDropTargetPlugin|WebViewWindowPlugin|FileDialogsPlugin|SerialPortPlugin|"
              "ProtectedStoragePlugin|UserConfirmationPlugin|ShareSheetPlugin|LinkOpenerPlugin",
          "the eight plug-ins are registered in order", join(linesStarting(lines, "registrar ")));
    check(join(linesStarting(lines, "frame ")) ==
              "visible-before=0 root-class=RUNNER_WIN32_WINDOW|visible-after=1",
          "the first frame is drawn into the hidden window, which it then shows",
          join(linesStarting(lines, "frame ")));
    check(join(linesStarting(lines, "view-controller ")) == "1920x1080" ||
              !linesStarting(lines, "view-controller ").empty(),
          "a view controller is made for the client area");
    check(join(linesStarting(lines, "exit ")) == "class-registered=0", "the class is unregistered at exit",
          join(linesStarting(lines, "exit ")));

    // Each failure must end the program with code 1 and leave no frame line in the log, meaning
    // nothing was drawn.
    for (const wchar_t* step : {L"engine", L"view"}) {
        startLog();
        SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_FAIL", step);
        Process p;
        startProgram(p, L"");
        const DWORD code = p.wait(20000);
        check(code == 1, "exit code 1 when the " + narrow(step) + " fails", std::to_string(code));
        const auto log = readLog();
        check(linesStarting(log, "frame ").empty(), "nothing is shown when the " + narrow(step) + " fails");
    }
    // Cleared so that the checks after this group start normally.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_FAIL", nullptr);
}

// The length that VerQueryValueW reports includes the terminating null, so one character is
// dropped; a missing or empty entry gives empty text.
std::wstring versionString(const std::vector<char>& block, const std::wstring& name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\040904e4\\" + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return {};
    return std::wstring(value, length ? length - 1 : 0);
}

// Reads halvo.exe's version block and resources without running it: the fixed version fields, the
// translation, the string entries, the icon and the manifest.
void resourceChecks() {
    const std::wstring exe = folder() + L"\\halvo.exe";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<char> block(size);
    check(size > 0 && GetFileVersionInfoW(exe.c_str(), 0, size, block.data()), "the version block is there");
    // With no block there is nothing to query; the failed check above already reports it.
    if (size == 0) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length);
    check(fixed && fixed->dwFileVersionMS == 0x00000001 && fixed->dwFileVersionLS == 0x0003000B &&
              fixed->dwProductVersionMS == 0x00000001 && fixed->dwProductVersionLS == 0x0003000B,
          "file and product version 0.1.3.11");
    check(fixed && fixed->dwFileType == VFT_APP && fixed->dwFileOS == VOS__WINDOWS32,
          "an application for Windows");
    WORD* translation = nullptr;
    VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                   &length);
    check(translation && length >= 4 && translation[0] == 0x0409 && translation[1] == 0x04E4,
          "US English, Windows-1252");
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"CompanyName", L"Halvo Labs"},  {L"FileDescription", L"Halvo"},      {L"FileVersion", L"0.1.3+11"},
        {L"InternalName", L"halvo"},      {L"OriginalFilename", L"halvo.exe"}, {L"ProductName", L"Halvo"},
        {L"ProductVersion", L"0.1.3+11"},
    };
    for (const auto& [name, value] : expected)
        check(versionString(block, name) == value, "version " + narrow(name),
              narrow(versionString(block, name)));
    check(!versionString(block, L"LegalCopyright").empty(), "version LegalCopyright");

    // Loaded as data only, so none of the program's code runs, while its resources can still be
    // found through the handle.
    HMODULE image =
        LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(image != nullptr, "the program's resources load");
    if (!image) return;
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    check(group != nullptr, "icon group 101");
    if (group) {
        // GRPICONDIR, then one 14-byte entry: 0 width and height mean 256, then 32 bits per pixel.
        const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(image, group)));
        // Offsets into the group: the image count is at 4 in the 6-byte header; the single entry
        // starts at 6, with width at 6, height at 7, bit count at 12 and the image's resource id
        // at 18.
        const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
        const WORD bits = *reinterpret_cast<const WORD*>(dir + 6 + 6);
        const WORD id = *reinterpret_cast<const WORD*>(dir + 6 + 12);
        check(count == 1 && dir[6] == 0 && dir[7] == 0 && bits == 32, "one 256x256 32-bit image");
        HRSRC icon = FindResourceW(image, MAKEINTRESOURCEW(id), RT_ICON);
        const auto* png = icon ? static_cast<const BYTE*>(LockResource(LoadResource(image, icon))) : nullptr;
        // Compares the three bytes after the stored image's first byte with "PNG".
        check(png && std::string(reinterpret_cast<const char*>(png) + 1, 3) == "PNG", "stored as PNG");
    }
    // A missing manifest leaves text empty, so the three manifest checks fail instead of reading a
    // null resource.
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    std::string text;
    if (manifest)
        text.assign(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                    SizeofResource(image, manifest));
    check(text.find("<dpiAwareness") != std::string::npos && text.find("PerMonitorV2") != std::string::npos,
          "the manifest asks for PerMonitorV2");
    check(text.find("level=\"asInvoker\" uiAccess=\"false\"") != std::string::npos,
          "the manifest runs asInvoker");
    check(text.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a") != std::string::npos,
          "Windows 10 and 11 supported");
    FreeLibrary(image);
}

// Reads the whole screen buffer of this process's console through CONOUT$, which names the console
// even when standard output is redirected; without a console the text is empty.
std::wstring consoleText() {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring screen;
    if (console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info)) {
        // One character per cell, row after row; the count actually read then trims the string.
        screen.resize(std::size_t(info.dwSize.X) * std::size_t(info.dwSize.Y));
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, screen.data(), DWORD(screen.size()), COORD{0, 0}, &read);
        screen.resize(read);
    }
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    return screen;
}

// Started from a prompt, the program's diagnostics appear in that prompt. (Wine hands a
// windows program its parent's console handles, so the reopening of the console's output
// for a program given none is not reached here.)
void diagnosticsChecks() {
    // A short first-frame delay, because this check needs only the window and not its hidden
    // phase.
    SetEnvironmentVariableW(L"HALVO_FAKE_ENGINE_DELAY_MS", L"100");
    startLog();
    Process p;
    // Not quiet: the child inherits this run's standard handles and console, which is where its
    // diagnostics should appear.
    check(startProgram(p, L"one", false), "halvo.exe starts from a prompt");
    HWND top = findWindowOf(p.info.dwProcessId, 15000);
    // Without a window nothing closes the program, so the wait below times out and the check
    // fails.
    if (top) PostMessageW(top, WM_CLOSE, 0, 0);
    check(p.wait(15000) == 0, "and ends when closed");
    check(consoleText().find(L"Halvo engine: started with 1 arguments") != std::wstring::npos,
          "its diagnostics reach the prompt");
}

}  // namespace

// Sets the per-process log path, then either runs the terminal-only checks into the named file or
// runs every other group in order and prints the totals; the exit code is 0 only when nothing
// failed, and 2 when the report file cannot be opened.
int wmain(int argc, wchar_t** argv) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    logPath = std::wstring(temp) + L"halvo-fake-engine-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    // --console REPORT: only the checks that need a terminal, written to REPORT.
    if (argc == 3 && std::wstring(argv[1]) == L"--console") {
        report = _wfopen(argv[2], L"w");
        if (!report) return 2;
        consoleChecks();
        diagnosticsChecks();
        std::fprintf(report, "%d passed, %d failed\n", passed, failed);
        std::fclose(report);
        return failed == 0 ? 0 : 1;
    }

    conversionChecks();
    resourceChecks();
    inProcessChecks();
    programChecks();
    coreChecks();
    DeleteFileW(logPath.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
