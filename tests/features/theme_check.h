#pragma once
// Switching the theme under a built screen: every visible text must then be drawn in a
// colour of the theme in force, never one kept from the theme it was built under.
#include "design/components/h_text.h"
#include "design/halvo_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace halvo::test {

inline QSet<QRgb> themeColors(const HalvoColors& c) {
    QSet<QRgb> all;
    for (const QColor* color :
         {&c.background,    &c.surface,       &c.surfaceRaised, &c.surfaceSunken, &c.text,
          &c.textSecondary, &c.textMuted,     &c.textDisabled,  &c.onAccent,      &c.border,
          &c.borderStrong,  &c.accent,        &c.accentStrong,  &c.accentSoft,    &c.onAccentSoft,
          &c.focus,         &c.danger,        &c.dangerSoft,    &c.onDangerSoft,  &c.warning,
          &c.warningSoft,   &c.onWarningSoft, &c.success,       &c.successSoft,   &c.onSuccessSoft,
          &c.shadow})
        all.insert(color->rgb());
    return all;
}

// The text colour a widget draws with, for the kinds of widget that show text; nothing for
// the others and for rich text that carries colours of its own.
inline std::optional<QColor> inkOf(const QWidget* w) {
    if (auto* t = qobject_cast<const HText*>(w)) {
        if (t->text().isEmpty()) return std::nullopt;
        return t->color();
    }
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty() || l->text().contains(QLatin1String("color:"))) return std::nullopt;
        return l->palette().color(QPalette::Active, l->foregroundRole());
    }
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
        qobject_cast<const QTextEdit*>(w))
        return w->palette().color(QPalette::Active, QPalette::Text);
    return std::nullopt;
}

// Applies `brightness` to the application as the theme switch does and checks each text
// shown under `root`; `where` names the screen in the failure. Returns how many were checked.
inline int expectTextsFollowTheme(QWidget* root, Brightness brightness, const std::string& where) {
    HalvoTheme::apply(*qApp, brightness);
    QApplication::processEvents();
    const HalvoColors& theme = HalvoTheme::colors(root);
    EXPECT_EQ(&theme, brightness == Brightness::dark ? &HalvoColors::dark() : &HalvoColors::light()) << where;
    const QSet<QRgb> allowed = themeColors(theme);
    int checked = 0;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const std::optional<QColor> ink = inkOf(w);
        if (!ink) continue;
        ++checked;
        EXPECT_TRUE(allowed.contains(ink->rgb()))
            << where << ": " << w->metaObject()->className() << " \"" << w->objectName().toStdString()
            << "\" ("
            << (qobject_cast<HText*>(w) ? qobject_cast<HText*>(w)->text().left(40).toStdString() : "")
            << ") is drawn in " << ink->name().toStdString() << ", not a colour of the "
            << (brightness == Brightness::dark ? "dark" : "light") << " theme";
    }
    return checked;
}

// Applies the light theme now; at its end puts the application back on the dark fallback
// colours and Qt's own style and palette, which the other tests of a program run on.
class ThemeScope {
  public:
    ThemeScope() : _style(QApplication::style()->name()), _palette(QApplication::palette()) {
        HalvoTheme::apply(*qApp, Brightness::light);
    }
    ~ThemeScope() {
        HalvoTheme::apply(*qApp, Brightness::dark);
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(_style));
        QApplication::setPalette(_palette);
    }
    ThemeScope(const ThemeScope&) = delete;
    ThemeScope& operator=(const ThemeScope&) = delete;

  private:
    QString _style;
    QPalette _palette;
};

// Dark, light and dark again: a colour taken at construction fails at least one of them,
// whichever theme the screen was built under.
inline void expectTextsFollowBothThemes(QWidget* root, const std::string& where) {
    for (Brightness b : {Brightness::dark, Brightness::light, Brightness::dark}) {
        const int checked = expectTextsFollowTheme(root, b, where);
        EXPECT_GT(checked, 0) << where << ": no text shown";
    }
}

}  // namespace halvo::test
