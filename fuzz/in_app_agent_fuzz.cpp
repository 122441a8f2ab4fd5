// Requests to the in-app agent, with the keys it holds: a few sound keys and one key text
// from the input. A text that reads must sign; identities answers must read back with the
// agent client's own reader and list exactly the keys held; sign answers must read back too,
// under the algorithm the key and the flags call for; everything else gets the failure byte.
#include "core/ssh/agent_reply.h"
#include "core/ssh/in_app_agent.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_wire.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kSoundKeys[] = {
    R"(-----BEGIN OPENSSH PRIVATE KEY-----
b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW
QyNTUxOQAAACDqeQl+W03+ervEmeJNdfh5DaOqRFynMytQuktS+SghAgAAAIhjBCAuYwQg
LgAAAAtzc2gtZWQyNTUxOQAAACDqeQl+W03+ervEmeJNdfh5DaOqRFynMytQuktS+SghAg
AAAEBahXG9tzHEpOEs0MOv3ZQh9SiPmu9SLYYDYolVv7sOvup5CX5bTf56u8SZ4k11+HkN
o6pEXKczK1C6S1L5KCECAAAAAAECAwQF
-----END OPENSSH PRIVATE KEY-----
)",
    R"(-----BEGIN OPENSSH PRIVATE KEY-----
b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAaAAAABNlY2RzYS
1zaGEyLW5pc3RwMjU2AAAACG5pc3RwMjU2AAAAQQSb63eqd5SvXS9FsFdFLZh+X28SZxpm
4uEqQUq6YEnmfP9DwbqYE0BpgGuGOrnF5eDXZ/ut48ZkNCOTtPtERgjoAAAAoFpFVwxaRV
cMAAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBJvrd6p3lK9dL0Ww
V0UtmH5fbxJnGmbi4SpBSrpgSeZ8/0PBupgTQGmAa4Y6ucXl4Ndn+63jxmQ0I5O0+0RGCO
gAAAAhAOh8QqsTx6hnX+SM2fCfcAkeA84fur6pBMSYV4gaWUnsAAAAAAECAwQFBgc=
-----END OPENSSH PRIVATE KEY-----
)",
    R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQDC1Nn751eHeJxejOh//TJgdW6xHTR7hKJJa0KngZCJv1MP2r13
KdzxBZmi0eo3GNk8EYreIPy++Y2osVpsz/3fIyEJwraVg/0uOz/TvQGFZ/tMFciL
sugTDUp/jjXbTLaWuyaFCl6ASM4skpcWch9dhqzQMgDyhAhqH8gjR9YpowIDAQAB
AoGANbmsQqKQqHLB6/C/TEvt0FuRopWDG2x/s+83+ijoSpPPu9d915Zbrrr0msl3
5Kmdfcr4mDhQefkm7xW48biJMLu7hz1T++xErofAMxyGlGGZpEOa2SxkvtWmYLsj
Qhj08QgJ8/C9MzCq2RL0xST4PJVGkan2xX4XsVJMgzolaYECQQDfuJCTXJXbLmE1
ydTVrmHSE/N2jbZCwf7zjRkNaf01tN1/sLpQkAveP+d4CBMG7UnoyDFawaU2uiMv
uV/PsNPpAkEA3vE2w8LOXBQdpUQ0qnIQUV7SCBFKD0kp0y2dVKgYnnFu7yaFj0sr
WibHr0VZ3FSeXHXN3OhGxglFUq4/AxKVqwJAYLnckEn0ZKpdzzKvOZ/GnVyQ484L
Yjub7lMv5LPRjVngdmfDdjeBWhsJCcV77H/Fd8auSA33T30U33pnaVWLmQJBAJ6q
aWF1WUxq/JZMLndH6pketLgNJfovBddH1XsUj0DkViFZ9x/+TYJBq0fwQX3vsyz2
omaf4Q68NlwbqrjTFzUCQCO8+Hm0BAO9aQN4c0dcLbqWMywtAwBivb1hqSOa1dRf
iZ5iiCw23NSUzyLYSJcWrJgtNJrzzA8CwRlQsThPDOI=
-----END RSA PRIVATE KEY-----
)",
};

