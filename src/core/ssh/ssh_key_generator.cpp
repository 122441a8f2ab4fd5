#include "core/ssh/ssh_key_generator.h"

#include "core/crypto/crypto_failure.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_fingerprint.h"
#include "core/ssh/ssh_wire.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <exception>
#include <memory>
#include <string>

namespace halvo {
namespace {

// What the worker hands back: the three results, or what it threw.
struct Generated {
    std::string privateKey;
    std::string publicBlob;
    std::string type;
    std::exception_ptr error;
};

[[noreturn]] void fail(const char* what) {
    char buffer[256] = "";
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    ERR_clear_error();
    throw CryptoFailure(QStringLiteral("Halvo could not generate the key. Try again."),
                        QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(buffer)));
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ClearedBnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

PkeyPtr generatePkey(const char* algorithm, int rsaBits, const char* group) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) fail("keygen init");
    // OpenSSL's default public exponent is 65537; its prime tests are sized to the modulus.
    if (rsaBits && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsaBits) != 1) fail("rsa bits");
    if (group && EVP_PKEY_CTX_set_group_name(ctx.get(), group) != 1) fail("ec group");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) != 1) fail("keygen");
    return PkeyPtr(key, EVP_PKEY_free);
}

// A big-number parameter as its unsigned big-endian bytes.
std::string bnParamText(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) fail(name);
    ClearedBnPtr bn(raw, BN_clear_free);
    std::string bytes(std::size_t(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

void wipe(std::string& s) {
    sodium_memzero(s.data(), s.size());
}

OpensshKeyContent ed25519Key() {
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];  // seed || public, as OpenSSH stores it
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    const std::string_view pub(reinterpret_cast<char*>(pk), sizeof pk);
    OpensshKeyContent key;
    key.keyType = "ssh-ed25519";
    putString(key.publicBlob, key.keyType);
    putString(key.publicBlob, pub);
    putString(key.privateFields, pub);
    putString(key.privateFields, std::string_view(reinterpret_cast<char*>(sk), sizeof sk));
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    return key;
}

OpensshKeyContent generatedRsaKey(int bits) {
    const PkeyPtr pkey = generatePkey("RSA", bits, nullptr);
    std::string n = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    std::string e = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    std::string d = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_D);
    std::string p = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    std::string q = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    // OpenSSL's first CRT coefficient is q^-1 mod p, the iqmp OpenSSH stores.
    std::string iqmp = bnParamText(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    OpensshKeyContent key;
    key.keyType = "ssh-rsa";
    putString(key.publicBlob, key.keyType);
    putMpint(key.publicBlob, e);
    putMpint(key.publicBlob, n);
    for (const std::string* part : {&n, &e, &d, &iqmp, &p, &q}) putMpint(key.privateFields, *part);
    for (std::string* secret : {&d, &p, &q, &iqmp}) wipe(*secret);
    return key;
}

OpensshKeyContent generatedEcdsaKey(const char* group, const char* curve) {
    const PkeyPtr pkey = generatePkey("EC", 0, group);
    unsigned char point[1 + 2 * 66];
    std::size_t pointLength = 0;
    if (EVP_PKEY_set_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1 ||
        EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &pointLength) != 1 ||
        pointLength == 0 || point[0] != 0x04)
        fail("ec public point");
    const std::string_view pub(reinterpret_cast<char*>(point), pointLength);
    std::string scalar = bnParamText(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    OpensshKeyContent key;
    key.keyType = std::string("ecdsa-sha2-") + curve;
    putString(key.publicBlob, key.keyType);
    putString(key.publicBlob, curve);
    putString(key.publicBlob, pub);
    putString(key.privateFields, curve);
    putString(key.privateFields, pub);
    putMpint(key.privateFields, scalar);
    wipe(scalar);
    return key;
}

Generated generate(SshKeyAlgorithm algorithm, const std::string& comment, std::string passphrase) {
    Generated out;
    try {
        if (sodium_init() < 0)
            throw CryptoFailure(QStringLiteral("Halvo could not generate the key. Try again."),
                                QStringLiteral("libsodium did not start"));
        OpensshKeyContent key;
        switch (algorithm) {
            case SshKeyAlgorithm::ed25519:
                key = ed25519Key();
                break;
            case SshKeyAlgorithm::rsa3072:
                key = generatedRsaKey(3072);
                break;
            case SshKeyAlgorithm::rsa4096:
                key = generatedRsaKey(4096);
                break;
            case SshKeyAlgorithm::ecdsaP256:
                key = generatedEcdsaKey("P-256", "nistp256");
                break;
            case SshKeyAlgorithm::ecdsaP384:
                key = generatedEcdsaKey("P-384", "nistp384");
                break;
        }
        key.comment = comment;
        std::uint32_t check = 0;
        randombytes_buf(&check, sizeof check);
        std::string salt(kOpensshSaltBytes, '\0');
        if (!passphrase.empty()) randombytes_buf(salt.data(), salt.size());
        auto text = writeOpensshPrivateKey(key, passphrase, check, salt);
        wipe(key.privateFields);
        if (!text) fail("private key encryption");
        out.privateKey = std::move(*text);
        out.publicBlob = std::move(key.publicBlob);
        out.type = std::move(key.keyType);
    } catch (...) {
        out.error = std::current_exception();
    }
    wipe(passphrase);
    return out;
}

}  // namespace

QString label(SshKeyAlgorithm algorithm) {
    switch (algorithm) {
        case SshKeyAlgorithm::ed25519:
            return QStringLiteral("Ed25519 (recommended)");
        case SshKeyAlgorithm::rsa3072:
            return QStringLiteral("RSA 3072");
        case SshKeyAlgorithm::rsa4096:
            return QStringLiteral("RSA 4096");
        case SshKeyAlgorithm::ecdsaP256:
            return QStringLiteral("ECDSA P-256");
        case SshKeyAlgorithm::ecdsaP384:
            return QStringLiteral("ECDSA P-384");
    }
    return {};
}

QString keyTypeName(SshKeyAlgorithm algorithm) {
    switch (algorithm) {
        case SshKeyAlgorithm::ed25519:
            return QStringLiteral("ssh-ed25519");
        case SshKeyAlgorithm::rsa3072:
        case SshKeyAlgorithm::rsa4096:
            return QStringLiteral("ssh-rsa");
        case SshKeyAlgorithm::ecdsaP256:
            return QStringLiteral("ecdsa-sha2-nistp256");
        case SshKeyAlgorithm::ecdsaP384:
            return QStringLiteral("ecdsa-sha2-nistp384");
    }
    return {};
}

QCoro::Task<GeneratedKey> generateSshKey(SshKeyAlgorithm algorithm, QString comment, QString passphrase) {
    QFuture<Generated> generating =
        QtConcurrent::run(generate, algorithm, comment.toStdString(), passphrase.toStdString());
    Generated made = co_await generating;
    if (made.error) std::rethrow_exception(made.error);
    const QByteArray blob = QByteArray::fromStdString(made.publicBlob);
    GeneratedKey key;
    key.privateKey = QString::fromStdString(made.privateKey);
    wipe(made.privateKey);
    key.type = QString::fromStdString(made.type);
    key.publicKey = key.type + QLatin1Char(' ') + QString::fromLatin1(blob.toBase64());
    if (!comment.isEmpty()) key.publicKey += QLatin1Char(' ') + comment;
    key.fingerprint = sshFingerprint(blob);
    co_return key;
}

}  // namespace halvo
