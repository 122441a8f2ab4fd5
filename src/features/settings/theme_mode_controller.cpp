/*
 * Converts the theme mode to and from its stored text, and keeps the current mode in a controller
 * that notifies listeners only when the mode changes. Both loads, awaited or on the calling
 * thread, read the "theme_mode" settings member and pass the result through one path: absence
 * gives system and a non-string value throws. Setting publishes the new mode first and then writes
 * it.
 */
#include "features/settings/theme_mode_controller.h"

#include "core/vault/vault_providers.h"
#include "models/json.h"

#include <optional>

namespace halvo {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return QStringLiteral("light");
        case ThemeMode::dark:
            return QStringLiteral("dark");
        default:
            return QStringLiteral("system");
    }
}

ThemeMode themeModeFrom(const QString& name) {
    if (name == QLatin1String("light")) return ThemeMode::light;
    if (name == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

ThemeModeController::ThemeModeController(QString dataFolder, QObject* parent)
    : Notifier(parent), _stored("theme_mode", std::move(dataFolder)) {}

void ThemeModeController::_publish(ThemeMode mode) {
    // The same mode sends no change signal, so loading the mode already shown, or setting it
    // twice, does not re-render listeners.
    if (mode == _mode) return;
    _mode = mode;
    Q_EMIT changed();
}

void ThemeModeController::_take(const std::optional<Json>& stored) {
    if (!stored) {
        // A missing key counts as system, which also resets a mode published earlier.
        _publish(ThemeMode::system);
        return;
    }
    if (!stored->is_string()) throw FormatError("settings.json: theme_mode is not a string");
    _publish(themeModeFrom(QString::fromStdString(stored->get<std::string>())));
}

QCoro::Task<void> ThemeModeController::load() {
    auto reading = _stored.read();
    const std::optional<Json> stored = co_await reading;
    _take(stored);
}

void ThemeModeController::loadNow() {
    _take(_stored.readNow());
}

QCoro::Task<void> ThemeModeController::set(ThemeMode mode) {
    _publish(mode);
    auto writing = _stored.write(themeModeName(mode).toStdString());
    co_await writing;
}

const Provider<ThemeModeController> themeModeProvider{[](ProviderContainer&) {
    return std::make_unique<ThemeModeController>(vaultProviderOptions().dataFolder);
}};

}  // namespace halvo
