#pragma once
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace halvo {

// The system's sentence for a Win32 error or HRESULT, without its line break.
std::wstring windowsErrorText(DWORD error);

}  // namespace halvo
#endif
