#pragma once
// Spacing, radii, layout insets, motion and elevation.
#include <QColor>
#include <QPointF>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace halvo {

namespace Spacing {
inline constexpr int s2 = 2, s4 = 4, s8 = 8, s12 = 12, s16 = 16, s24 = 24, s32 = 32, s40 = 40, s48 = 48;
}

namespace Radii {
inline constexpr int small = 4;    // tags, checkbox boxes, segments, skeleton lines, progress bars
inline constexpr int control = 8;  // controls, fields, buttons, banners, menus, tooltips
inline constexpr int card = 12;    // cards, dialogs, sheets
inline constexpr int pill = 9999;
}  // namespace Radii

namespace Insets {
inline constexpr int cardPadding(bool compact) {
    return compact ? 16 : 24;
}
inline constexpr int sheetInset(bool compact) {
    return compact ? 8 : 32;
}
inline constexpr int pageSide(bool compact) {
    return compact ? 16 : 32;
}
}  // namespace Insets

class Motion {
  public:
    using ms = std::chrono::milliseconds;
    static constexpr ms control{150};       // hover, press, selection, field outline
    static constexpr ms screenSwitch{200};  // root switch, strength meter, sync status line
    static constexpr ms themeChange{200};   // set directly, not through `of`
    static constexpr ms skeletonHalfCycle{400};

    // The duration, or zero when the desktop asks for no animations.
    static ms of(const QWidget* context, ms duration);
    // Animations are on unless the desktop's setting turns them off (read once).
    static bool animationsDisabled();
    // Tests and the settings can force the answer; unset, the desktop decides.
    static void overrideAnimationsDisabled(std::optional<bool> disabled);
    // The desktop's own answer, read now: on Linux GNOME's enable-animations key
    // where gsettings has it; nothing known when the desktop has no such setting.
    static std::optional<bool> readDesktopAnimationsDisabled();
    // Starts asking the desktop now (again, forgetting an earlier answer), so that the
    // first animationsDisabled() finds the answer ready instead of waiting for it.
    static void askDesktopEarly();
    // As animationsDisabled(), but nothing while the question asked early is still out
    // (never waits for it).
    static std::optional<bool> animationsDisabledIfKnown();
    // Calls `then` once the answer is known: at once if it is, otherwise when the desktop
    // answers, unless `context` is gone by then.
    static void whenAnimationsKnown(QObject* context, std::function<void()> then);
};

struct Shadow {
    QColor color;
    QPointF offset;
    double blur;
    double spread;
};

namespace Elevation {
std::array<Shadow, 2> level1(const QColor& color);
std::array<Shadow, 2> level2(const QColor& color);
}  // namespace Elevation

// `color` with its alpha replaced by `alpha` (0 to 1).
QColor withAlpha(const QColor& color, double alpha);

}  // namespace halvo
