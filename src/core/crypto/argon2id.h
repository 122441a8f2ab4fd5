#pragma once
// Argon2id (version 0x13) through libargon2, which unlike libsodium runs several lanes
// in parallel. Derivations take tens of megabytes and noticeable time, so the
// asynchronous form runs each one on a worker thread of its own.
#include "core/crypto/secret_bytes.h"
#include "core/storage/kdf_params.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>

namespace halvo {

inline constexpr std::size_t kKdfSaltBytes = 16;
inline constexpr std::size_t kDerivedKeyBytes = 32;

// Bounds on parameters that arrive from the server or from a backup file: weaker ones
// would make the password hash cheap to crack, larger ones would exhaust memory.
inline constexpr int kKdfMinMemoryKib = 65536;
inline constexpr int kKdfMaxMemoryKib = 1048576;
inline constexpr int kKdfMinIterations = 3;
inline constexpr int kKdfMaxIterations = 32;
inline constexpr int kKdfMinParallelism = 1;
inline constexpr int kKdfMaxParallelism = 16;

// Which lower bounds apply. A backup file opens with its own settings, however weak: a weak
// file harms nobody but its maker. The upper bounds hold for both, to keep memory in check.
enum class KdfBounds { account, backup };

// Throws CryptoFailure for parameters outside the bounds above (for backups: below what
// Argon2id itself accepts) or a salt that is not 16 bytes.
void checkKdfInput(const KdfParams& params, const Bytes& salt, KdfBounds bounds = KdfBounds::account);

// The bare call, on the calling thread, with no bounds of ours (known-answer tests use
// small memory). `lanes` threads work in parallel. Throws CryptoFailure when libargon2 refuses.
SecretBytes argon2idRaw(const SecretBytes& password, const Bytes& salt, std::uint32_t memoryKib,
                        std::uint32_t iterations, std::uint32_t lanes, std::size_t length = kDerivedKeyBytes,
                        const Bytes& secret = {}, const Bytes& associatedData = {});

// Checks the input, then derives 32 bytes on a worker thread of its own while the event
// loop keeps running. Two calls run at the same time.
QCoro::Task<SecretBytes> deriveArgon2id(KdfParams params, SecretBytes password, Bytes salt,
                                        KdfBounds bounds = KdfBounds::account);

}  // namespace halvo
