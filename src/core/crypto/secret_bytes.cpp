/*
 * Holds key and password bytes in a vector that is wiped over its whole capacity whenever it is
 * emptied, reassigned or destroyed.
 */
#include "core/crypto/secret_bytes.h"

#include <sodium.h>

#include <cstring>

namespace halvo {

SecretBytes::SecretBytes(std::size_t size) : _bytes(size, 0) {}

// The vector starts zeroed. The guard skips memcpy for size 0, where `data` may be null.
SecretBytes::SecretBytes(const void* data, std::size_t size) : _bytes(size) {
    if (size) std::memcpy(_bytes.data(), data, size);
}

SecretBytes SecretBytes::fromText(std::string_view text) {
    return SecretBytes(text.data(), text.size());
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.data(), other.size()) {}

// A moved-from vector is only guaranteed to be valid, not empty; clearing it leaves `other` empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : _bytes(std::move(other._bytes)) {
    other._bytes.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        // The old bytes are wiped first. clear keeps the capacity, so resize can reuse that same
        // storage.
        clear();
        _bytes.resize(other.size());
        if (!_bytes.empty()) std::memcpy(_bytes.data(), other.data(), _bytes.size());
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old storage is wiped before the move assignment releases it.
        clear();
        _bytes = std::move(other._bytes);
        other._bytes.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    clear();
}

void SecretBytes::clear() {
    // Wipe the whole allocation, not only the bytes in use.
    if (_bytes.capacity()) sodium_memzero(_bytes.data(), _bytes.capacity());
    _bytes.clear();
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    if (size() != other.size()) return false;
    // Two empty buffers compare equal without calling sodium_memcmp.
    return size() == 0 || sodium_memcmp(data(), other.data(), size()) == 0;
}

}  // namespace halvo
