#include "app/halvo_window.h"

#include "app/halvo_root.h"
#include "core/state/observe.h"
#include "design/halvo_theme.h"
#include "features/settings/theme_mode_controller.h"
#include "platform/system_color_scheme.h"

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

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

void HalvoWindow::_applyTheme(Brightness brightness) {
    if (_brightness == brightness) return;
    _brightness = brightness;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    HalvoTheme::apply(*app, brightness);
    // Painted components read the colours when they paint.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

HalvoWindow::HalvoWindow(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    paletteBrightness();
    auto& system = container.read(systemColorSchemeProvider);
    system.start();
    auto& mode = container.read(themeModeProvider);
    auto retheme = [this, &system, &mode] { _applyTheme(brightnessFor(mode.state(), system.state())); };
    observe(mode, this, retheme);
    QObject::connect(&system, &SystemColorScheme::changed, this, retheme);
    setWindowTitle(QStringLiteral("Halvo"));
    setObjectName(QStringLiteral("halvoWindow"));
    resize(1280, 720);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _root = new HalvoRoot(container, this);
    layout->addWidget(_root);
}

}  // namespace halvo
