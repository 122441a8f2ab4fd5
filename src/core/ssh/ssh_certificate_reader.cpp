/*
 * Parses one OpenSSH certificate line. It takes the first two whitespace-separated fields, checks
 * that the type ends in the certificate suffix, Base64-decodes the second field, and walks the
 * decoded blob with WireReader in the certificate's field order. Any missing or truncated field
 * throws through need(). Along the way it rebuilds the plain public-key blob from the key type and
 * that type's number of key strings, so callers can compare it with a key.
 */
#include "core/ssh/ssh_certificate_reader.h"

#include "core/ssh/ssh_wire.h"

#include <map>

namespace halvo {

namespace {

constexpr std::string_view certSuffix = "-cert-v01@openssh.com";

[[noreturn]] void unreadable() {
    throw CertificateFormatError(
        "This certificate could not be read. Paste the whole line from the -cert.pub file.");
}

// Turns every absent wire field into the same "could not be read" error.
template <typename T>
T need(std::optional<T> v) {
    if (!v) unreadable();
    return *v;
}

std::optional<std::int64_t> instant(std::uint64_t raw) {
    // The value is reinterpreted as signed, so anything at or above 2^63 becomes negative. For
    // example, all-ones gives -1, which, like 0, yields no expiry.
    const auto v = static_cast<std::int64_t>(raw);
    if (v < 1 || v > 8'640'000'000'000LL) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) return std::nullopt;
        // Masking keeps only the last 24 bits, so the buffer never overflows however long the text
        // is.
        buffer = (buffer << 6 | static_cast<unsigned>(v)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

CertificateFields readCertificate(std::string_view line) {
    const auto ws = " \t\r\n\f\v";
    std::vector<std::string_view> fields;
    size_t at = line.find_first_not_of(ws);
    // Only the type and the blob are taken; a trailing comment field is never read.
    while (at != std::string_view::npos && fields.size() < 2) {
        const size_t end = line.find_first_of(ws, at);
        fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? end : line.find_first_not_of(ws, end);
    }
    if (fields.size() < 2 || fields[0].size() < certSuffix.size() || !fields[0].ends_with(certSuffix)) {
        throw CertificateFormatError(
            "This is not an SSH certificate. Certificate lines start with a type ending in "
            "-cert-v01@openssh.com.");
    }
    const auto blob = decodeBase64(fields[1]);
    if (!blob) unreadable();

    static const std::map<std::string, int, std::less<>> keyFields = {
        {"ssh-ed25519", 1},
        {"ssh-rsa", 2},
        {"ecdsa-sha2-nistp256", 2},
        {"ecdsa-sha2-nistp384", 2},
        {"ecdsa-sha2-nistp521", 2},
        {"sk-ssh-ed25519@openssh.com", 2},
        {"sk-ecdsa-sha2-nistp256@openssh.com", 3},
        {"ssh-dss", 4},
    };
    CertificateFields out;
    out.certificateBlob = *blob;
    WireReader r(*blob);
    out.type = std::string(need(r.string()));
    // The type inside the blob must equal the type written in the text.
    if (out.type != fields[0]) unreadable();
    const std::string keyType = out.type.substr(0, out.type.size() - certSuffix.size());
    const auto count = keyFields.find(keyType);
    if (count == keyFields.end())
        throw CertificateFormatError("Certificates for " + keyType + " keys are not supported.");
    need(r.string());  // nonce
    // The key blob is rebuilt as the length-prefixed type followed by the key's own
    // length-prefixed strings.
    putString(out.publicKeyBlob, keyType);
    for (int i = 0; i < count->second; ++i) putString(out.publicKeyBlob, need(r.string()));
    need(r.u64());  // serial
    // Any certificate type value other than 1 is refused with the host-certificate sentence.
    if (need(r.u32()) != 1)
        throw CertificateFormatError("This is a host certificate. Signing in needs a user certificate.");
    out.keyId = std::string(need(r.string()));
    // The principals field is itself a list of strings, read with its own reader until it is used
    // up.
    WireReader principals(need(r.string()));
    while (!principals.atEnd()) out.principals.emplace_back(need(principals.string()));
    need(r.u64());  // valid after
    out.validBefore = instant(need(r.u64()));
    for (int i = 0; i < 3; ++i) need(r.string());  // critical options, extensions, reserved
    out.caKeyBlob = std::string(need(r.string()));
    // The signature only has to be present; it is not checked here.
    need(r.string());  // signature
    return out;
}

}  // namespace halvo
