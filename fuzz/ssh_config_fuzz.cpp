// Arbitrary text as an ssh_config whose every include is the same text again, then every
// resolved host through the writer and back: what we export we must read back the same.
#include "core/ssh/ssh_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto reader = [&](const std::string& path) -> std::optional<std::string> {
        if (path.ends_with("missing")) return std::nullopt;
        return text;
    };
    const auto lister = [](const std::string&) { return std::vector<std::string>{"a", "b.conf", "c"}; };
    const auto hosts = halvo::parseSshConfig(text, "/home/u", reader, lister);

    const halvo::SshConfigExport out = halvo::exportSshConfig(hosts, "header\nlines");
    const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    const auto back = halvo::parseSshConfig(out.text, "/home/u", none, lister);
    if (back.size() + out.skipped.size() < hosts.size()) std::abort();
    std::size_t b = 0;
    for (const auto& host : hosts) {
        if (b < back.size() && back[b].alias == host.alias) {
            halvo::SshConfigHost expected = host;
            // The writer puts out only the fields it writes, ProxyJump from either field.
            expected.proxyCommand.reset();
            if (!expected.proxyJump) expected.proxyJump = expected.jump;
            if (expected.proxyJump)
                expected.jump = expected.proxyJump->substr(0, expected.proxyJump->find(','));
            if (expected.remoteCommand) {
                std::string& c = *expected.remoteCommand;
                c.erase(0, c.find_first_not_of(" \t\r\f\v"));
                c.erase(c.find_last_not_of(" \t\r\f\v") + 1);
                if (c.empty()) expected.remoteCommand.reset();
            }
            if (!(back[b] == expected)) std::abort();
            ++b;
        }
    }
    return 0;
}
