#pragma once
// Rebuilds the line being typed from the keystrokes sent to a session, as far as that
// can be known: cursor keys, Tab and pasted line breaks make it unknown until the next
// line starts.
#include "core/state/provider.h"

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

// The line being typed in a session, none while it is not known.
class CurrentLine : public Notifier {
    Q_OBJECT
  public:
    using Notifier::Notifier;
    const std::optional<std::string>& value() const { return _value; }
    void set(std::optional<std::string> value);

  private:
    std::optional<std::string> _value = std::string();
};

}  // namespace halvo
