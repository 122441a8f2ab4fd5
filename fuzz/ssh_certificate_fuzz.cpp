#include "core/ssh/ssh_certificate_reader.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        halvo::readCertificate(input);
    } catch (const halvo::CertificateFormatError&) {
    }
    return 0;
}
