#pragma once
// Pictures of one widget in both themes, for tests from the design layer up.
#include "design/halvo_theme.h"
#include "support/screenshots.h"

#include <QApplication>

namespace halvo::test {

// Saves `widget` as artefacts/<area>/<name>.png in the dark theme and as <name>-light.png in
// the light one, and leaves the application dark; `settle` runs before each picture (for
// what must finish painting first).
template <typename Settle>
void saveShotsInBothThemes(QWidget* widget, const QString& area, const QString& name, Settle settle) {
    HalvoTheme::apply(*qApp, Brightness::dark);
    settle();
    saveShot(widget, area, name);
    HalvoTheme::apply(*qApp, Brightness::light);
    settle();
    saveShot(widget, area, name + QStringLiteral("-light"));
    HalvoTheme::apply(*qApp, Brightness::dark);
}

inline void saveShotsInBothThemes(QWidget* widget, const QString& area, const QString& name) {
    saveShotsInBothThemes(widget, area, name, [] {});
}

}  // namespace halvo::test
