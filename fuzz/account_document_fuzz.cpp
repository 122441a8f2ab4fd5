// The account.json reader takes any bytes without throwing.
#include "core/storage/local_documents.h"
#include "models/json.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document =
        halvo::localdoc::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto account = halvo::localdoc::readAccount(document)) {
        (void)account->first.toJson().dump();
        (void)account->first.kdf.toString();
    }
    return 0;
}
