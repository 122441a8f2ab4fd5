#include "core/ssh/agent_reply.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        halvo::readIdentitiesAnswer(input);
    } catch (const halvo::AgentReplyError&) {
    }
    try {
        halvo::readSignResponse(input);
    } catch (const halvo::AgentReplyError&) {
    }
    return 0;
}
