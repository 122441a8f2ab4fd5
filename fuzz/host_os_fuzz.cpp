// Whatever a remote host prints for its system description must parse without harm.
#include "models/host_os.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    halvo::HostOs os = halvo::HostOs::parse(text);
    (void)halvo::HostOs::markFor(os.id);
    (void)halvo::HostOs::isRecognized(os.id);
    return 0;
}
