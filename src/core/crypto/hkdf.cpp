/*
 * Derives key material with HKDF-SHA256 through OpenSSL's KDF interface. It fetches the KDF and
 * builds a parameter list naming the digest, key, info and, when one is given, the salt. It then
 * asks for exactly `length` bytes into a SecretBytes buffer. Each OpenSSL failure becomes
 * std::runtime_error.
 */
#include "core/crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace halvo {

SecretBytes hkdfSha256(const SecretBytes& key, std::string_view info, std::size_t length, const Bytes& salt) {
    // Both handles are owned by unique_ptr, so they are freed on every return and every throw.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    if (!kdf) throw std::runtime_error("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    if (!ctx) throw std::runtime_error("HKDF context could not be made");

    // The array is writable because the UTF-8 parameter takes char*; the size 0 below has OpenSSL
    // take the length up to the terminator.
    char digest[] = "SHA256";
    // OpenSSL takes non-const pointers but does not write through them.
    auto* keyData = const_cast<std::uint8_t*>(key.data());
    auto* infoData = const_cast<char*>(info.data());
    auto* saltData = const_cast<std::uint8_t*>(salt.data());
    // Five slots fit the most that are ever filled: digest, key, info, salt and the end marker.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyData, key.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoData, info.size());
    // No salt member means RFC 5869's default salt of HashLen zero bytes.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltData, salt.size());
    params[n] = OSSL_PARAM_construct_end();

    SecretBytes out(length);
    // HKDF output is capped at 255 digest lengths, 8160 bytes for SHA-256, so a larger `length`
    // fails here and throws.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        throw std::runtime_error("HKDF derivation failed");
    return out;
}

}  // namespace halvo
