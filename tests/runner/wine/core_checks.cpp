// The core's Windows pieces that need no Qt: argument quoting against the system's own
// splitting, the pseudo-console process, and the document write with its replace step.
#include "core/channels/pseudo_console_win.h"
#include "core/storage/replace_file_win.h"
#include "runner_utils.h"
#include "wine_check.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace halvo;

namespace {

// Goes through the runner's own helper, so log text is UTF-8 and inherits that helper's 32767-unit
// cut.
std::string utf8(const std::wstring& w) {
    return runner::ToUtf8(w.c_str());
}

// Quotes each argument and joins them after a program name, then lets CommandLineToArgvW parse the
// line. Every argument must come back unchanged, including the empty one, trailing backslashes and
// embedded quotes.
void quotingChecks() {
    const std::wstring arguments[] = {
        L"plain",
        L"",
        L"b c",
        L"a\"b",
        L"trailing\\",
        L"C:\\Program Files\\x\\",
        L"\\\\server\\share",
        L"tab\there",
        L"ends in quote\"",
        L"back\\\\\"slash",
        L"\u00e9 \u4e2d",
    };
    std::wstring line = L"prog.exe";
    for (const auto& a : arguments) line += L" " + quoteWindowsArgument(a);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
    // The count includes the program name, hence the extra one.
    check(split && count == int(std::size(arguments)) + 1, "quoted arguments split back into as many",
          std::to_string(count));
    if (!split) return;
    // The bound on i keeps indexing inside arguments even if the split returns more pieces than
    // were quoted.
    for (int i = 1; i < count && i <= int(std::size(arguments)); ++i)
        check(std::wstring(split[i]) == arguments[i - 1], "quoting keeps [" + utf8(arguments[i - 1]) + "]",
              utf8(split[i]));
    // The array from CommandLineToArgvW is a single allocation released with LocalFree.
    LocalFree(split);
}

// Shared between the test thread and the console callbacks: output, outputAtExit and code are
// guarded by lock, while done is atomic so waitFor can poll it without the lock.
struct Run {
    std::mutex lock;
    std::string output;
    // Copied inside the exit callback, so the check proves the output was complete when the exit
    // was reported.
    std::string outputAtExit;
    std::atomic<bool> done{false};
    int code = -1;
};

// Polls every 10 ms until the flag is set or the time runs out, then returns the flag itself, so a
// flag set at the last moment still counts.
bool waitFor(const std::atomic<bool>& flag, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag;
}

// Walks the environment block, a run of NUL-terminated strings ended by an empty one, so the child
// gets this process's variables; a null block yields an empty list.
std::vector<std::wstring> ourEnvironment() {
    std::vector<std::wstring> out;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) out.emplace_back(p);
    FreeEnvironmentStringsW(block);
    return out;
}

