/*
 * start checks the program and the folder, builds a pseudo-console over two anonymous pipes, and
 * launches the process attached to it with a quoted command line and a wide-character environment
 * block. Two threads then run until teardown: one posts each output chunk, and the other waits for
 * the exit, clears running and posts exited. Impl's destructor ends both threads, closing the
 * console to stop the reader, and joins them before it closes the handles.
 */
#ifdef _WIN32
// The pseudo-console side of PtyProcess: CreatePseudoConsole with two pipes, a reader
// thread for the output and a wait on the process for its exit. Both report back on
// the event loop through queued calls.
#include "core/terminal/pty_process.h"

#include "core/terminal/executable_search.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <windows.h>

namespace halvo {

namespace {

// Turns a Windows error code into the system's text with the trailing line break trimmed, or into
// "error N" when there is no text. The system allocates the buffer, and LocalFree releases it.
QString systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString out =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    if (text) LocalFree(text);
    return out;
}

// One argument as the C runtime splits a command line: quotes only when needed, and
// backslashes doubled before a quote.
QString quoteArgument(const QString& arg) {
    // An argument with no whitespace and no quote passes through unchanged. An empty argument must
    // be quoted as "" so that it still counts as an argument.
    if (!arg.isEmpty() && !arg.contains(QRegularExpression(QStringLiteral("[\\s\"]")))) return arg;
    QString out = QStringLiteral("\"");
    // Backslashes are counted and written only once the next character is known. Before a quote
    // they are doubled and one more escapes the quote, so a\"b becomes "a\\\"b"; anywhere else
    // they are kept as they are. Trailing backslashes are doubled because the closing quote
    // follows them.
    int slashes = 0;
    for (QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(slashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(slashes, QLatin1Char('\\'));
        slashes = 0;
        out += c;
    }
    out += QString(slashes * 2, QLatin1Char('\\'));
    return out + QLatin1Char('"');
}

// Console widths and heights below 1 become 1.
COORD sizeOf(int cols, int rows) {
    return COORD{SHORT(std::max(1, cols)), SHORT(std::max(1, rows))};
}

}  // namespace

struct PtyProcess::Impl {
    HPCON console = nullptr;
    HANDLE input = INVALID_HANDLE_VALUE;   // we write, the console reads
    HANDLE output = INVALID_HANDLE_VALUE;  // the console writes, we read
    HANDLE process = nullptr;
    std::atomic<bool> running{false};
    std::thread reader;
    std::thread waiter;

