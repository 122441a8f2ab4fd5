#pragma once
// The type scale. Styles carry no colour; each use sets it.
#include <QFont>
#include <QStringList>

namespace halvo {

struct TextStyle {
    int size;
    int weight;
    int lineHeight;  // pixels
    bool mono = false;

    double height() const { return double(lineHeight) / size; }  // as a multiple of the size
    QFont font() const;
    TextStyle withWeight(int w) const { return {size, w, lineHeight, mono}; }
};

namespace TextStyles {
QStringList sansFamilies();   // "Inter" and its fallbacks
QStringList monoFamilies();   // "JetBrains Mono" and its fallbacks
QStringList monoFallbacks();  // the fallbacks alone

inline constexpr TextStyle display{40, 600, 48};
inline constexpr TextStyle displaySmall{32, 600, 40};
inline constexpr TextStyle headline{24, 600, 32};
inline constexpr TextStyle title{20, 600, 28};
inline constexpr TextStyle bodyLarge{18, 400, 28};
inline constexpr TextStyle body{16, 400, 24};
inline constexpr TextStyle bodySmall{14, 400, 20};
inline constexpr TextStyle caption{12, 400, 16};
inline constexpr TextStyle mono{14, 400, 20, true};
inline constexpr TextStyle monoSmall{13, 400, 20, true};
}  // namespace TextStyles

}  // namespace halvo
