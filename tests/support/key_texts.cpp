#include "support/key_texts.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_wire.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace halvo::test {

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";

std::string containerOf(const std::string& text) {
    const std::size_t begin = text.find(kBegin), end = text.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos)
        throw std::runtime_error("not an OPENSSH key");
    std::string body;
    for (char c : text.substr(begin + kBegin.size(), end - begin - kBegin.size()))
        if (c != '\n' && c != '\r') body.push_back(c);
    const auto bytes = base64Decode(body);
    if (!bytes) throw std::runtime_error("unreadable OPENSSH key");
    return *bytes;
}

std::string textOf(const std::string& container) {
    return std::string(kBegin) + "\n" + base64Encode(container) + "\n" + std::string(kEnd) + "\n";
}

// Reads the parameters of `algorithm` as `item`, lets `change` edit them and puts them back.
template <typename T>
void rewriteParameters(X509_ALGOR* algorithm, const ASN1_ITEM* item, const std::function<void(T&)>& change) {
    const ASN1_OBJECT* oid = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    T* params = type == V_ASN1_SEQUENCE
                    ? static_cast<T*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), item))
                    : nullptr;
    if (!params) throw std::runtime_error("unexpected key derivation parameters");
    change(*params);
    ASN1_STRING* packed = ASN1_item_pack(params, item, nullptr);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(params), item);
    if (!packed || X509_ALGOR_set0(algorithm, OBJ_dup(oid), V_ASN1_SEQUENCE, packed) != 1)
        throw std::runtime_error("cannot write key derivation parameters");
}

// The encrypted PKCS #8 text written again after `change` edited its encryption scheme, its
// PEM block encrypted under `pemPassphrase` when one is given.
std::string withScheme(const std::string& pkcs8Text, const std::function<void(X509_ALGOR*)>& change,
                       const std::string& pemPassphrase = {}) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pkcs8Text.data(), int(pkcs8Text.size())),
                                                 BIO_free);
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sealed(
        PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr), X509_SIG_free);
    if (!sealed) throw std::runtime_error("not an encrypted PKCS #8 key");
    X509_ALGOR* scheme = nullptr;
    X509_SIG_getm(sealed.get(), &scheme, nullptr);
    change(scheme);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    const auto* pass = reinterpret_cast<const unsigned char*>(pemPassphrase.data());
    const int written = pemPassphrase.empty()
                            ? PEM_write_bio_PKCS8(out.get(), sealed.get())
                            : PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_X509_SIG),
                                                 PEM_STRING_PKCS8, out.get(), sealed.get(), EVP_aes_256_cbc(),
                                                 pass, int(pemPassphrase.size()), nullptr, nullptr);
    if (written != 1) throw std::runtime_error("cannot write the key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, std::size_t(length));
}

bool isPbes2(const X509_ALGOR* scheme) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, scheme);
    return OBJ_obj2nid(oid) == NID_pbes2;
}

void setNumber(ASN1_INTEGER* number, std::uint64_t value) {
    if (ASN1_INTEGER_set_uint64(number, value) != 1) throw std::runtime_error("cannot set a number");
}

}  // namespace

std::string withKdfRounds(const std::string& opensshText, std::uint32_t rounds) {
    std::string bytes = containerOf(opensshText);
    // Magic, cipher name, KDF name, the options' length, the salt; then the rounds.
    std::size_t at = 15;
    for (int skip = 0; skip < 2; ++skip) at += 4 + *WireReader(std::string_view(bytes).substr(at)).u32();
    at += 4;
    at += 4 + *WireReader(std::string_view(bytes).substr(at)).u32();
    std::string field;
    putU32(field, rounds);
    bytes.replace(at, 4, field);
    return textOf(bytes);
}

std::string withMagic(const std::string& opensshText, const std::string& magic) {
    const std::string container = containerOf(opensshText);
    return textOf(magic + container.substr(std::string_view("openssh-key-v1").size() + 1));
}

std::string withEnvelope(const std::string& opensshText, const std::string& publicBlob) {
    const auto file = readOpensshKeyFile(opensshText);
    if (!file) throw std::runtime_error("unreadable OPENSSH key");
    const std::string bytes = containerOf(opensshText);
    WireReader r(std::string_view(bytes).substr(15));
    const auto cipher = r.string(), kdf = r.string(), options = r.string();
    std::string out = bytes.substr(0, 15);
    putString(out, *cipher);
    putString(out, *kdf);
    putString(out, *options);
    putU32(out, 1);
    putString(out, publicBlob);
    putString(out, file->privateSection);
    return textOf(out);
}

std::string withBrokenRsaFactor(const std::string& pemRsaText, const std::string& passphrase) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pemRsaText.data(), int(pemRsaText.size())),
                                                 BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) throw std::runtime_error("unreadable PEM RSA key");
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    std::vector<Bn> kept;
    for (const char* name :
         {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
          OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
          OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), name, &raw) != 1) throw std::runtime_error("RSA part missing");
        kept.emplace_back(raw, BN_free);
        // p + 1 is even, so never prime.
        if (std::string_view(name) == OSSL_PKEY_PARAM_RSA_FACTOR1) BN_add_word(raw, 1);
        OSSL_PARAM_BLD_push_BN(build.get(), name, raw);
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build.get());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* broken = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &broken, EVP_PKEY_KEYPAIR, params);
    OSSL_PARAM_free(params);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(broken, EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!owned || PEM_write_bio_PKCS8PrivateKey(out.get(), owned.get(), EVP_aes_256_cbc(), passphrase.data(),
                                                int(passphrase.size()), nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the broken RSA key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, std::size_t(length));
}

std::string withPkcs8Iterations(const std::string& pkcs8Text, std::uint64_t iterations) {
    return withScheme(pkcs8Text, [&](X509_ALGOR* scheme) {
        if (!isPbes2(scheme)) {
            rewriteParameters<PBEPARAM>(scheme, ASN1_ITEM_rptr(PBEPARAM),
                                        [&](PBEPARAM& pbe) { setNumber(pbe.iter, iterations); });
            return;
        }
        rewriteParameters<PBE2PARAM>(scheme, ASN1_ITEM_rptr(PBE2PARAM), [&](PBE2PARAM& pbes2) {
            rewriteParameters<PBKDF2PARAM>(pbes2.keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM),
                                           [&](PBKDF2PARAM& kdf) { setNumber(kdf.iter, iterations); });
        });
    });
}

std::string withScryptCost(const std::string& pkcs8Text, std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    return withScheme(pkcs8Text, [&](X509_ALGOR* scheme) {
        rewriteParameters<PBE2PARAM>(scheme, ASN1_ITEM_rptr(PBE2PARAM), [&](PBE2PARAM& pbes2) {
            rewriteParameters<SCRYPT_PARAMS>(pbes2.keyfunc, ASN1_ITEM_rptr(SCRYPT_PARAMS),
                                             [&](SCRYPT_PARAMS& kdf) {
                                                 setNumber(kdf.costParameter, n);
                                                 setNumber(kdf.blockSize, r);
                                                 setNumber(kdf.parallelizationParameter, p);
                                             });
        });
    });
}

std::string withPemEncryption(const std::string& pkcs8Text, const std::string& passphrase) {
    return withScheme(
        pkcs8Text, [](X509_ALGOR*) {}, passphrase);
}

}  // namespace halvo::test