    // The order matters. Stopping the process lets the waiter return, and closing the
    // pseudo-console makes the reader's ReadFile fail. Only after both threads are joined are the
    // handles they use closed.
    ~Impl() {
        if (running) TerminateProcess(process, 1);
        if (console) ClosePseudoConsole(console);  // ends the reader's pipe
        if (waiter.joinable()) waiter.join();
        if (reader.joinable()) reader.join();
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        if (process) CloseHandle(process);
    }
};

PtyProcess::PtyProcess() : _impl(std::make_unique<Impl>()) {}
// Disconnecting first means that anything emitted during teardown reaches no receiver; the threads
// are joined in Impl's destructor.
PtyProcess::~PtyProcess() {
    disconnect();
    _impl.reset();
}

std::unique_ptr<PtyProcess> PtyProcess::start(const PtyStartOptions& options) {
    const QString name = options.executable;
    const auto fail = [&](DWORD error) {
        return PtyFailure(QStringLiteral("Could not start %1.").arg(name), systemMessage(error));
    };
    QString program = name;
    // A name with either separator is used as a path; any other name is searched for.
    if (!name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))) {
        const auto found = findExecutable(name);
        if (!found) throw fail(ERROR_FILE_NOT_FOUND);
        program = *found;
    }
    // The folder is checked up front so that a missing folder gets its own message instead of
    // CreateProcessW's error.
    if (!options.workingDirectory.isEmpty() && !QFileInfo(options.workingDirectory).isDir())
        throw PtyFailure(QStringLiteral("Could not open the folder %1.").arg(options.workingDirectory),
                         systemMessage(ERROR_DIRECTORY));

    std::unique_ptr<PtyProcess> self(new PtyProcess());
    Impl& d = *self->_impl;
    HANDLE consoleIn = INVALID_HANDLE_VALUE, consoleOut = INVALID_HANDLE_VALUE;
    // consoleIn and consoleOut are the console's ends of the pipes. They are closed right after
    // CreatePseudoConsole, whatever its result, leaving d.input and d.output as this side's ends.
    if (!CreatePipe(&consoleIn, &d.input, nullptr, 0) || !CreatePipe(&d.output, &consoleOut, nullptr, 0))
        throw fail(GetLastError());
    const HRESULT made =
        CreatePseudoConsole(sizeOf(options.cols, options.rows), consoleIn, consoleOut, 0, &d.console);
    CloseHandle(consoleIn);
    CloseHandle(consoleOut);
    if (FAILED(made)) throw fail(DWORD(made));

    SIZE_T attrSize = 0;
    // This first call only reports the size the attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrStore(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, d.console,
                                   sizeof(d.console), nullptr, nullptr))
        throw fail(GetLastError());

    QStringList parts{quoteArgument(program)};
    for (const QString& a : options.arguments) parts.append(quoteArgument(a));
    // The resolved path leads the command line and is quoted like every argument.
    std::wstring commandLine = parts.join(QLatin1Char(' ')).toStdWString();
    std::wstring environment;
    // The environment block is a run of NAME=value strings, each ending in NUL, with one more NUL
    // closing the block; CREATE_UNICODE_ENVIRONMENT marks it as wide characters.
    for (const QString& entry : options.environment) environment += entry.toStdWString() + L'\0';
    environment += L'\0';
    const std::wstring folder = options.workingDirectory.toStdWString();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attrs;
    PROCESS_INFORMATION info{};
    const BOOL created =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
    // The error is read before DeleteProcThreadAttributeList can change it.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!created) throw fail(error);
    CloseHandle(info.hThread);
    d.process = info.hProcess;
    d.running = true;

    PtyProcess* q = self.get();
    // Each chunk is posted to the event loop as its own output call, so output is emitted on q's
    // thread in the order it was read. The loop ends when ReadFile fails or returns 0 bytes, as it
    // does once the pseudo-console is closed.
    d.reader = std::thread([&d, q] {
        std::vector<char> buffer(64 * 1024);
        DWORD got = 0;
        while (ReadFile(d.output, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) {
            QByteArray chunk(buffer.data(), qsizetype(got));
            QMetaObject::invokeMethod(
                q, [q, chunk] { Q_EMIT q->output(chunk); }, Qt::QueuedConnection);
        }
    });
    // running is cleared before exited is posted, so write and terminate stop acting once the
    // process has ended.
    d.waiter = std::thread([&d, q] {
        WaitForSingleObject(d.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(d.process, &code);
        d.running = false;
        QMetaObject::invokeMethod(
            q, [q, code] { Q_EMIT q->exited(int(code)); }, Qt::QueuedConnection);
    });
    return self;
}

void PtyProcess::write(const QByteArray& bytes) {
    // Empty writes, and writes after the process has ended, are dropped.
    if (!_impl->running || bytes.isEmpty()) return;
    DWORD written = 0;
    // The console drains its input pipe promptly; a short blocking write is fine here.
    WriteFile(_impl->input, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

void PtyProcess::resize(int cols, int rows) {
    if (_impl->console) ResizePseudoConsole(_impl->console, sizeOf(cols, rows));
}

void PtyProcess::terminate() {
    if (_impl->running) TerminateProcess(_impl->process, 1);
}

bool PtyProcess::isRunning() const {
    return _impl->running;
}

}  // namespace halvo
#endif
