#pragma once
// Reading the SSH agent's answers. No Qt: fuzzed on its own.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

struct AgentReplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AgentKeyEntry {
    std::string blob;
    std::string comment;
    std::string type;  // the first string inside the blob ("" when the blob has none)
};

// Agent message numbers.
enum AgentMessage : unsigned char {
    agentFailure = 5,
    agentRequestIdentities = 11,
    agentIdentitiesAnswer = 12,
    agentSignRequest = 13,
    agentSignResponse = 14,
};

// Largest answer we accept from an agent.
constexpr unsigned agentMaxFrame = 262144;

// Throws AgentReplyError with the sentence to show.
std::vector<AgentKeyEntry> readIdentitiesAnswer(std::string_view answer);
std::string readSignResponse(std::string_view answer);
std::string signRequest(std::string_view blob, std::string_view data, unsigned flags);

}  // namespace halvo
