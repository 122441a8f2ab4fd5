#pragma once
// bcrypt_pbkdf, the passphrase stretching OpenSSH uses for encrypted openssh-key-v1 keys:
// Blowfish's expensive key schedule over SHA-512 digests, spread over the output bytes.
// Pure C++ (and OpenSSL's SHA-512), so it can be tested and fuzzed on its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvo {

// Fills `out` from the passphrase and salt with `rounds` rounds. Returns false, leaving `out`
// untouched, for what OpenSSH refuses too: an empty passphrase or salt, no rounds, no output,
// more than 1024 output bytes or a salt over 1 MiB.
bool bcryptPbkdf(std::string_view passphrase, std::string_view salt, std::uint32_t rounds,
                 std::span<std::uint8_t> out);

}  // namespace halvo
