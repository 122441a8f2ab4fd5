#pragma once
// Reads an OpenSSH certificate line's wire form. No Qt: fuzzed on its own.
#include "models/json_fwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

// Certificate text that cannot be read: unreadable input like any other.
struct CertificateFormatError : FormatError {
    using FormatError::FormatError;
};

struct CertificateFields {
    std::string type;
    std::string keyId;
    std::vector<std::string> principals;
    std::optional<std::int64_t> validBefore;  // seconds since the epoch
    std::string caKeyBlob;
    std::string certificateBlob;
    std::string publicKeyBlob;
};

// Throws CertificateFormatError.
CertificateFields readCertificate(std::string_view line);

// Standard Base64 (padding optional); none when the text is not Base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace halvo
