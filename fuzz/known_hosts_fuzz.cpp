// Arbitrary text through the known_hosts reader: no crash, and every entry is usable.
#include "core/ssh/known_hosts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = halvo::parseKnownHosts(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& e : entries)
        if (e.host.empty() || e.port < 1 || e.port > 65535 || !e.fingerprint.starts_with("SHA256:"))
            std::abort();
    return 0;
}
