#pragma once
// One vault item as vault.json keeps it: sealed payload plus sync bookkeeping.
#include "models/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvo {

struct StoredItem {
    std::string id;
    std::string ciphertext;  // sealed payload; empty for a deleted item
    std::int64_t rev = 0;
    bool deleted = false;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    bool pendingPush = false;
    // An entry this version cannot read (a member of an unexpected type): kept and written
    // back exactly as it was, like an item that does not open. The fields above hold what
    // could be read of it.
    std::optional<Json> original;

    Json toJson() const;
    // Throws FormatError without a text "id" or with a member of the wrong type.
    static StoredItem fromJson(const Json& object);
    // The entry as it is, with whatever members can be read.
    static StoredItem kept(const Json& object);

    bool operator==(const StoredItem&) const = default;
};

}  // namespace halvo