// Each case starts a process in a pseudo-console, may type into it, waits for the exit callback,
// and then checks exit code and output. A final check starts a program that does not exist.
void pseudoConsoleChecks() {
    struct Case {
        const wchar_t* command;
        const char* input;  // typed once it runs
        const char* expectOutput;
        int expectCode;
        const char* thenInput = nullptr;  // typed once the expected output shows, as a person would
    };
    const Case cases[] = {
        {L"cmd.exe /c echo halvo-console", nullptr, "halvo-console", 0},
        {L"cmd.exe /c exit 3", nullptr, nullptr, 3},
        {L"cmd.exe /q /k", "echo typed-%OS%\r", "typed-Windows_NT", 5, "exit 5\r"},
    };
    for (const auto& c : cases) {
        Run run;
        PseudoConsoleStart start;
        start.commandLine = c.command;
        start.environment = ourEnvironment();
        start.cols = 100;
        start.rows = 30;
        start.output = [&run](std::string chunk) {
            std::lock_guard lock(run.lock);
            run.output += chunk;
        };
        start.exited = [&run](int code) {
            {
                std::lock_guard lock(run.lock);
                run.outputAtExit = run.output;
                run.code = code;
            }
            run.done = true;
        };
        DWORD error = 0;
        auto console = PseudoConsole::start(std::move(start), error);
        if (!console) {
            check(false, "a pseudo-console process starts: " + utf8(c.command),
                  utf8(windowsErrorText(error)));
            continue;
        }
        if (c.input) {
            console->resize(120, 40);
            console->write(c.input, std::strlen(c.input));
        }
        if (c.thenInput) {
            // Waits up to 90 seconds for the expected output before typing the follow-up. If it
            // never appears, the follow-up is sent anyway and the output check reports the
            // failure.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            for (bool shown = false; !shown && std::chrono::steady_clock::now() < end;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::lock_guard lock(run.lock);
                shown = run.output.find(c.expectOutput) != std::string::npos;
            }
            console->write(c.thenInput, std::strlen(c.thenInput));
        }
        // Only a hang crosses this: wine on a loaded machine can take many seconds to end a console.
        const bool ended = waitFor(run.done, 90);
        if (!ended) {
            // Ends the hung process and waits briefly for its exit callback before reporting the
            // output gathered so far.
            console->terminate();
            waitFor(run.done, 10);
            std::lock_guard lock(run.lock);
            check(false, "the pseudo-console process ends: " + utf8(c.command), run.output);
            continue;
        }
        check(true, "the pseudo-console process ends: " + utf8(c.command));
        // The lock stays held for the remaining checks of this case.
        std::lock_guard lock(run.lock);
        check(run.code == c.expectCode, "its exit code comes back: " + utf8(c.command),
              std::to_string(run.code));
        if (c.expectOutput)
            check(run.outputAtExit.find(c.expectOutput) != std::string::npos,
                  "its output is all there when the exit is reported", run.outputAtExit);
        check(!console->isRunning(), "it no longer runs");
    }
    DWORD error = 0;
    PseudoConsoleStart missing;
    missing.commandLine = L"C:\\nowhere\\absent.exe";
    // The missing program must fail inside start and give a file-not-found or path-not-found code.
    const bool started = PseudoConsole::start(std::move(missing), error) != nullptr;
    check(!started && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND),
          "a missing program fails with the system's reason", std::to_string(error));
}

std::string readAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Works in a folder named after the process id, under the temp directory, and removes it at the
// end.
void replaceChecks() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"halvo-replace-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    // The non-ASCII name checks that the path reaches the system as wide text.
    const std::wstring doc = folder + L"\\settings \u00e9.json";

    check(!writeAndReplace(doc, "{\"a\":1}"), "a new document is written");
    check(readAll(doc) == "{\"a\":1}", "with its text");
    // 3 << 20 is 3 MiB of text, replacing the short first document.
    const std::string big(3 << 20, 'x');
    check(!writeAndReplace(doc, big), "an existing document is replaced");
    check(readAll(doc) == big, "by the new text in whole");
    // writeAndReplace returns no value on success and an error text on failure; this check expects
    // the temporary file beside the document, with .tmp appended.
    check(!exists(doc + L".tmp"), "no temporary file is left");

    // A folder where the document should be: the replace step fails and changes nothing.
    const std::wstring blocked = folder + L"\\blocked.json";
    CreateDirectoryW(blocked.c_str(), nullptr);
    const auto error = writeAndReplace(blocked, "new");
    check(error.has_value() && !error->empty(), "a failed replace gives the system's reason");
    check(!exists(blocked + L".tmp"), "and leaves no temporary file");
    check(GetFileAttributesW(blocked.c_str()) & FILE_ATTRIBUTE_DIRECTORY, "and leaves the target as it was");
    // The parent folder does not exist, so the write fails.
    check(writeAndReplace(folder + L"\\missing\\doc.json", "x").has_value(), "a missing folder fails");

    // Cleanup ignores failures; folder is removed only once it is empty.
    RemoveDirectoryW(blocked.c_str());
    DeleteFileW(doc.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Runs the quoting and replace checks; the pseudo-console cases run only through consoleChecks.
void coreChecks() {
    quotingChecks();
    replaceChecks();
}

void consoleChecks() {
    pseudoConsoleChecks();
}
