#pragma once
// The operating system detected on a host, parsed from what the detection commands print,
// and the brand mark lists show for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

struct HostOs {
    std::string id;    // lower case, e.g. "ubuntu"; empty when nothing was recognised
    std::string name;  // what to show

    bool empty() const { return id.empty() && name.empty(); }
    bool operator==(const HostOs&) const = default;

    // Reads an os-release file, a Windows "ver" line or a uname line.
    static HostOs parse(std::string_view text);
    // Whether the id (any letter case) has a mark of its own.
    static bool isRecognized(std::string_view id);
    // The brand mark's code point in the bundled brands font; nothing for an empty id,
    // the generic Linux mark for an unknown one.
    static std::optional<char32_t> markFor(std::string_view id);
};

}  // namespace halvo
