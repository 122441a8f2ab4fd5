#include "features/settings/theme_mode_controller.h"

#include "core/vault/vault_providers.h"
#include "models/json.h"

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
    : Notifier(parent), _store(std::move(dataFolder)) {}

void ThemeModeController::_publish(ThemeMode mode) {
    if (mode == _mode) return;
    _mode = mode;
    Q_EMIT changed();
}

QCoro::Task<void> ThemeModeController::_prepare() {
    if (_prepared) co_return;
    auto init = _store.init();
    co_await init;
    _prepared = true;
}

QCoro::Task<void> ThemeModeController::load() {
    auto prepare = _prepare();
    co_await prepare;
    auto reading = _store.loadSettings();
    const Json settings = co_await reading;
    const auto it = settings.find("theme_mode");
    if (it == settings.end() || it->is_null()) {
        _publish(ThemeMode::system);
        co_return;
    }
    if (!it->is_string()) throw FormatError("settings.json: theme_mode is not a string");
    _publish(themeModeFrom(QString::fromStdString(it->get<std::string>())));
}

QCoro::Task<void> ThemeModeController::set(ThemeMode mode) {
    _publish(mode);
    auto prepare = _prepare();
    co_await prepare;
    auto writing = _store.saveSetting("theme_mode", themeModeName(mode).toStdString());
    co_await writing;
}

const Provider<ThemeModeController> themeModeProvider{[](ProviderContainer&) {
    return std::make_unique<ThemeModeController>(vaultProviderOptions().dataFolder);
}};

}  // namespace halvo
