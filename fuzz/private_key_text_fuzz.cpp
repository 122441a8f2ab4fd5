// Private-key texts through the readers the key editor and sign-in use: the refusal check
// (our own reader, OpenSSL for PEM) and the key libssh imports, whose public line the
// editor derives; with the seeds' passphrase and with none. Nothing may crash or hang.
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/private_key_import.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

void read(const std::string& text, const std::optional<std::string>& passphrase) {
    (void)halvo::privateKeyRefusal(text, passphrase);
    (void)halvo::publicKeyLineOf(text, "c", passphrase);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto file = halvo::readOpensshKeyFile(text);
    // Every bcrypt round costs time; keep hostile round counts out of the fuzzer's.
    if (file && file->encrypted() && file->rounds > 1) return 0;
    read(text, std::string("fuzzpw"));
    // Without a passphrase: where an encrypted PEM key once made OpenSSL ask on the terminal.
    if (!file || !file->encrypted()) read(text, std::nullopt);
    return 0;
}
