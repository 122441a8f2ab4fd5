#include "console.h"

#include <windows.h>

#include <io.h>
#include <cstdio>
#include <iostream>

namespace halvo::runner {

namespace {

// A standard handle that already leads somewhere (a file or pipe the parent gave us) stays.
bool redirected(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void resync(const EngineApi& engine) {
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
    std::wcout.clear();
    std::wcerr.clear();
    engine.resyncOutputStreams();
}

}  // namespace

void OpenDebugConsole(const EngineApi& engine) {
    if (!AllocConsole()) return;
    if (!freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
    if (!freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
    resync(engine);
}

void PrepareConsole(const EngineApi& engine) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // A windows-subsystem program's streams are not tied to the console it attached to.
        bool reopened = false;
        if (!redirected(STD_OUTPUT_HANDLE) && freopen("CONOUT$", "w", stdout)) reopened = true;
        if (!redirected(STD_ERROR_HANDLE) && freopen("CONOUT$", "w", stderr)) reopened = true;
        if (reopened) resync(engine);
    } else if (IsDebuggerPresent()) {
        OpenDebugConsole(engine);
    }
}

}  // namespace halvo::runner
