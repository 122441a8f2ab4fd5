/*
 * An agent held in the app: it answers identities and sign requests from a fixed key list,
 * synchronously, wrapped in an already finished coroutine.
 */
#include "core/ssh/in_app_agent.h"

#include "core/ssh/agent_reply.h"
#include "core/ssh/ssh_wire.h"

#include <memory>

namespace halvo {
namespace {

// Any request it cannot serve gets the one-byte agentFailure answer.
std::string answer(const std::vector<InAppAgentKey>& keys, std::string_view request) {
    const std::string failure(1, char(agentFailure));
    WireReader r(request);
    const auto type = r.byte();
    if (type == agentRequestIdentities) {
        std::string out(1, char(agentIdentitiesAnswer));
        putU32(out, std::uint32_t(keys.size()));
        for (const InAppAgentKey& k : keys) {
            putString(out, k.blob);
            // Every key is listed with an empty comment.
            putString(out, "");
        }
        return out;
    }
    if (type != agentSignRequest) return failure;
    const auto blob = r.string();
    const auto data = r.string();
    const auto flags = r.u32();
    // A sign request missing its blob, data or flags fails, and so does one whose blob matches no
    // key.
    if (!blob || !data || !flags) return failure;
    for (const InAppAgentKey& k : keys) {
        if (k.blob != *blob) continue;
        // The first key with a matching blob signs, and a failed signature gives agentFailure
        // rather than trying another key.
        const auto signature = k.key.sign(*data, *flags);
        if (!signature) return failure;
        std::string out(1, char(agentSignResponse));
        putString(out, *signature);
        return out;
    }
    return failure;
}

QCoro::Task<QByteArray> ready(QByteArray answer) {
    co_return answer;
}

}  // namespace

std::function<QCoro::Task<QByteArray>(QByteArray)> inAppAgent(std::vector<InAppAgentKey> keys) {
    // The keys sit behind a shared const pointer, so every copy of the returned function answers
    // from the same list.
    auto held = std::make_shared<const std::vector<InAppAgentKey>>(std::move(keys));
    // Signing is quick enough for the event loop, so the answer is ready at once.
    return [held](QByteArray request) {
        return ready(QByteArray::fromStdString(
            answer(*held, std::string_view(request.constData(), std::size_t(request.size())))));
    };
}

}  // namespace halvo
