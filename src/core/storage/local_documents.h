#pragma once
// How the data folder's documents are read: never an error, anything unreadable reads as
// missing. Free of Qt so that the readers can be fuzzed on their own.
#include "core/storage/account_info.h"
#include "core/storage/stored_item.h"
#include "models/json_fwd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::localdoc {

// The JSON object in a document's bytes; nothing for blank text, malformed JSON,
// invalid UTF-8 or any value that is not an object.
std::optional<Json> parseDocument(std::string_view bytes);

// vault.json's entries in order, skipping entries that are not objects or that belong to a
// team ("team_id" not null). Entries that cannot be read come back with `original` set.
std::vector<StoredItem> readItems(const std::optional<Json>& document);

// vault.json's entries when its bytes are exactly what StoredItemsText writes, entries of
// plain printable text only; nothing for any other form, which readItems then reads. Where it
// gives entries, they are the ones parseDocument and readItems give, at a fraction of the cost.
// The entries are read in runs of about `runBytes` each, which `each` may read at once on
// several threads: it runs work(i) for every i below count, and returns when all have run.
using EachIndex = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;
std::optional<std::vector<StoredItem>> readWrittenItems(std::string_view bytes, const EachIndex& each = {},
                                                        std::size_t runBytes = std::size_t(1) << 18);

// account.json's account and synced revision (0 when missing); nothing without a readable account.
std::optional<std::pair<AccountInfo, std::int64_t>> readAccount(const std::optional<Json>& document);

}  // namespace halvo::localdoc
