/*
 * Turns the account record into JSON and back. fromJson fails with FormatError when any required
 * text member is absent and when "kdf" is absent or not an object; the two keys and the revision
 * are read with the lenient jsonread helpers instead.
 */
#include "core/storage/account_info.h"
#include "models/json.h"

namespace halvo {

namespace {
// An absent text value becomes a FormatError naming the key, e.g. member "email" is missing.
std::string requiredAccountText(const Json& object, const char* key) {
    auto value = jsonread::optionalText(object, key);
    if (!value) throw FormatError(std::string("member \"") + key + "\" is missing");
    return *value;
}
}  // namespace

Json AccountInfo::toJson() const {
    return Json{{"id", id},
                {"email", email},
                {"kdf", kdf.toJson()},
                {"kdf_salt", kdfSalt},
                {"protected_vault_key", protectedVaultKey},
                {"protected_private_key", protectedPrivateKey},
                {"public_key", publicKey},
                {"revision", revision}};
}

AccountInfo AccountInfo::fromJson(const Json& object) {
    AccountInfo a;
    a.id = requiredAccountText(object, "id");
    a.email = requiredAccountText(object, "email");
    // "kdf" is a nested object rather than text, so its absence and its type are checked here
    // before KdfParams::fromJson reads it.
    const Json* kdf = jsonread::member(object, "kdf");
    if (!kdf) throw FormatError("member \"kdf\" is missing");
    if (!kdf->is_object()) throw FormatError("member \"kdf\" is not an object");
    a.kdf = KdfParams::fromJson(*kdf);
    a.kdfSalt = requiredAccountText(object, "kdf_salt");
    a.protectedVaultKey = requiredAccountText(object, "protected_vault_key");
    a.protectedPrivateKey = jsonread::text(object, "protected_private_key");
    a.publicKey = jsonread::text(object, "public_key");
    a.revision = jsonread::integer(object, "revision", 0);
    return a;
}

}  // namespace halvo
