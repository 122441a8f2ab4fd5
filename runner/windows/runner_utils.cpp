/*
 * The runner's window-free helpers: UTF-16 to UTF-8 conversion bounded by kMaxConvertedUnits, the
 * split of the command line into UTF-8 arguments, DPI scaling of the first frame and the choice of
 * title-bar theme. The char16_t ToUtf8 decodes surrogate pairs itself and encodes them with
 * append; the wchar_t form leaves both steps to WideCharToMultiByte.
 */
#include "runner_utils.h"

#include "win32_api.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace halvo::runner {

namespace {

bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Counts units up to the terminator or kMaxConvertedUnits, whichever comes first. If a high
// surrogate at 32766 is followed by a low one at 32767, the length drops to 32766, so the pair is
// left out whole.
template <typename Unit>
std::size_t boundedLength(const Unit* text) {
    std::size_t n = 0;
    while (n < kMaxConvertedUnits && text[n] != 0) ++n;
    // A cut through a surrogate pair would make a valid text unreadable: cut before it.
    if (n == kMaxConvertedUnits && text[n] != 0 && isHigh(char16_t(text[n - 1])) && isLow(char16_t(text[n])))
        --n;
    return n;
}

// Encodes one code point in one to four bytes. For example, U+00E9 is below 0x800, so it gives
// 0xC0|0x03 = 0xC3 and then 0x80|0x29 = 0xA9.
void append(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string ToUtf8(const char16_t* text) {
    if (!text) return {};
    const std::size_t length = boundedLength(text);
    std::string out;
    // One unit yields at most three bytes and a pair of two yields four, so this reserve is always
    // enough.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t u = text[i];
        // A low surrogate reached here has no high one before it, so the whole text is rejected
        // rather than partly converted.
        if (isLow(u)) return {};
        if (isHigh(u)) {
            if (i + 1 >= length || !isLow(text[i + 1])) return {};
            // For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append(out,
                   0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00));
            ++i;
            continue;
        }
        append(out, u);
    }
    return out;
}

#ifdef _WIN32
std::string ToUtf8(const wchar_t* text) {
    if (!text) return {};
    const int length = int(boundedLength(text));
    // The empty text returns before the size query.
    if (length == 0) return {};
    // The first call only measures and the second writes. A failure or a size mismatch, including
    // an invalid surrogate under WC_ERR_INVALID_CHARS, gives the empty text.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(std::size_t(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), bytes, nullptr,
                            nullptr) != bytes)
        return {};
    return out;
}
#endif

std::vector<std::string> CommandLineArguments(Win32Api& api) {
    const auto split = api.commandLine();
    // A failed split and an empty list both give no arguments; index 0, the program name, is
    // skipped below.
    if (!split || split->empty()) return {};
    std::vector<std::string> out;
    out.reserve(split->size() - 1);
    for (std::size_t i = 1; i < split->size(); ++i) {
#ifdef _WIN32
        // On Windows wchar_t has 16 bits, so the u16string's units are read as wchar_t and go
        // through WideCharToMultiByte.
        out.push_back(ToUtf8(reinterpret_cast<const wchar_t*>((*split)[i].c_str())));
#else
        out.push_back(ToUtf8((*split)[i].c_str()));
#endif
    }
    return out;
}

Rect scaledFrame(Point origin, Size size, unsigned dpi) {
    // At 144 DPI the scale is 1.5, so origin {10,10} and size {1280,720} give {15, 15, 1935,
    // 1095}; each product is truncated toward zero.
    const double scale = dpi / 96.0;
    const int x = static_cast<int>(origin.x * scale);
    const int y = static_cast<int>(origin.y * scale);
    return {x, y, x + static_cast<int>(size.width * scale), y + static_cast<int>(size.height * scale)};
}

std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme) {
    if (!appsUseLightTheme) return std::nullopt;
    // A stored 0 means apps use the dark theme, which gives a dark title bar; any other value
    // gives a light one.
    return *appsUseLightTheme == 0;
}

void ApplyTitleBarTheme(Win32Api& api, WindowHandle window) {
    if (const auto dark = darkTitleBarFor(api.appsUseLightTheme())) api.setDarkTitleBar(window, *dark);
}

}  // namespace halvo::runner
