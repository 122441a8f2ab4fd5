/*
 * Turns a Win32 error code into the system's sentence, or "error N" when the system has none.
 * Trailing line breaks and spaces are trimmed off.
 */
#ifdef _WIN32
#include "core/errors/windows_error_text.h"

namespace halvo {

std::wstring windowsErrorText(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = text ? std::wstring(text) : L"error " + std::to_wstring(error);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
    return out;
}

}  // namespace halvo
#endif
