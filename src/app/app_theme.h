#pragma once
// The application's theme: the theme mode and, in system mode, the desktop's light or dark
// preference. A change blends the toolkit's colours over 200 ms and switches the design
// colours halfway; the first theme, the stored one, is set at once on construction.
#include "core/state/provider.h"
#include "design/halvo_theme.h"
#include "features/settings/theme_mode_controller.h"
#include "platform/system_color_scheme.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <optional>

namespace halvo {

Brightness brightnessFor(ThemeMode mode, SystemScheme system);

class AppTheme : public QObject {
    Q_OBJECT
  public:
    explicit AppTheme(ProviderContainer& container, QObject* parent = nullptr);
    std::optional<Brightness> brightness() const { return _brightness; }

  private:
    void _apply(Brightness brightness);

    std::optional<Brightness> _brightness;
    QPointer<QVariantAnimation> _themeChange;
};

}  // namespace halvo
