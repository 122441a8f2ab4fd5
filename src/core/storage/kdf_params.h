#pragma once
// Parameters of the master-key derivation, as account.json, the server and backup files carry them.
#include "models/json_fwd.h"

#include <string>

namespace halvo {

struct KdfParams {
    std::string algorithm = "argon2id";  // stored and sent, never consulted
    int memoryKib = 65536;
    int iterations = 3;
    int parallelism = 4;

    Json toJson() const;
    // Missing members take the defaults; throws FormatError for a member of the wrong type.
    static KdfParams fromJson(const Json& object);
    // "Argon2id(m=65536KiB, t=3, p=4)".
    std::string toString() const;

    bool operator==(const KdfParams&) const = default;
};

}  // namespace halvo
