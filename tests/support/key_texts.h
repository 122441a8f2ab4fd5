#pragma once
// Private-key texts that read but must be refused, made from sound ones.
#include <cstdint>
#include <string>

namespace halvo::test {

// An encrypted OPENSSH private-key text with its bcrypt rounds set to `rounds`.
std::string withKdfRounds(const std::string& opensshText, std::uint32_t rounds);
// An OPENSSH private-key text carrying `publicBlob` outside its private section instead of its own.
std::string withEnvelope(const std::string& opensshText, const std::string& publicBlob);
// A PEM RSA key rewritten as PKCS #8, encrypted with `passphrase`, whose p is no longer prime
// (n is not p·q): it reads, but cannot make a signature.
std::string withBrokenRsaFactor(const std::string& pemRsaText, const std::string& passphrase);

}  // namespace halvo::test
