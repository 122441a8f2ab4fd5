#pragma once
// Private-key texts that read but must be refused, made from sound ones.
#include <cstdint>
#include <string>

namespace halvo::test {

// An encrypted OPENSSH private-key text with its bcrypt rounds set to `rounds`.
std::string withKdfRounds(const std::string& opensshText, std::uint32_t rounds);
// An OPENSSH private-key text carrying `publicBlob` outside its private section instead of its own.
std::string withEnvelope(const std::string& opensshText, const std::string& publicBlob);
// An OPENSSH private-key text whose container starts with `magic` instead of "openssh-key-v1\0".
std::string withMagic(const std::string& opensshText, const std::string& magic);
// A PEM RSA key rewritten as PKCS #8, encrypted with `passphrase`, whose p is no longer prime
// (n is not p·q): it reads, but cannot make a signature.
std::string withBrokenRsaFactor(const std::string& pemRsaText, const std::string& passphrase);
// An encrypted PKCS #8 text (PBES2 with PBKDF2, or a PKCS #5 v1.5 or PKCS #12 scheme) whose
// iteration count is set to `iterations`. The sealed key is left as it was, so no passphrase
// opens the result.
std::string withPkcs8Iterations(const std::string& pkcs8Text, std::uint64_t iterations);
// The same for a PKCS #8 text encrypted under scrypt: its cost set to N, r and p.
std::string withScryptCost(const std::string& pkcs8Text, std::uint64_t n, std::uint64_t r, std::uint64_t p);
// The encrypted PKCS #8 text with its PEM block encrypted once more under `passphrase`
// (a "Proc-Type: 4,ENCRYPTED" header).
std::string withPemEncryption(const std::string& pkcs8Text, const std::string& passphrase);

}  // namespace halvo::test
