// Arbitrary bytes through the JSON parser into the payload reader and back out.
#include "models/json.h"
#include "models/vault_payload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvo::Json json = halvo::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    try {
        auto payload = halvo::VaultPayload::fromJson(json);
        // What we write we must be able to read again, to the same form.
        halvo::Json out = payload->toJson();
        auto again = halvo::VaultPayload::fromJson(out);
        if (again->toJson() != out) std::abort();
        (void)payload->name();
        if (auto* host = dynamic_cast<const halvo::HostPayload*>(payload.get())) {
            (void)host->address();
            (void)host->target();
            (void)host->hasSecret();
        }
    } catch (const halvo::FormatError&) {
    }
    return 0;
}
