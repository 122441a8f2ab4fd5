/*
 * Rebuilds the line being typed, byte by byte. Printable bytes are appended, a backspace or delete
 * removes one whole UTF-8 character, and bytes 3, 4 and 21 clear the line and make it known again.
 * Any other control byte, including a newline inside a paste, makes the line unknown until a
 * carriage return or a clear. Paste markers are consumed without being added. CurrentLine holds
 * the result and signals only when a new value differs.
 */
#include "features/sessions/line_tracker.h"

namespace halvo {

namespace {
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
}  // namespace

std::optional<std::string> LineTracker::feed(std::string_view text) {
    std::optional<std::string> finished;
    size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kPasteStart)) {
            _inPaste = true;
            i += kPasteStart.size();
            continue;
        }
        if (rest.starts_with(kPasteEnd)) {
            _inPaste = false;
            i += kPasteEnd.size();
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i++]);
        if (c == '\r' || (c == '\n' && !_inPaste)) {
            // Only a known, non-empty line is reported; when one chunk finishes several lines,
            // each one overwrites the last.
            if (_reliable && !_buffer.empty()) finished = _buffer;
            _buffer.clear();
            _reliable = true;
        } else if (c == 8 || c == 127) {
            // A whole character goes, not just its last UTF-8 byte.
            while (!_buffer.empty() && (static_cast<unsigned char>(_buffer.back()) & 0xC0) == 0x80)
                _buffer.pop_back();
            if (!_buffer.empty()) _buffer.pop_back();
        } else if (c == 3 || c == 4 || c == 21) {
            _buffer.clear();
            _reliable = true;
        } else if (c < 32) {
            _reliable = false;
        } else {
            _buffer.push_back(char(c));
        }
    }
    return finished;
}

std::optional<std::string> LineTracker::current() const {
    if (!_reliable) return std::nullopt;
    return _buffer;
}

void CurrentLine::set(std::optional<std::string> value) {
    if (value == _value) return;
    _value = std::move(value);
    Q_EMIT changed();
}

}  // namespace halvo
