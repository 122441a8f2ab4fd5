#pragma once
// The theme: the design colours attached to the application (or to one widget tree),
// the layout class, and the Qt palette, fonts and style made from a palette.
//
// Colours
// -------
// Colours are read when painting, never stored at construction. The theme can change at
// any moment (the user's switch, the desktop's preference), and a widget may be built
// before, during or after a change, so a colour taken once goes stale:
// - a widget that paints takes `HalvoTheme::colors(this)` in its paintEvent;
// - text takes a colour role, not a colour: `HText` (and `HIconView`, `HButton` content
//   roles) resolve the role where they draw;
// - a Qt widget that cannot read its colours when painting (a selectable QLabel, a text
//   editor, a terminal view given a theme) gets them through `followTheme`, which applies
//   them now and again on every change of theme;
// - no colour and no style sheet with a colour in it is computed in a constructor.
// The stored theme is applied before the first screen is built (AppTheme), so the first
// frames show the right colours too.
#include "design/halvo_colors.h"

#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>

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

// Calls `apply` now and again whenever the theme reaching `widget` changes (the
// application's palette or style is replaced, or the widget moves to another tree); for
// the Qt widgets that keep colours of their own. Ends with the widget.
void followTheme(QWidget* widget, std::function<void()> apply);
// A label's (or any widget's) text colour through its palette, for `followTheme`.
void setTextColor(QWidget* widget, const QColor& color);

// Registers the bundled Inter and JetBrains Mono once, so nothing depends on what
// is installed.
void loadHalvoFonts();

// Registers a font file bundled in the resources, as QFontDatabase::addApplicationFont
// does, but reading it in place rather than from a copy of the whole file.
int addBundledFont(const QString& resource);

}  // namespace halvo
