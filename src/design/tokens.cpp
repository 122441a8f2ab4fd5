#include "design/tokens.h"

#include <QApplication>

namespace halvo {

namespace {
std::optional<bool> g_animationsDisabled;
}

bool Motion::animationsDisabled() {
    if (g_animationsDisabled) return *g_animationsDisabled;
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

void Motion::overrideAnimationsDisabled(std::optional<bool> disabled) {
    g_animationsDisabled = disabled;
}

Motion::ms Motion::of(const QWidget*, ms duration) {
    return animationsDisabled() ? ms{0} : duration;
}

QColor withAlpha(const QColor& color, double alpha) {
    QColor c = color;
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

std::array<Shadow, 2> Elevation::level1(const QColor& color) {
    return {Shadow{withAlpha(color, 0.10), {0, 1}, 2, 0}, Shadow{withAlpha(color, 0.06), {0, 1}, 3, 1}};
}

std::array<Shadow, 2> Elevation::level2(const QColor& color) {
    return {Shadow{withAlpha(color, 0.09), {0, 1}, 2, 0}, Shadow{withAlpha(color, 0.05), {0, 2}, 6, 2}};
}

}  // namespace halvo
