#pragma once
// The theme: the design colours attached to the application (or to one widget tree),
// the layout class, and the Qt palette, fonts and style made from a palette.
#include "design/halvo_colors.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace halvo {

enum class Brightness { dark, light };

struct HalvoThemeData {
    Brightness brightness;
    const HalvoColors* colors;
    QPalette palette;
    QFont font;
    QString styleSheet;  // tooltips
};

HalvoThemeData halvoTheme(Brightness brightness);

class HalvoTheme {
  public:
    static constexpr int kCompactBelow = 840;

    // The colours of the nearest theme above `context` (a widget given its own with
    // `attach`, else the application's); the dark palette when there is none.
    static const HalvoColors& colors(const QWidget* context = nullptr);
    static bool isCompact(const QWidget* context);
    static bool isCompactWidth(double logicalWidth) { return logicalWidth < kCompactBelow; }

    // Installs the theme on the application: palette, fonts, style and colours.
    static void apply(QApplication& app, Brightness brightness);
    static void attach(QWidget* widget, const HalvoColors* colors);
};

// Registers the bundled Inter and JetBrains Mono once, so nothing depends on what
// is installed.
void loadHalvoFonts();

// Registers a font file bundled in the resources, as QFontDatabase::addApplicationFont
// does, but reading it in place rather than from a copy of the whole file.
int addBundledFont(const QString& resource);

}  // namespace halvo
