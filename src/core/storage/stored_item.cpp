#include "core/storage/stored_item.h"
#include "models/json.h"

#include <algorithm>
#include <charconv>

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

namespace {
// The sink takes the text in pieces of about this size, from one buffer used again.
constexpr std::size_t kPiece = 1 << 20;
}  // namespace

StoredItemsText::StoredItemsText(std::function<void(std::string_view)> sink) : _sink(std::move(sink)) {
    _text.reserve(kPiece + 4096);
}

void StoredItemsText::_begin() {
    if (!_started) _text += "{\"items\":[";
    _started = true;
    if (!_empty) _text += ',';
    _empty = false;
}

void StoredItemsText::_flushFull() {
    if (!_sink || _text.size() < kPiece) return;
    _sink(_text);
    _text.clear();
}

void StoredItemsText::add(std::string_view id, std::string_view ciphertext, std::int64_t rev, bool deleted,
                          std::int64_t createdAt, std::int64_t updatedAt, bool pendingPush) {
    _begin();
    _text += "{\"id\":";
    _string(id);
    _text += ",\"ciphertext\":";
    _string(ciphertext);
    _text += ",\"rev\":";
    _number(rev);
    _text += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    _text += ",\"created_at\":";
    _number(createdAt);
    _text += ",\"updated_at\":";
    _number(updatedAt);
    _text += pendingPush ? ",\"pending_push\":true}" : ",\"pending_push\":false}";
    _flushFull();
}

void StoredItemsText::add(const StoredItem& item) {
    if (!item.original) {
        add(item.id, item.ciphertext, item.rev, item.deleted, item.createdAt, item.updatedAt,
            item.pendingPush);
        return;
    }
    _begin();
    _text += item.original->dump(-1, ' ', false, Json::error_handler_t::replace);
    _flushFull();
}

std::string StoredItemsText::finish() {
    if (!_started) _text += "{\"items\":[";
    _started = true;
    _text += "]}";
    std::string text = std::move(_text);
    _text.clear();
    if (!_sink) return text;
    _sink(text);
    return {};
}

// Ids and ciphertexts are plain printable ASCII but for rare entries from elsewhere: those
// take the JSON writer's own escaping (and its replacement of invalid UTF-8).
void StoredItemsText::_string(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        _text += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    _text += '"';
    _text += text;
    _text += '"';
}

void StoredItemsText::_number(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    _text.append(digits, end);
}

}  // namespace halvo
