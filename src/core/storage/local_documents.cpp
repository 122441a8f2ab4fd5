#include "core/storage/local_documents.h"
#include "models/json.h"

namespace halvo::localdoc {

std::optional<Json> parseDocument(std::string_view bytes) {
    // The parser rejects blank text and invalid UTF-8 inside strings; bytes outside
    // strings that are not JSON fail anyway.
    Json value = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::vector<StoredItem> readItems(const std::optional<Json>& document) {
    std::vector<StoredItem> items;
    if (!document) return items;
    auto list = document->find("items");
    if (list == document->end() || !list->is_array()) return items;
    items.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        auto team = entry.find("team_id");
        if (team != entry.end() && !team->is_null()) continue;
        try {
            items.push_back(StoredItem::fromJson(entry));
        } catch (const FormatError&) {
            // Kept as it is: dropping it on the next save would lose it for good.
            items.push_back(StoredItem::kept(entry));
        }
    }
    return items;
}

std::optional<std::pair<AccountInfo, std::int64_t>> readAccount(const std::optional<Json>& document) {
    if (!document) return std::nullopt;
    auto account = document->find("account");
    if (account == document->end() || !account->is_object()) return std::nullopt;
    try {
        return std::pair{AccountInfo::fromJson(*account), jsonread::integer(*document, "revision", 0)};
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

}  // namespace halvo::localdoc
