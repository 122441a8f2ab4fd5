#include "core/ssh/ssh_signing_key.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_wire.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace halvo {
namespace {

using Pkey = std::shared_ptr<EVP_PKEY>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

struct Curve {
    std::string_view sshName;
    int nid;
    const EVP_MD* (*hash)();
};
constexpr Curve kCurves[] = {
    {"nistp256", NID_X9_62_prime256v1, EVP_sha256},
    {"nistp384", NID_secp384r1, EVP_sha384},
    {"nistp521", NID_secp521r1, EVP_sha512},
};

const Curve* curveNamed(std::string_view sshName) {
    for (const Curve& c : kCurves)
        if (c.sshName == sshName) return &c;
    return nullptr;
}

const Curve* curveOf(const EVP_PKEY* key) {
    char name[64] = "";
    if (EVP_PKEY_get_group_name(key, name, sizeof name, nullptr) != 1) return nullptr;
    int nid = OBJ_sn2nid(name);
    if (nid == NID_undef) nid = EC_curve_nist2nid(name);
    for (const Curve& c : kCurves)
        if (c.nid == nid) return &c;
    return nullptr;
}

Pkey owned(EVP_PKEY* key) {
    return Pkey(key, EVP_PKEY_free);
}

// Secret numbers live in OpenSSL's secure memory, so the parameter block is wiped when freed.
BnPtr secretNumber(std::string_view bytes) {
    BnPtr bn(BN_secure_new(), BN_clear_free);
    if (bn && !BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), bn.get()))
        bn.reset();
    return bn;
}

std::optional<std::string> bnParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
    BnPtr bn(raw, BN_clear_free);
    std::string bytes(std::size_t(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

Pkey fromParams(const char* type, OSSL_PARAM_BLD* build) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params);
    OSSL_PARAM_free(params);
    return owned(key);
}

using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;

// The openssh-key-v1 RSA fields: n, e, d, iqmp, p, q. OpenSSL 3.0 wants the CRT exponents too.
Pkey rsaKey(const std::vector<std::string>& f) {
    BnPtr n = secretNumber(f[0]), e = secretNumber(f[1]), d = secretNumber(f[2]), iqmp = secretNumber(f[3]),
          p = secretNumber(f[4]), q = secretNumber(f[5]);
    BnPtr dmp1(BN_secure_new(), BN_clear_free), dmq1(BN_secure_new(), BN_clear_free);
    BnPtr p1(BN_secure_new(), BN_clear_free), q1(BN_secure_new(), BN_clear_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_secure_new(), BN_CTX_free);
    ParamBuild build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    const bool ok = n && e && d && iqmp && p && q && dmp1 && dmq1 && p1 && q1 && bnCtx && build &&
                    BN_sub(p1.get(), p.get(), BN_value_one()) && BN_sub(q1.get(), q.get(), BN_value_one()) &&
                    BN_mod(dmp1.get(), d.get(), p1.get(), bnCtx.get()) &&
                    BN_mod(dmq1.get(), d.get(), q1.get(), bnCtx.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) &&
                    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get());
    return ok ? fromParams("RSA", build.get()) : nullptr;
}

// The openssh-key-v1 ECDSA fields: curve name, public point, private scalar.
Pkey ecdsaKey(const std::vector<std::string>& f) {
    const Curve* curve = curveNamed(f[0]);
    BnPtr scalar = secretNumber(f[2]);
    ParamBuild build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    const bool ok =
        curve && scalar && build &&
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve->nid), 0) &&
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, f[1].data(), f[1].size()) &&
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get());
    return ok ? fromParams("EC", build.get()) : nullptr;
}

Pkey readOpenssh(const OpensshKeyFile& file, std::string_view passphrase) {
    auto section = openPrivateSection(file, passphrase);
    if (!section) return nullptr;
    const std::vector<std::string>& f = section->fields;
    Pkey key;
    if (section->keyType == "ssh-ed25519") {
        // The second field is seed || public key.
        if (f[1].size() == 64) {
            key = owned(EVP_PKEY_new_raw_private_key(
                EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(f[1].data()), 32));
        }
    } else if (section->keyType == "ssh-rsa") {
        key = rsaKey(f);
    } else {
        key = ecdsaKey(f);
    }
    for (std::string& field : section->fields) OPENSSL_cleanse(field.data(), field.size());
    return key;
}

