// The vault.json reader takes any bytes without throwing, and its direct path for the form
// this program writes reads what the general one reads, however its entries are cut into runs.
#include "core/storage/local_documents.h"
#include "models/json.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document =
        halvo::localdoc::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto items = halvo::localdoc::readItems(document);
    for (const auto& item : items) (void)item.toJson().dump();
    const auto written =
        halvo::localdoc::readWrittenItems(std::string_view(reinterpret_cast<const char*>(data), size));
    if (written && *written != items) __builtin_trap();
    // Read in the smallest runs, the entries are the same.
    const auto inRuns =
        halvo::localdoc::readWrittenItems(std::string_view(reinterpret_cast<const char*>(data), size), {}, 1);
    if (inRuns != written) __builtin_trap();
    return 0;
}
