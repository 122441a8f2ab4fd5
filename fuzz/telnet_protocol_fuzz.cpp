// Feeds hostile server bytes to the telnet negotiation, split at a point the input
// chooses, and checks that the parser keeps its own invariants.
#include "core/telnet/telnet_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t split = data[0] % (size);
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    halvo::TelnetProtocol protocol(80, 24);
    protocol.greeting();
    auto first = protocol.receive(all.substr(0, std::min(split, all.size())));
    auto second = protocol.receive(all.substr(std::min(split, all.size())));
    // Data can only shrink: commands are removed, IAC IAC becomes one byte.
    if (first.data.size() + second.data.size() > all.size()) std::abort();
    protocol.resize(int(size) * 7, int(size) * 3);
    return 0;
}
