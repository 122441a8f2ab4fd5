#pragma once
// One vault item as vault.json keeps it: sealed payload plus sync bookkeeping.
#include "models/json.h"

#include <cstdint>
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

    Json toJson() const;
    // Throws FormatError without a text "id" or with a member of the wrong type.
    static StoredItem fromJson(const Json& object);

    bool operator==(const StoredItem&) const = default;
};

}  // namespace halvo
