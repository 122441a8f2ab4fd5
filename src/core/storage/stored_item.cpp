#include "core/storage/stored_item.h"
#include "models/json.h"

namespace halvo {

Json StoredItem::toJson() const {
    if (original) return *original;
    return Json{{"id", id},
                {"ciphertext", ciphertext},
                {"rev", rev},
                {"deleted", deleted},
                {"created_at", createdAt},
                {"updated_at", updatedAt},
                {"pending_push", pendingPush}};
}

StoredItem StoredItem::fromJson(const Json& object) {
    StoredItem s;
    auto id = jsonread::optionalText(object, "id");
    if (!id) throw FormatError("member \"id\" is missing");
    s.id = *id;
    s.ciphertext = jsonread::text(object, "ciphertext");
    s.rev = jsonread::integer(object, "rev", 0);
    s.deleted = jsonread::boolean(object, "deleted", false);
    s.createdAt = jsonread::integer(object, "created_at", 0);
    s.updatedAt = jsonread::integer(object, "updated_at", 0);
    s.pendingPush = jsonread::boolean(object, "pending_push", false);
    return s;
}

StoredItem StoredItem::kept(const Json& object) {
    StoredItem s;
    auto read = [&](auto reader) {
        try {
            reader();
        } catch (const FormatError&) {
        }
    };
    read([&] { s.id = jsonread::optionalText(object, "id").value_or(std::string()); });
    read([&] { s.ciphertext = jsonread::text(object, "ciphertext"); });
    read([&] { s.rev = jsonread::integer(object, "rev", 0); });
    read([&] { s.createdAt = jsonread::integer(object, "created_at", 0); });
    read([&] { s.updatedAt = jsonread::integer(object, "updated_at", 0); });
    s.original = object;
    return s;
}

}  // namespace halvo
