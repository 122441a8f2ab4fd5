// Opening arbitrary texts never crashes; sealing round-trips; any altered byte fails to open;
// the fast Base64 decoder of sealed text takes what the constant-time one takes.
#include "core/crypto/base64.h"
#include "core/crypto/sealed_text.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace halvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecretBytes key = [] {
        SecretBytes k(32);
        for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return k;
    }();
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            OpenedText opened = openSealedText(rest, "label", key);
            if (opened.status == SealedStatus::opened) std::abort();  // nobody else holds this key
            // Bytes past ASCII it refuses, where libsodium reads some as digits.
            Bytes fast;
            const bool ascii = std::all_of(rest.begin(), rest.end(), [](char c) { return (c & 0x80) == 0; });
            const std::optional<Bytes> reference = fromBase64(rest);
            if (fromBase64OfPublic(rest, fast) ? !reference || fast != *reference : ascii && reference)
                std::abort();
            break;
        }
        case 1: {
            // The label is the input's first half, the plaintext its second.
            const std::string_view label = rest.substr(0, rest.size() / 2);
            const std::string_view plain = rest.substr(rest.size() / 2);
            OpenedText opened = openSealedText(sealText(key, label, plain), label, key);
            if (opened.status != SealedStatus::opened || opened.plaintext.size() != plain.size() ||
                (plain.size() && std::string_view(reinterpret_cast<const char*>(opened.plaintext.data()),
                                                  plain.size()) != plain))
                std::abort();
            break;
        }
        default: {
            if (rest.empty()) break;
            Bytes sealed = *fromBase64(sealText(key, "label", rest.substr(1)));
            const std::size_t at = static_cast<std::uint8_t>(rest[0]) % sealed.size();
            sealed[at] ^= 0x01;
            if (openSealedText(toBase64(sealed), "label", key).status == SealedStatus::opened) std::abort();
            break;
        }
    }
    return 0;
}
