#pragma once
// The agent a server gets through agent forwarding when no local agent is open: it lists the
// vault key (its certificate too, when it has one) and signs with it.
#include "core/ssh/ssh_signing_key.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

namespace halvo {

struct InAppAgentKey {
    std::string blob;  // what the agent lists: the key's public blob, or its certificate
    SshSigningKey key;
};

// A forwarded-agent handler: identity requests are answered with the keys (empty comments)
// and sign requests with a signature; anything else, and a key it does not hold, gets the
// failure byte 5.
std::function<QCoro::Task<QByteArray>(QByteArray)> inAppAgent(std::vector<InAppAgentKey> keys);

}  // namespace halvo
