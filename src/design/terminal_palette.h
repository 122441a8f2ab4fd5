#pragma once
// The colours of one terminal scheme.
#include <QColor>

namespace halvo {

struct TerminalPalette {
    QColor background, foreground, cursor, selection;
    QColor black, red, green, yellow, blue, magenta, cyan, white;
    QColor brightBlack, brightRed, brightGreen, brightYellow, brightBlue, brightMagenta, brightCyan,
        brightWhite;

    // ANSI colour numbers 0 to 15.
    QColor ansi(int i) const;
    friend bool operator==(const TerminalPalette&, const TerminalPalette&) = default;
};

}  // namespace halvo
