// The account server's replies as the client reads them: a status, a content type (from a
// list of real ones, or from the input) and a body, through the body decoding, every answer
// reader and the sync page. A reply may only ever fail as ApiException (what the client shows)
// or, inside a reader, as the two errors the client turns into one; anything else escapes and
// is a fault. A declared UTF-8 body that is valid UTF-8 must parse the same in place as decoded.
#include "core/api/api_client.cpp"
#include "models/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The parsers are private to the client; an explicit instantiation may name them.
struct DecodeTag {};
struct PageTag {};
template <typename Tag, auto Member>
struct Expose {
    friend auto memberOf(Tag) { return Member; }
};
auto memberOf(DecodeTag);
auto memberOf(PageTag);
template struct Expose<DecodeTag, &halvo::ApiClient::_decode>;
template struct Expose<PageTag, &halvo::ApiClient::_parsePage>;

template <typename R>
R replyOf(halvo::Json (*)(const R&)) {
    return R{};
}

constexpr const char* kContentTypes[] = {
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=\"UTF-8\"",
    "application/json;charset=iso-8859-1",
    "application/json; charset=utf-16",
    "application/json; charset=utf-16le",
    "application/json; charset=windows-1252",
    "application/json; charset=shift_jis",
    "application/json; charset=unknown-charset",
    "text/plain",
    "text/html; charset=utf-8",
    "",
};
constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503};

bool validUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

template <typename F>
void reading(F&& read) {
    try {
        read();
    } catch (const halvo::FormatError&) {
    } catch (const halvo::Json::exception&) {
    }
}

void readEveryAnswer(const halvo::Json& answer) {
    using namespace halvo;
    const Json empty = Json::object();
    const Json& object = answer.is_object() ? answer : empty;
    reading([&] { AuthTokens::fromResponse(answer, 1'700'000'000'000); });
    reading([&] { AuthTokens::fromJson(answer); });
    reading([&] { AccountInfo::fromJson(object.value("account", Json::object())); });
    reading([&] { KdfParams::fromJson(object.value("kdf", Json::object())); });
    reading([&] { requiredText(answer, "kdf_salt"); });
    reading([&] { jsonread::integer32(answer, "expires_in", 600); });
    reading([&] { text(answer, "verification_token"); });
    reading([&] { ServerCapabilities::fromJson(answer); });
    reading([&] {
        const Json* results = jsonread::member(answer, "results");
        if (!results) return;
        if (!results->is_array()) throw FormatError("results is not a list");
        for (const Json& result : *results) {
            requiredText(result, "id");
            integer(result, "rev", 0);
        }
    });
    if (answer.is_array())
        for (const Json& entry : answer) reading([&] { ServerSession::fromJson(entry); });
    reading([&] { RemoteItem::fromJson(answer); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto reply = replyOf(memberOf(DecodeTag{}));
    reply.status = kStatuses[data[0] % std::size(kStatuses)];
    std::size_t at = 2;
    const std::size_t types = std::size(kContentTypes);
    if (data[1] < types) {
        reply.contentType = kContentTypes[data[1]];
    } else {
        // A content type of the input's own, up to the first newline.
        const std::size_t end = std::find(data + at, data + size, std::uint8_t('\n')) - data;
        reply.contentType = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(end - at));
        at = std::min(size, end + 1);
    }
    reply.body = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(size - at));

    std::optional<halvo::Json> answer;
    try {
        answer = memberOf(DecodeTag{})(reply);
    } catch (const halvo::ApiException& e) {
        if (e.message().isEmpty()) std::abort();
    }
    if (answer) readEveryAnswer(*answer);

    const auto page = memberOf(PageTag{})(reply);
    if (page->failure) {
        try {
            std::rethrow_exception(page->failure);
        } catch (const halvo::ApiException& e) {
            if (e.message().isEmpty()) std::abort();
        }
    }

    const QByteArray type = reply.contentType.toLower();
    if (!reply.body.isEmpty() && type.contains("charset=utf-8") && validUtf8(reply.body)) {
        const auto inPlace = halvo::parseBody(reply.body, reply.contentType);
        const auto decoded = halvo::parseJson(halvo::decodeBody(reply.body, reply.contentType));
        if (inPlace.has_value() != decoded.has_value() || (inPlace && *inPlace != *decoded)) std::abort();
    }
    return 0;
}
