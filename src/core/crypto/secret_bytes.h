#pragma once
// Bytes of a key or password that are wiped when they go away, copies included.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvo {

// Plain bytes that are not secret (salts, nonces, public keys).
using Bytes = std::vector<std::uint8_t>;

class SecretBytes {
  public:
    SecretBytes() = default;
    // `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    SecretBytes(const void* data, std::size_t size);
    // The UTF-8 bytes of a text (a password).
    static SecretBytes fromText(std::string_view text);

    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::uint8_t* data() { return _bytes.data(); }
    const std::uint8_t* data() const { return _bytes.data(); }
    std::size_t size() const { return _bytes.size(); }
    bool empty() const { return _bytes.empty(); }
    // Wipes and empties.
    void clear();

    // Compares in constant time for equal sizes.
    bool operator==(const SecretBytes& other) const;

  private:
    std::vector<std::uint8_t> _bytes;
};

}  // namespace halvo