const std::vector<halvo::InAppAgentKey>& soundKeys() {
    static const std::vector<halvo::InAppAgentKey> keys = [] {
        std::vector<halvo::InAppAgentKey> out;
        for (const char* text : kSoundKeys) {
            auto key = halvo::SshSigningKey::read(text, "");
            if (!key) std::abort();
            out.push_back({key->publicBlob(), *key});
        }
        return out;
    }();
    return keys;
}

// Texts whose reading costs more than a fuzzer can spend: many bcrypt rounds, or a PKCS #8
// key with its own iteration count.
bool costly(std::string_view text) {
    if (text.find("ENCRYPTED PRIVATE KEY") != std::string_view::npos) return true;
    const auto file = halvo::readOpensshKeyFile(text);
    return file && file->encrypted() && file->rounds > 2;
}

std::string typeOf(std::string_view blob) {
    return std::string(halvo::WireReader(blob).string().value_or(""));
}

using Agent = std::function<QCoro::Task<QByteArray>(QByteArray)>;

// The in-app agent answers at once, so the task is done when this returns.
QCoro::Task<void> askInto(const Agent& agent, QByteArray request, QByteArray* answer, bool* done) {
    auto asking = agent(std::move(request));
    *answer = co_await asking;
    *done = true;
}

void check(const std::vector<halvo::InAppAgentKey>& keys, std::string_view request, std::string_view answer) {
    halvo::WireReader r(request);
    const auto type = r.byte();
    const std::string failure(1, char(halvo::agentFailure));
    if (type == halvo::agentRequestIdentities) {
        const auto listed = halvo::readIdentitiesAnswer(answer);
        if (listed.size() != keys.size()) std::abort();
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (listed[i].blob != keys[i].blob || !listed[i].comment.empty()) std::abort();
        return;
    }
    if (type != halvo::agentSignRequest) {
        if (answer != failure) std::abort();
        return;
    }
    const auto blob = r.string();
    const auto data = r.string();
    const auto flags = r.u32();
    const halvo::InAppAgentKey* held = nullptr;
    if (blob && data && flags)
        for (const auto& k : keys)
            if (k.blob == *blob) {
                held = &k;
                break;
            }
    if (!held) {
        if (answer != failure) std::abort();
        return;
    }
    // A held key always signs.
    const std::string signature = halvo::readSignResponse(answer);
    std::string algorithm = typeOf(held->blob);
    if (algorithm == "ssh-rsa")
        algorithm = (*flags & 4) ? "rsa-sha2-512" : (*flags & 2) ? "rsa-sha2-256" : "ssh-rsa";
    if (typeOf(signature) != algorithm) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes give the length of the key text; the rest is frames: a 32-bit length, a body.
    if (size < 2) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t textLength = std::min<std::size_t>(size - 2, std::size_t(data[0]) << 8 | data[1]);
    const std::string_view text = input.substr(2, textLength);
    std::vector<halvo::InAppAgentKey> keys = soundKeys();
    if (!costly(text)) {
        halvo::SshKeyProblem problem;
        if (auto key = halvo::SshSigningKey::read(text, "pass", &problem)) {
            // What reads is a whole key pair, so it can sign.
            if (!key->sign("data", 0) || !key->sign("data", 4)) std::abort();
            keys.insert(keys.begin(), {key->publicBlob(), *key});
        }
    }
    const Agent agent = halvo::inAppAgent(keys);
    halvo::WireReader frames(input.substr(2 + textLength));
    for (int n = 0; n < 16; ++n) {
        const auto request = frames.string();
        if (!request) break;
        QByteArray answer;
        bool done = false;
        auto asking = askInto(agent, QByteArray(request->data(), qsizetype(request->size())), &answer, &done);
        if (!done) std::abort();
        check(keys, *request, std::string_view(answer.constData(), std::size_t(answer.size())));
    }
    return 0;
}
