#include "core/ssh/proxy_handshake.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto guarded = [](auto f) {
        try {
            f();
        } catch (const halvo::ProxyHandshakeError&) {
        }
    };
    guarded([&] { halvo::checkHttpConnectReply(input, "host", 22, size % 2 == 0); });
    if (size >= 2) guarded([&] { halvo::socks5MethodChosen(input.substr(0, 2), true); });
    if (size >= 2) guarded([&] { halvo::checkSocks5CredentialsReply(input.substr(0, 2)); });
    if (size >= 4) guarded([&] { halvo::socks5ReplyAddressLength(input.substr(0, 4), "host", 22); });
    return 0;
}