// Hands OpenSSL the passphrase; with none, an encrypted text fails instead of prompting.
int passphraseCallback(char* buffer, int size, int, void* user) {
    const auto* passphrase = static_cast<const std::string_view*>(user);
    if (passphrase->empty() || passphrase->size() > std::size_t(size)) return 0;
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return int(passphrase->size());
}

Pkey readPem(std::string_view text, std::string_view passphrase) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
    if (!bio) return nullptr;
    return owned(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback, &passphrase));
}

// The parameters of an algorithm identifier, read as `item`.
template <typename T>
std::unique_ptr<T, void (*)(T*)> parameters(const X509_ALGOR* algorithm, const ASN1_ITEM* item,
                                            void (*release)(T*)) {
    const ASN1_OBJECT* oid = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    T* read = type == V_ASN1_SEQUENCE
                  ? static_cast<T*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), item))
                  : nullptr;
    return {read, release};
}

int algorithmNid(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    return OBJ_obj2nid(oid);
}

std::optional<std::uint64_t> count(const ASN1_INTEGER* number) {
    std::uint64_t value = 0;
    if (!number || ASN1_INTEGER_get_uint64(&value, number) != 1) return std::nullopt;
    return value;
}

std::optional<SshKeyProblem> iterationProblem(const ASN1_INTEGER* iterations) {
    const auto n = count(iterations);
    if (!n || *n > kPkcs8MaxIterations) return SshKeyProblem::tooManyIterations;
    return std::nullopt;
}

std::optional<SshKeyProblem> scryptProblem(const SCRYPT_PARAMS& params) {
    const auto n = count(params.costParameter), r = count(params.blockSize),
               p = count(params.parallelizationParameter);
    if (!n || !r || !p) return SshKeyProblem::scryptTooCostly;
    if (*n == 0 || *r == 0 || *p == 0) return std::nullopt;  // OpenSSL refuses these itself
    const std::uint64_t max = kPkcs8MaxScryptWork;
    if (*n > max || *r > max / *n || *p > max / (*n * *r)) return SshKeyProblem::scryptTooCostly;
    return std::nullopt;
}

std::optional<SshKeyProblem> schemeProblem(const X509_SIG& sealed) {
    const X509_ALGOR* scheme = nullptr;
    X509_SIG_get0(&sealed, &scheme, nullptr);
    if (algorithmNid(scheme) != NID_pbes2) {
        // PKCS #5 v1.5 and PKCS #12 schemes: a salt and an iteration count.
        const auto pbe = parameters(scheme, ASN1_ITEM_rptr(PBEPARAM), PBEPARAM_free);
        return pbe ? iterationProblem(pbe->iter) : std::nullopt;
    }
    const auto pbes2 = parameters(scheme, ASN1_ITEM_rptr(PBE2PARAM), PBE2PARAM_free);
    if (!pbes2) return std::nullopt;
    switch (algorithmNid(pbes2->keyfunc)) {
        case NID_id_pbkdf2: {
            const auto kdf = parameters(pbes2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM), PBKDF2PARAM_free);
            return kdf ? iterationProblem(kdf->iter) : std::nullopt;
        }
        case NID_id_scrypt: {
            const auto kdf = parameters(pbes2->keyfunc, ASN1_ITEM_rptr(SCRYPT_PARAMS), SCRYPT_PARAMS_free);
            return kdf ? scryptProblem(*kdf) : std::nullopt;
        }
        default:
            return std::nullopt;  // a derivation OpenSSL does not know
    }
}

// Every encrypted PKCS #8 block is judged: OpenSSL's reader passes over blocks it cannot use.
// The passphrase opens only an encryption of the PEM block itself, a single MD5 round.
std::optional<SshKeyProblem> pkcs8Problem(std::string_view text, std::string_view passphrase) {
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string_view::npos) return std::nullopt;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
    std::optional<SshKeyProblem> problem;
    while (bio && !problem) {
        std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sealed(
            PEM_read_bio_PKCS8(bio.get(), nullptr, passphraseCallback, &passphrase), X509_SIG_free);
        if (!sealed) break;  // no further block OpenSSL could read either
        problem = schemeProblem(*sealed);
    }
    ERR_clear_error();
    return problem;
}

std::optional<std::string> ecdsaPoint(EVP_PKEY* key) {
    unsigned char point[1 + 2 * 66];
    std::size_t length = 0;
    if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(point), length);
}

// Whether the private and public parts make one key pair (for RSA: p and q prime, n = p·q,
// d the inverse of e): a key that fails this cannot make a signature a server accepts.
bool pairAgrees(EVP_PKEY* key) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

