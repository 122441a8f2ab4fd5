/*
 * Runs a Windows process on a pseudo-console joined to this side by two anonymous pipes. start()
 * builds the pipes, the console and the process, then a reader thread that forwards output and a
 * waiter thread that, after the exit, closes the console, joins the reader and only then reports
 * the code. resize() shares a lock with the waiter's close, and Impl's destructor undoes whatever
 * part of start() succeeded.
 */
#ifdef _WIN32
#include "core/channels/pseudo_console_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace halvo {

namespace {

// COORD holds SHORTs, so each side is clamped to 1..32767: 0 columns becomes 1, 40000 becomes
// 32767.
COORD sizeOf(int cols, int rows) {
    return COORD{SHORT(std::clamp(cols, 1, 32767)), SHORT(std::clamp(rows, 1, 32767))};
}

}  // namespace

std::wstring quoteWindowsArgument(const std::wstring& arg) {
    // An empty argument is not returned here and becomes "" below.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote, so x\"y becomes
        // "x\\\"y"; elsewhere they stay as they are.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L'"';
}

struct PseudoConsole::Impl {
    std::mutex consoleLock;  // the waiter closes the console while resizes may come
    HPCON console = nullptr;
    HANDLE input = INVALID_HANDLE_VALUE;   // we write, the console reads
    HANDLE output = INVALID_HANDLE_VALUE;  // the console writes, we read
    HANDLE process = nullptr;
    std::atomic<bool> running{false};
    std::thread reader;
    std::thread waiter;

    // Closing the console flushes what it still holds and ends the reader's pipe.
    void closeConsole() {
        std::lock_guard lock(consoleLock);
        if (console) ClosePseudoConsole(console);
        console = nullptr;
    }

    // The waiter is joined before the handles it uses are closed; closeConsole runs again for a
    // console whose waiter never started, and it ends the reader's ReadFile before that join.
    ~Impl() {
        if (running) TerminateProcess(process, 1);
        if (waiter.joinable()) waiter.join();  // it also ends the reader
        closeConsole();
        if (reader.joinable()) reader.join();
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        if (process) CloseHandle(process);
    }
};

PseudoConsole::PseudoConsole() : _impl(std::make_unique<Impl>()) {}
PseudoConsole::~PseudoConsole() = default;

std::unique_ptr<PseudoConsole> PseudoConsole::start(PseudoConsoleStart options, DWORD& error) {
    // Owned from here, so each early return below drops it and ~Impl closes the console and pipe
    // ends already set.
    std::unique_ptr<PseudoConsole> self(new PseudoConsole());
    Impl& d = *self->_impl;
    HANDLE consoleIn = INVALID_HANDLE_VALUE, consoleOut = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&consoleIn, &d.input, nullptr, 0)) {
        error = GetLastError();
        return nullptr;
    }
    if (!CreatePipe(&d.output, &consoleOut, nullptr, 0)) {
        error = GetLastError();
        CloseHandle(consoleIn);
        return nullptr;
    }
    const HRESULT made =
        CreatePseudoConsole(sizeOf(options.cols, options.rows), consoleIn, consoleOut, 0, &d.console);
    // Once the console is made, its own ends of the pipes are not kept here.
    CloseHandle(consoleIn);
    CloseHandle(consoleOut);
    if (FAILED(made)) {
        d.console = nullptr;
        error = DWORD(made);
        return nullptr;
    }

    SIZE_T attrSize = 0;
    // This first call only reports the size a one-attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrStore(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
        error = GetLastError();
        return nullptr;
    }
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, d.console,
                                   sizeof(d.console), nullptr, nullptr)) {
        error = GetLastError();
        DeleteProcThreadAttributeList(attrs);
        return nullptr;
    }

    std::wstring block;
    // Each NAME=value ends with a null, and one more null ends the block.
    for (const std::wstring& entry : options.environment) block += entry + L'\0';
    block += L'\0';
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attrs;
    PROCESS_INFORMATION info{};
    // A writable copy, since CreateProcessW may write into its command-line buffer.
    std::wstring commandLine = options.commandLine;
    const BOOL created = CreateProcessW(
        nullptr, commandLine.data(), nullptr, nullptr, FALSE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.data(),
        options.folder.empty() ? nullptr : options.folder.c_str(), &startup.StartupInfo, &info);
    error = created ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!created) return nullptr;
    CloseHandle(info.hThread);
    d.process = info.hProcess;
    d.running = true;

    // Runs until ReadFile fails or returns nothing, which comes once the console is closed.
    d.reader = std::thread([&d, output = std::move(options.output)] {
        std::string buffer(64 * 1024, '\0');
        DWORD got = 0;
        while (ReadFile(d.output, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0)
            if (output) output(buffer.substr(0, got));
    });
    d.waiter = std::thread([&d, exited = std::move(options.exited)] {
        WaitForSingleObject(d.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(d.process, &code);
        // The console's pipe stays open after the process ends: close it and read to its
        // end, so the exit is reported after the last output.
        d.closeConsole();
        d.reader.join();
        d.running = false;
        if (exited) exited(int(code));
    });
    return self;
}

void PseudoConsole::write(const char* bytes, std::size_t size) {
    // Input is dropped once the process has ended.
    if (!_impl->running || size == 0) return;
    // The console drains its input pipe promptly; a short blocking write is fine here.
    DWORD written = 0;
    // At most 1 MiB per WriteFile; a failed or zero-byte write leaves the rest unsent.
    while (size > 0 &&
           WriteFile(_impl->input, bytes, DWORD(std::min<std::size_t>(size, 1 << 20)), &written, nullptr) &&
           written > 0) {
        bytes += written;
        size -= written;
    }
}

void PseudoConsole::resize(int cols, int rows) {
    // The waiter's lock: a resize never touches a console being closed, and after the close it
    // does nothing.
    std::lock_guard lock(_impl->consoleLock);
    if (_impl->console) ResizePseudoConsole(_impl->console, sizeOf(cols, rows));
}

void PseudoConsole::terminate() {
    if (_impl->running) TerminateProcess(_impl->process, 1);
}

bool PseudoConsole::isRunning() const {
    return _impl->running;
}

}  // namespace halvo
#endif
