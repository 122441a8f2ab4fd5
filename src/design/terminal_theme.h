#pragma once
// What the terminal view draws with: its colours and its text style.
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>

namespace halvo {

struct TerminalTheme {
    QColor cursor{0x4D, 0xBF, 0xAE};
    QColor selection{0x4D, 0xBF, 0xAE, 0x4D};
    QColor foreground{0xE5, 0xE7, 0xEB};
    QColor background{0x0D, 0x0D, 0x0D};
    std::array<QColor, 16> ansi{};  // black, red, ... brightWhite
    QColor searchHitBackground;
    QColor searchHitBackgroundCurrent;
    QColor searchHitForeground;
};

struct TerminalTextStyle {
    QString fontFamily = QStringLiteral("JetBrains Mono");
    QStringList fontFamilyFallback;
    double fontSize = 14;
    double height = 1.4285714285714286;  // line height as a multiple of the size
};

}  // namespace halvo