// ECDSA signatures travel as mpint r and mpint s, not as OpenSSL's DER.
std::optional<std::string> ecdsaWire(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, long(der.size())),
                                                              ECDSA_SIG_free);
    if (!sig) return std::nullopt;
    std::string out;
    for (const BIGNUM* part : {ECDSA_SIG_get0_r(sig.get()), ECDSA_SIG_get0_s(sig.get())}) {
        std::string bytes(std::size_t(BN_num_bytes(part)), '\0');
        BN_bn2bin(part, reinterpret_cast<unsigned char*>(bytes.data()));
        putMpint(out, bytes);
    }
    return out;
}

}  // namespace

std::optional<SshKeyProblem> keyDerivationProblem(std::string_view text, std::string_view passphrase) {
    if (const auto file = readOpensshKeyFile(text); file && file->tooManyRounds())
        return SshKeyProblem::tooManyRounds;
    return pkcs8Problem(text, passphrase);
}

std::optional<SshSigningKey> SshSigningKey::read(std::string_view text, std::string_view passphrase,
                                                 SshKeyProblem* problem) {
    SshKeyProblem ignored;
    SshKeyProblem& why = problem ? *problem : ignored;
    why = SshKeyProblem::unreadable;
    if (const auto refused = keyDerivationProblem(text, passphrase)) {
        why = *refused;
        return std::nullopt;
    }
    SshSigningKey out;
    // An OPENSSH text also carries the public key outside its private section.
    std::optional<std::string> envelope;
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
        const auto file = readOpensshKeyFile(text);
        if (!file) return std::nullopt;
        out._key = readOpenssh(*file, passphrase);
        envelope = file->publicBlob;
    } else {
        out._key = readPem(text, passphrase);
    }
    ERR_clear_error();
    if (!out._key) return std::nullopt;
    EVP_PKEY* key = out._key.get();
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_ED25519: {
            std::string pub(32, '\0');
            std::size_t length = pub.size();
            if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &length) !=
                    1 ||
                length != pub.size())
                return std::nullopt;
            out._type = "ssh-ed25519";
            putString(out._blob, out._type);
            putString(out._blob, pub);
            break;
        }
        case EVP_PKEY_RSA: {
            const auto e = bnParam(key, OSSL_PKEY_PARAM_RSA_E), n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
            if (!e || !n) return std::nullopt;
            out._type = "ssh-rsa";
            putString(out._blob, out._type);
            putMpint(out._blob, *e);
            putMpint(out._blob, *n);
            break;
        }
        case EVP_PKEY_EC: {
            const Curve* curve = curveOf(key);
            const auto point = curve ? ecdsaPoint(key) : std::nullopt;
            if (!point) return std::nullopt;
            out._type = "ecdsa-sha2-" + std::string(curve->sshName);
            out._ecdsaHash = curve->hash();
            putString(out._blob, out._type);
            putString(out._blob, curve->sshName);
            putString(out._blob, *point);
            break;
        }
        default:
            return std::nullopt;
    }
    const bool agrees = pairAgrees(key) && (!envelope || *envelope == out._blob);
    ERR_clear_error();
    if (!agrees) {
        why = SshKeyProblem::partsDisagree;
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> SshSigningKey::sign(std::string_view data, std::uint32_t agentFlags) const {
    std::string algorithm = _type;
    const EVP_MD* hash = _ecdsaHash;  // Ed25519 hashes by itself
    if (_type == "ssh-rsa") {
        if (agentFlags & 4) {
            algorithm = "rsa-sha2-512";
            hash = EVP_sha512();
        } else if (agentFlags & 2) {
            algorithm = "rsa-sha2-256";
            hash = EVP_sha256();
        } else {
            hash = EVP_sha1();
        }
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t length = 0;
    std::optional<std::string> signature;
    if (ctx && EVP_DigestSignInit(ctx.get(), nullptr, hash, nullptr, _key.get()) == 1 &&
        EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) == 1) {
        std::string raw(length, '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(raw.data()), &length, bytes,
                           data.size()) == 1) {
            raw.resize(length);
            signature = _ecdsaHash ? ecdsaWire(raw) : raw;
        }
    }
    ERR_clear_error();
    if (!signature) return std::nullopt;
    std::string blob;
    putString(blob, algorithm);
    putString(blob, *signature);
    return blob;
}

}  // namespace halvo
