#ifdef _WIN32
#include "core/storage/replace_file_win.h"

#include "core/errors/windows_error_text.h"

#include <algorithm>

#include <windows.h>

namespace halvo {

std::optional<std::wstring> writeAndReplace(const std::wstring& path, std::string_view text) {
    const std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return windowsErrorText(GetLastError());
    const auto fail = [&](DWORD error) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(temporary.c_str());
        return std::optional<std::wstring>(windowsErrorText(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(text.size() - done, 1u << 24));
        if (!WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0)
            return fail(GetLastError());
        done += written;
    }
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    const BOOL closed = CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!closed) return fail(GetLastError());
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError());
    return std::nullopt;
}

}  // namespace halvo
#endif
