#include "app/app_theme.h"

#include "core/errors/error_recorder.h"
#include "core/state/observe.h"
#include "design/tokens.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace halvo {

namespace {

// Without a stated preference, the platform's default window colour decides (read
// once, before our own palette replaces it).
Brightness paletteBrightness() {
    static const Brightness guessed = [] {
        const QColor window = QApplication::palette().color(QPalette::Window);
        return window.lightness() < 128 ? Brightness::dark : Brightness::light;
    }();
    return guessed;
}

}  // namespace

Brightness brightnessFor(ThemeMode mode, SystemScheme system) {
    if (mode == ThemeMode::light) return Brightness::light;
    if (mode == ThemeMode::dark) return Brightness::dark;
    if (system == SystemScheme::light) return Brightness::light;
    if (system == SystemScheme::dark) return Brightness::dark;
    return paletteBrightness();
}

namespace {

QPalette mixed(const QPalette& from, const QPalette& to, double t) {
    QPalette out = to;
    for (int g = 0; g < int(QPalette::NColorGroups); ++g) {
        for (int r = 0; r < int(QPalette::NColorRoles); ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            const QColor a = from.color(group, role), b = to.color(group, role);
            out.setColor(group, role,
                         QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                          a.greenF() + (b.greenF() - a.greenF()) * t,
                                          a.blueF() + (b.blueF() - a.blueF()) * t,
                                          a.alphaF() + (b.alphaF() - a.alphaF()) * t));
        }
    }
    return out;
}

void repaintAll() {
    // Painted components read the colours when they paint.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

}  // namespace

void AppTheme::_apply(Brightness brightness) {
    if (_brightness == brightness) return;
    const bool first = !_brightness.has_value();
    _brightness = brightness;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    delete _themeChange;
    if (first || Motion::animationsDisabled()) {
        HalvoTheme::apply(*app, brightness);
        repaintAll();
        return;
    }
    // The toolkit's colours blend over the change; the design colours switch halfway.
    const QPalette from = app->palette();
    const QPalette to = halvoTheme(brightness).palette;
    auto* change = new QVariantAnimation(this);
    _themeChange = change;
    change->setDuration(int(Motion::themeChange.count()));
    change->setStartValue(0.0);
    change->setEndValue(1.0);
    auto switched = std::make_shared<bool>(false);
    connect(change, &QVariantAnimation::valueChanged, this,
            [app, brightness, from, to, switched](const QVariant& v) {
                const double t = v.toDouble();
                if (!*switched && t >= 0.5) {
                    *switched = true;
                    HalvoTheme::apply(*app, brightness);
                    repaintAll();
                }
                app->setPalette(*switched && t >= 1.0 ? to : mixed(from, to, t));
            });
    connect(change, &QVariantAnimation::finished, this, [app, brightness, to, switched] {
        if (!*switched) HalvoTheme::apply(*app, brightness);
        app->setPalette(to);
        repaintAll();
    });
    change->start(QAbstractAnimation::DeleteWhenStopped);
}

AppTheme::AppTheme(ProviderContainer& container, QObject* parent) : QObject(parent) {
    paletteBrightness();
    auto& system = container.read(systemColorSchemeProvider);
    system.start();
    auto& mode = container.read(themeModeProvider);
    // The stored mode is read here, before the root builds its first screen: read later, it
    // would land while the first screens are being built and re-theme them in mid-animation.
    // A small file read on the event loop is cheaper than a wrong first frame.
    try {
        mode.loadNow();
    } catch (...) {
        recordError(std::current_exception(), {});  // the default stays in force
    }
    auto retheme = [this, &system, &mode] { _apply(brightnessFor(mode.state(), system.state())); };
    observe(mode, this, retheme);
    connect(&system, &SystemColorScheme::changed, this, retheme);
}

}  // namespace halvo
