#pragma once
// The handful of Win32 types and message numbers the window logic uses, spelt portably so
// that the logic also builds and is tested on Linux. On Windows they are checked against
// the system headers (win32_api_windows.cpp).
#include <cstdint>

namespace halvo::runner {

using WindowHandle = void*;
using MonitorHandle = void*;
using Message = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

namespace msg {
inline constexpr Message destroy = 0x0002;
inline constexpr Message size = 0x0005;
inline constexpr Message activate = 0x0006;
inline constexpr Message close = 0x0010;
inline constexpr Message fontChange = 0x001D;
inline constexpr Message ncCreate = 0x0081;
inline constexpr Message ncDestroy = 0x0082;
inline constexpr Message dpiChanged = 0x02E0;
inline constexpr Message dwmColorizationColorChanged = 0x0320;
}  // namespace msg

}  // namespace halvo::runner
