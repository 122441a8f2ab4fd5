#include "core/storage/local_documents.h"
#include "models/json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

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

namespace {

// A cursor over the bytes that takes only the exact text expected next.
class WrittenReader {
  public:
    explicit WrittenReader(std::string_view bytes) : _rest(bytes) {}
    bool literal(std::string_view text) {
        if (_rest.substr(0, text.size()) != text) return false;
        _rest.remove_prefix(text.size());
        return true;
    }
    bool text(std::string& out) {
        if (!literal("\"")) return false;
        std::size_t end = 0;
        for (; end < _rest.size() && _rest[end] != '"'; ++end) {
            const auto c = static_cast<unsigned char>(_rest[end]);
            if (c < 0x20 || c >= 0x7f || c == '\\') return false;
        }
        if (end == _rest.size()) return false;
        out.assign(_rest.data(), end);
        _rest.remove_prefix(end + 1);
        return true;
    }
    // A JSON integer without fraction or exponent that fits.
    bool integer(std::int64_t& out) {
        std::size_t at = !_rest.empty() && _rest[0] == '-' ? 1 : 0;
        std::size_t end = at;
        while (end < _rest.size() && _rest[end] >= '0' && _rest[end] <= '9') ++end;
        if (end == at || (_rest[at] == '0' && end > at + 1)) return false;
        if (end < _rest.size() && (_rest[end] == '.' || _rest[end] == 'e' || _rest[end] == 'E')) return false;
        const auto [ptr, error] = std::from_chars(_rest.data(), _rest.data() + end, out);
        if (error != std::errc() || ptr != _rest.data() + end) return false;
        _rest.remove_prefix(end);
        return true;
    }
    bool boolean(bool& out) {
        if (literal("true")) return out = true;
        if (literal("false")) return !(out = false);
        return false;
    }
    bool done() const { return _rest.empty(); }

  private:
    std::string_view _rest;
};

// The entries of one run, `entry(,entry)*`, appended to `items`; false unless the run is
// exactly that.
bool readRun(std::string_view run, std::vector<StoredItem>& items) {
    WrittenReader in(run);
    do {
        StoredItem s;
        if (!(in.literal("{\"id\":") && in.text(s.id) && in.literal(",\"ciphertext\":") &&
              in.text(s.ciphertext) && in.literal(",\"rev\":") && in.integer(s.rev) &&
              in.literal(",\"deleted\":") && in.boolean(s.deleted) && in.literal(",\"created_at\":") &&
              in.integer(s.createdAt) && in.literal(",\"updated_at\":") && in.integer(s.updatedAt) &&
              in.literal(",\"pending_push\":") && in.boolean(s.pendingPush) && in.literal("}")))
            return false;
        items.push_back(std::move(s));
    } while (in.literal(","));
    return in.done();
}

}  // namespace

std::optional<std::vector<StoredItem>> readWrittenItems(std::string_view bytes, const EachIndex& each,
                                                        std::size_t runBytes) {
    constexpr std::string_view head = "{\"items\":[";
    constexpr std::string_view tail = "]}";
    if (bytes.size() < head.size() + tail.size() || bytes.substr(0, head.size()) != head ||
        bytes.substr(bytes.size() - tail.size()) != tail)
        return std::nullopt;
    const std::string_view body = bytes.substr(head.size(), bytes.size() - head.size() - tail.size());
    if (body.empty()) return std::vector<StoredItem>();

    // The entries in runs cut where one entry ends and the next begins, so that the runs
    // joined by commas are the whole list. Text and numbers never hold the cut's pattern in
    // the written form, so a cut elsewhere means another form, which a run then refuses.
    constexpr std::string_view cut = "},{\"id\":";
    std::vector<std::string_view> runs;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t at = body.find(cut, start + std::max<std::size_t>(runBytes, 1));
        if (at == std::string_view::npos) {
            runs.push_back(body.substr(start));
            break;
        }
        runs.push_back(body.substr(start, at + 1 - start));
        start = at + 2;
    }
    std::vector<std::vector<StoredItem>> read(runs.size());
    std::vector<char> readWell(runs.size(), 0);
    const auto readOne = [&](std::size_t i) {
        // About what an entry takes, so the list grows once or twice at most.
        read[i].reserve(runs[i].size() / 400 + 1);
        readWell[i] = readRun(runs[i], read[i]);
    };
    if (each && runs.size() > 1) {
        each(runs.size(), readOne);
    } else {
        for (std::size_t i = 0; i < runs.size(); ++i) readOne(i);
    }
    if (std::find(readWell.begin(), readWell.end(), 0) != readWell.end()) return std::nullopt;
    if (read.size() == 1) return std::move(read.front());
    std::size_t count = 0;
    for (const auto& r : read) count += r.size();
    std::vector<StoredItem> items;
    items.reserve(count);
    for (auto& r : read) std::move(r.begin(), r.end(), std::back_inserter(items));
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
