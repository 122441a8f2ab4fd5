#pragma once
// SSH wire encoding (RFC 4251): big-endian integers and length-prefixed strings. No Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

// Reads from a byte view; every read gives none once the data runs out.
class WireReader {
  public:
    explicit WireReader(std::string_view data) : _data(data) {}

    std::optional<std::uint32_t> u32() {
        if (_data.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(_data[i]);
        _data.remove_prefix(4);
        return v;
    }
    std::optional<std::uint64_t> u64() {
        const auto hi = u32();
        if (!hi) return std::nullopt;
        const auto lo = u32();
        if (!lo) return std::nullopt;
        return static_cast<std::uint64_t>(*hi) << 32 | *lo;
    }
    std::optional<std::uint8_t> byte() {
        if (_data.empty()) return std::nullopt;
        const auto v = static_cast<std::uint8_t>(_data[0]);
        _data.remove_prefix(1);
        return v;
    }
    std::optional<std::string_view> string() {
        const auto n = u32();
        if (!n || *n > _data.size()) return std::nullopt;
        const std::string_view s = _data.substr(0, *n);
        _data.remove_prefix(*n);
        return s;
    }
    bool atEnd() const { return _data.empty(); }
    // What has not been read yet.
    std::string_view rest() const { return _data; }

  private:
    std::string_view _data;
};

inline void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
inline void putString(std::string& out, std::string_view s) {
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

}  // namespace halvo
