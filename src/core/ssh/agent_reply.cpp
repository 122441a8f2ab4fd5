/*
 * Decodes the identities and sign answers of an SSH agent and encodes sign requests, using the
 * wire helpers. Any answer of the wrong type or cut short throws AgentReplyError.
 */
#include "core/ssh/agent_reply.h"

#include "core/ssh/ssh_wire.h"

namespace halvo {

std::vector<AgentKeyEntry> readIdentitiesAnswer(std::string_view answer) {
    WireReader r(answer);
    // An empty answer also fails this check, since no first byte reads as the right type.
    if (r.byte() != agentIdentitiesAnswer) throw AgentReplyError("The SSH agent would not list its keys.");
    const auto count = r.u32();
    if (!count) throw AgentReplyError("The SSH agent sent a malformed key list.");
    std::vector<AgentKeyEntry> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto blob = r.string();
        // A comment is read only when the blob was read, so a single check covers both.
        const auto comment = blob ? r.string() : std::nullopt;
        if (!comment) throw AgentReplyError("The SSH agent sent a malformed key list.");
        WireReader inner(*blob);
        // The type is the blob's leading string. A blob without one yields "".
        out.push_back({std::string(*blob), std::string(*comment), std::string(inner.string().value_or(""))});
    }
    return out;
}

std::string readSignResponse(std::string_view answer) {
    WireReader r(answer);
    if (r.byte() != agentSignResponse) throw AgentReplyError("The SSH agent refused to sign with this key.");
    const auto signature = r.string();
    if (!signature) throw AgentReplyError("The SSH agent sent a malformed signature.");
    return std::string(*signature);
}

std::string signRequest(std::string_view blob, std::string_view data, unsigned flags) {
    std::string out(1, static_cast<char>(agentSignRequest));
    putString(out, blob);
    putString(out, data);
    // The flags come last, after the key blob and the data to sign.
    putU32(out, flags);
    return out;
}

}  // namespace halvo
