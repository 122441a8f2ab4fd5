/*
 * Checks Argon2id settings against bounds and runs libargon2, either directly or on a dedicated
 * thread. deriveArgon2id validates on the calling thread, then moves the password and salt into a
 * new QThread. That thread computes 32 bytes and fulfils a QPromise whose future the coroutine
 * awaits, so a libargon2 failure is rethrown to the awaiting caller.
 */
#include "core/crypto/argon2id.h"

#include "core/crypto/crypto_failure.h"

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <QCoro/QCoroFuture>

#include <argon2.h>

#include <algorithm>
#include <exception>

namespace halvo {

namespace {
const QString kOutOfRangeMessage =
    QStringLiteral("These key-derivation settings are outside the range Halvo accepts.");
const QString kBadSaltMessage = QStringLiteral("This key-derivation salt is not in the form Halvo expects.");
}  // namespace

void checkKdfInput(const KdfParams& params, const Bytes& salt, KdfBounds bounds) {
    const bool account = bounds == KdfBounds::account;
    // Argon2id's own floor: one pass, one lane, and 8 KiB of memory per lane.
    const int minIterations = account ? kKdfMinIterations : static_cast<int>(ARGON2_MIN_TIME);
    const int minParallelism = account ? kKdfMinParallelism : static_cast<int>(ARGON2_MIN_LANES);
    // For backups the memory floor grows with the lanes: parallelism 4 needs 8 × 4 = 32 KiB unless
    // libargon2's own minimum is higher. A parallelism below 1 counts as 1 here and is rejected by
    // the lane check below.
    const long long minMemory = account ? kKdfMinMemoryKib
                                        : std::max<long long>(static_cast<long long>(ARGON2_MIN_MEMORY),
                                                              8LL * std::max(params.parallelism, 1));
    // The upper bounds are the same for both kinds, so no file can ask for more than 1048576 KiB
    // or 32 passes.
    if (params.memoryKib < minMemory || params.memoryKib > kKdfMaxMemoryKib ||
        params.iterations < minIterations || params.iterations > kKdfMaxIterations ||
        params.parallelism < minParallelism || params.parallelism > kKdfMaxParallelism)
        throw CryptoFailure(kOutOfRangeMessage, QString::fromStdString(params.toString()));
    if (salt.size() != kKdfSaltBytes)
        throw CryptoFailure(kBadSaltMessage, QStringLiteral("salt of %1 bytes").arg(salt.size()));
}

SecretBytes argon2idRaw(const SecretBytes& password, const Bytes& salt, std::uint32_t memoryKib,
                        std::uint32_t iterations, std::uint32_t lanes, std::size_t length,
                        const Bytes& secret, const Bytes& associatedData) {
    SecretBytes out(length);
    // The context's pointers are not written through except `out`; the library copies
    // what it needs into its own (wiped) memory.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // argon2_context takes non-const pointers, hence the casts; an empty secret or associated data
    // goes in with length 0.
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = const_cast<std::uint8_t*>(secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = const_cast<std::uint8_t*>(associatedData.data());
    ctx.adlen = static_cast<std::uint32_t>(associatedData.size());
    ctx.t_cost = iterations;
    ctx.m_cost = memoryKib;
    ctx.lanes = lanes;
    ctx.threads = lanes;  // every lane on its own thread
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Any nonzero code, such as for a length or cost libargon2 does not accept, becomes a
    // CryptoFailure carrying the library's text.
    const int rc = argon2id_ctx(&ctx);
    if (rc != ARGON2_OK)
        throw CryptoFailure(QStringLiteral("The key could not be derived from the password."),
                            QString::fromUtf8(argon2_error_message(rc)));
    return out;
}

QCoro::Task<SecretBytes> deriveArgon2id(KdfParams params, SecretBytes password, Bytes salt,
                                        KdfBounds bounds) {
    // Bad input throws here, before any thread exists.
    checkKdfInput(params, salt, bounds);
    QPromise<SecretBytes> promise;
    // The future is taken before the promise is moved into the thread.
    QFuture<SecretBytes> result = promise.future();
    QThread* worker = QThread::create([promise = std::move(promise), params, password = std::move(password),
                                       salt = std::move(salt)]() mutable {
        promise.start();
        try {
            promise.addResult(argon2idRaw(password, salt, static_cast<std::uint32_t>(params.memoryKib),
                                          static_cast<std::uint32_t>(params.iterations),
                                          static_cast<std::uint32_t>(params.parallelism)));
        } catch (...) {
            // The exception is stored in the promise; awaiting the future rethrows it in the
            // caller.
            promise.setException(std::current_exception());
        }
        // Empties the thread's copy of the password before the promise is finished.
        password.clear();
        promise.finish();
    });
    // The thread object deletes itself once its run ends, so nothing else has to keep or free it.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    co_return co_await result;
}

}  // namespace halvo
