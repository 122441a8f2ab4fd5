#pragma once
// The JSON type's name and the shared field readers, for headers that only pass documents
// around: the whole library (models/json.h) is for the files that build or read them.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvo {

// Member order is kept as written.
using Json = nlohmann::ordered_json;

// Data that is not in a form we can read (wrong JSON type, unparseable text).
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Field readers with the shared rules: a missing or null member gives the default,
// a member of the wrong JSON type fails the whole read, any number truncates to an integer.
namespace jsonread {

const Json* member(const Json& object, const char* key);
std::string text(const Json& object, const char* key, const std::string& fallback = {});
std::optional<std::string> optionalText(const Json& object, const char* key);
std::int64_t integer(const Json& object, const char* key, std::int64_t fallback);
int integer32(const Json& object, const char* key, int fallback);
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key);
bool boolean(const Json& object, const char* key, bool fallback);
// The text form of any JSON value: a string as itself, anything else as its JSON text.
std::string textForm(const Json& value);
// Truncates any JSON number to an integer; fails for other types and out-of-range values.
std::int64_t truncate(const Json& value, const char* key);

}  // namespace jsonread
}  // namespace halvo
