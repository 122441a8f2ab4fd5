#pragma once
// The Win32 side of a process on a pseudo-console, free of Qt so that it is built and run
// on its own: two pipes, CreatePseudoConsole, a reader thread for the output and a wait
// for the exit. The callbacks run on those threads.
#ifdef _WIN32
#include "core/errors/windows_error_text.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

struct PseudoConsoleStart {
    std::wstring commandLine;               // quoted, program first
    std::vector<std::wstring> environment;  // the whole environment, "NAME=value" each
    std::wstring folder;                    // empty: ours
    int cols = 80;
    int rows = 24;
    std::function<void(std::string)> output;
    std::function<void(int)> exited;  // after the last output
};

class PseudoConsole {
  public:
    // Nothing, with the system's error in `error`, when the process cannot be started.
    static std::unique_ptr<PseudoConsole> start(PseudoConsoleStart options, DWORD& error);
    ~PseudoConsole();
    PseudoConsole(const PseudoConsole&) = delete;
    PseudoConsole& operator=(const PseudoConsole&) = delete;

    void write(const char* bytes, std::size_t size);
    void resize(int cols, int rows);
    void terminate();
    bool isRunning() const;

  private:
    PseudoConsole();
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// One argument as the C runtime and CommandLineToArgvW split a command line: quoted only
// when needed, backslashes doubled before a quote.
std::wstring quoteWindowsArgument(const std::wstring& argument);

}  // namespace halvo
#endif
