#pragma once
// Decodes a byte stream as UTF-8 across reads: a character split between two chunks is
// joined, and malformed bytes become U+FFFD, so what comes out is always valid UTF-8.
#include <QByteArray>

#include <string>
#include <string_view>

namespace halvo {

class Utf8Stream {
  public:
    // The valid text of `bytes` joined to what the last call held back.
    std::string decode(std::string_view bytes);
    // The same for a chunk of output: the chunk itself, shared and not copied, when it is
    // whole valid text and nothing was held back.
    QByteArray decodeChunk(const QByteArray& chunk);
    // What is still held (an unfinished character) as replacement characters.
    std::string finish();

  private:
    std::string _held;
};

}  // namespace halvo
