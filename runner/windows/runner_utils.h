#pragma once
// The runner's small rules that need no window: text conversion, the argument list, the
// scaling of the first frame and the title-bar colour.
#include "window_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::runner {

class Win32Api;

// The most UTF-16 units converted; the rest of a longer text is cut off.
inline constexpr std::size_t kMaxConvertedUnits = 32767;

// Strict UTF-16 to UTF-8: an absent or empty text, or one with an unpaired surrogate,
// gives the empty text.
std::string ToUtf8(const char16_t* text);
#ifdef _WIN32
// The same through WideCharToMultiByte (CP_UTF8, WC_ERR_INVALID_CHARS).
std::string ToUtf8(const wchar_t* text);
#endif

// The arguments after the program name, each as UTF-8; empty when the split fails.
std::vector<std::string> CommandLineArguments(Win32Api& api);

// The window's frame in physical pixels for a position and size given at 96 DPI.
Rect scaledFrame(Point origin, Size size, unsigned dpi);

// Whether the title bar is to be dark, from the AppsUseLightTheme value; nothing when the
// value could not be read (the system's own drawing stays).
std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);

// Reads the setting and applies it to the window.
void ApplyTitleBarTheme(Win32Api& api, WindowHandle window);

}  // namespace halvo::runner
