#pragma once
// The main window: "Halvo", 1280 by 720, holding the root, themed by the theme mode and,
// in system mode, by the desktop's light or dark preference.
#include "core/state/provider.h"
#include "design/halvo_theme.h"
#include "features/settings/theme_mode_controller.h"
#include "platform/system_color_scheme.h"

#include <QWidget>

#include <optional>

namespace halvo {

class HalvoRoot;

Brightness brightnessFor(ThemeMode mode, SystemScheme system);

class HalvoWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HalvoWindow(ProviderContainer& container, QWidget* parent = nullptr);
    HalvoRoot* root() const { return _root; }
    std::optional<Brightness> brightness() const { return _brightness; }

  private:
    void _applyTheme(Brightness brightness);

    HalvoRoot* _root;
    std::optional<Brightness> _brightness;
};

}  // namespace halvo
