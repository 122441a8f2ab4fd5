// Arbitrary bytes through the openssh-key-v1 container reader, as a PEM text and as a raw
// container; what reads as a plain key must write back to the same text.
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const std::string& text) {
    const auto file = halvo::readOpensshKeyFile(text);
    if (!file) return;
    // Encrypted files cost the KDF's rounds; keep hostile round counts out of the fuzzer's time.
    if (file->encrypted() && file->rounds > 2) return;
    const auto section = halvo::openPrivateSection(*file, "pass");
    if (!section || file->encrypted()) return;
    std::string fields;
    for (const auto& f : section->fields) halvo::putString(fields, f);
    const halvo::OpensshKeyContent content{section->keyType, file->publicBlob, fields, section->comment};
    const auto again = halvo::writeOpensshPrivateKey(content, {}, section->check1, {});
    if (!again) std::abort();
    const auto reread = halvo::readOpensshKeyFile(*again);
    if (!reread || reread->privateSection != file->privateSection || reread->publicBlob != file->publicBlob)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    check("-----BEGIN OPENSSH PRIVATE KEY-----\n" + halvo::base64Encode(bytes) +
          "\n-----END OPENSSH PRIVATE KEY-----\n");
    return 0;
}
