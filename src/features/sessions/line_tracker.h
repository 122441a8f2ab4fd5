#pragma once
// Rebuilds the line being typed from the keystrokes sent to a session, as far as that
// can be known: cursor keys, Tab and pasted line breaks make it unknown until the next
// line starts.
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

class LineTracker {
  public:
    // The line this text finished (the last one when it finished several), or none.
    std::optional<std::string> feed(std::string_view text);
    // The line being typed, or none while it is not known.
    std::optional<std::string> current() const;

  private:
    std::string _buffer;
    bool _reliable = true;
    bool _inPaste = false;
};

}  // namespace halvo
