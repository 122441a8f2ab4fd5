#pragma once
// The app's theme mode (system, light or dark), kept under "theme_mode" in settings.json.
#include "core/state/provider.h"
#include "core/storage/settings_member.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace halvo {

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);
// "light" and "dark" give those; any other text, or nothing, gives system.
ThemeMode themeModeFrom(const QString& name);

class ThemeModeController : public Notifier {
    Q_OBJECT
  public:
    // `dataFolder` empty: the platform's data folder.
    explicit ThemeModeController(QString dataFolder = {}, QObject* parent = nullptr);

    ThemeMode state() const { return _mode; }

    // A stored value that is not text fails the load and the mode stays.
    QCoro::Task<void> load();
    // The same on the calling thread: the stored theme must be in force before the first
    // screen is built, or that screen shows the other theme's colours for a while.
    void loadNow();
    // Publishes at once, then writes the key; the other keys stay as they are.
    QCoro::Task<void> set(ThemeMode mode);

  private:
    void _publish(ThemeMode mode);
    void _take(const std::optional<Json>& stored);

    SettingsMember _stored;
    ThemeMode _mode = ThemeMode::system;
};

extern const Provider<ThemeModeController> themeModeProvider;

}  // namespace halvo
