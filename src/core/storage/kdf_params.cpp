#include "core/storage/kdf_params.h"
#include "models/json.h"

namespace halvo {

Json KdfParams::toJson() const {
    return Json{{"algorithm", algorithm},
                {"memory_kib", memoryKib},
                {"iterations", iterations},
                {"parallelism", parallelism}};
}

KdfParams KdfParams::fromJson(const Json& object) {
    KdfParams p;
    p.algorithm = jsonread::text(object, "algorithm", p.algorithm);
    p.memoryKib = jsonread::integer32(object, "memory_kib", p.memoryKib);
    p.iterations = jsonread::integer32(object, "iterations", p.iterations);
    p.parallelism = jsonread::integer32(object, "parallelism", p.parallelism);
    return p;
}

std::string KdfParams::toString() const {
    return "Argon2id(m=" + std::to_string(memoryKib) + "KiB, t=" + std::to_string(iterations) +
           ", p=" + std::to_string(parallelism) + ")";
}

}  // namespace halvo
