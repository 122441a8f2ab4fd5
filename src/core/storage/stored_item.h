#pragma once
// One vault item as vault.json keeps it: sealed payload plus sync bookkeeping.
#include "models/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// vault.json's text written entry by entry, in one pass over the entries: the same text as
// the whole document built from each entry's toJson() and dumped, without building it.
class StoredItemsText {
  public:
    // The text is kept whole, for finish() to give.
    StoredItemsText() = default;
    // The text goes to `sink` a piece at a time as it is written (finish() then gives nothing).
    explicit StoredItemsText(std::function<void(std::string_view)> sink);
    void add(std::string_view id, std::string_view ciphertext, std::int64_t rev, bool deleted,
             std::int64_t createdAt, std::int64_t updatedAt, bool pendingPush);
    void add(const StoredItem& item);
    // Ends the document: the text not yet given to the sink, or the whole text without one.
    std::string finish();

  private:
    void _begin();
    void _string(std::string_view text);
    void _number(std::int64_t value);
    void _flushFull();
    std::function<void(std::string_view)> _sink;
    std::string _text;
    bool _started = false;
    bool _empty = true;
};

}  // namespace halvo
