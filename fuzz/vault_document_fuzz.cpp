// The vault.json reader takes any bytes without throwing.
#include "core/storage/local_documents.h"
#include "models/json.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document =
        halvo::localdoc::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& item : halvo::localdoc::readItems(document)) (void)item.toJson().dump();
    return 0;
}
