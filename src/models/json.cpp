/*
 * Reads typed members from JSON objects under one set of rules and throws FormatError when a
 * document does not fit. member is the common entry point: it rejects a non-object and treats a
 * null member as missing, so every reader gives its fallback or nullopt in both cases. The integer
 * readers share truncate, and integer32 adds an int range check on its result.
 */
#include "models/json.h"

#include <cmath>
#include <limits>

namespace halvo::jsonread {

namespace {
// Marked noreturn so that truncate can end with it and no return statement.
[[noreturn]] void wrongType(const char* key, const char* wanted) {
    throw FormatError(std::string("member \"") + key + "\" is not " + wanted);
}
}  // namespace

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) throw FormatError("not a JSON object");
    auto it = object.find(key);
    // A null member counts as missing, so {"port": null} gives the caller's fallback.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text(const Json& object, const char* key, const std::string& fallback) {
    const Json* v = member(object, key);
    if (!v) return fallback;
    if (!v->is_string()) wrongType(key, "a text");
    return v->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(key, "a text");
    return v->get<std::string>();
}

std::int64_t truncate(const Json& value, const char* key) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw FormatError(std::string("member \"") + key + "\" is out of range");
        return static_cast<std::int64_t>(u);
    }
    // Floats are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. NaN and infinities throw.
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            throw FormatError(std::string("member \"") + key + "\" is out of range");
        return static_cast<std::int64_t>(d);
    }
    // Strings, booleans, arrays and objects fail here. A number written as text, such as "22", is
    // not converted.
    wrongType(key, "a number");
}

std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
    const Json* v = member(object, key);
    return v ? truncate(*v, key) : fallback;
}

int integer32(const Json& object, const char* key, int fallback) {
    std::int64_t v = integer(object, key, fallback);
    // The check runs after truncation, so 3e9 passes truncate and fails here.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw FormatError(std::string("member \"") + key + "\" is out of range");
    return static_cast<int>(v);
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    return truncate(*v, key);
}

bool boolean(const Json& object, const char* key, bool fallback) {
    const Json* v = member(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) wrongType(key, "true or false");
    return v->get<bool>();
}

std::string textForm(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Compact JSON with no indent: true gives "true" and [1,2] gives "[1,2]". Invalid UTF-8 in
    // strings is replaced instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halvo::jsonread
