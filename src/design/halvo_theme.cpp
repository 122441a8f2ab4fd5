#include "design/halvo_theme.h"

#include "design/halvo_style.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QResource>
#include <QWidget>

namespace halvo {

namespace {

const char kColorsProperty[] = "halvoColors";

const HalvoColors* colorsOn(const QObject* o) {
    const QVariant v = o->property(kColorsProperty);
    return v.isValid() ? reinterpret_cast<const HalvoColors*>(v.value<quintptr>()) : nullptr;
}

}  // namespace

HalvoThemeData halvoTheme(Brightness brightness) {
    const HalvoColors& c = brightness == Brightness::dark ? HalvoColors::dark() : HalvoColors::light();
    QPalette p;
    auto set = [&](QPalette::ColorRole role, const QColor& color) { p.setColor(QPalette::All, role, color); };
    set(QPalette::Window, c.background);
    set(QPalette::WindowText, c.text);
    set(QPalette::Base, c.surface);
    set(QPalette::AlternateBase, c.surfaceSunken);
    set(QPalette::Text, c.text);
    set(QPalette::Button, c.surface);
    set(QPalette::ButtonText, c.text);
    set(QPalette::BrightText, c.onAccent);
    set(QPalette::PlaceholderText, c.textMuted);
    set(QPalette::Highlight, withAlpha(c.accent, 0.28));  // text selection
    set(QPalette::HighlightedText, c.text);
    set(QPalette::ToolTipBase, c.surfaceRaised);
    set(QPalette::ToolTipText, c.text);
    set(QPalette::Link, c.accent);
    set(QPalette::Light, c.surfaceRaised);
    set(QPalette::Midlight, c.border);
    set(QPalette::Mid, c.borderStrong);
    set(QPalette::Dark, c.surfaceSunken);
    set(QPalette::Shadow, c.shadow);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.textDisabled);

    QFont font = TextStyles::body.font();
    const QString tip =
        QStringLiteral(
            "QToolTip { color: %1; background-color: %2; border: 1px solid %3; border-radius: 8px;"
            " padding: 8px 12px; font-family: \"Inter\"; font-size: 14px; }")
            .arg(c.text.name(), c.surfaceRaised.name(), c.border.name());
    return {brightness, &c, p, font, tip};
}

const HalvoColors& HalvoTheme::colors(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget())
        if (const HalvoColors* c = colorsOn(w)) return *c;
    if (qApp)
        if (const HalvoColors* c = colorsOn(qApp)) return *c;
    return HalvoColors::dark();
}

bool HalvoTheme::isCompact(const QWidget* context) {
    const QWidget* window = context ? context->window() : nullptr;
    return window && isCompactWidth(window->width());
}

namespace {

// The tooltip's window is cut to its rounded outline: without it the window's own square
// corners show around the rounded face the style sheet draws. A shaped window needs no
// compositing manager, which a translucent one would.
class TooltipCorners : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->windowType() == Qt::ToolTip) {
            // After the label's own handler, which sets a mask of its own on a resize.
            QPointer<QWidget> tip(static_cast<QWidget*>(watched));
            QMetaObject::invokeMethod(
                this,
                [tip] {
                    if (!tip) return;
                    QPainterPath outline;
                    outline.addRoundedRect(QRectF(tip->rect()), Radii::control, Radii::control);
                    tip->setMask(QRegion(outline.toFillPolygon().toPolygon()));
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

void HalvoTheme::apply(QApplication& app, Brightness brightness) {
    loadHalvoFonts();
    if (!app.findChild<QObject*>(QStringLiteral("tooltipCorners"), Qt::FindDirectChildrenOnly)) {
        auto* corners = new TooltipCorners(&app);
        corners->setObjectName(QStringLiteral("tooltipCorners"));
        app.installEventFilter(corners);
    }
    const HalvoThemeData theme = halvoTheme(brightness);
    // First, so that widgets told of the new palette already read the new colours.
    app.setProperty(kColorsProperty, QVariant::fromValue(quintptr(theme.colors)));
    app.setStyle(new HalvoStyle(*theme.colors));  // the application owns it
    app.setPalette(theme.palette);
    app.setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
}

void HalvoTheme::attach(QWidget* widget, const HalvoColors* colors) {
    widget->setProperty(kColorsProperty, colors ? QVariant::fromValue(quintptr(colors)) : QVariant());
}

namespace {

class ThemeFollower : public QObject {
  public:
    ThemeFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), _apply(std::move(apply)) {
        widget->installEventFilter(this);
        _apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Not PaletteChange: followers set palettes themselves. StyleChange comes after a
        // new style (and the application's style sheet) polished the widget again, which
        // may have put an older palette back.
        switch (event->type()) {
            case QEvent::ApplicationPaletteChange:
            case QEvent::StyleChange:
            case QEvent::ParentChange:
            case QEvent::Polish:
                _apply();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> _apply;
};

}  // namespace

void followTheme(QWidget* widget, std::function<void()> apply) {
    new ThemeFollower(widget, std::move(apply));
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
            palette.setColor(group, role, color);
    widget->setPalette(palette);
}

int addBundledFont(const QString& resource) {
    // Uncompressed resource data stays mapped for the life of the library, so the font
    // database can keep a raw view of it: no heap copy, and only the tables read are paged in.
    const QResource file(resource);
    if (file.isValid() && file.compressionAlgorithm() == QResource::NoCompression && file.data())
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));
    return QFontDatabase::addApplicationFont(resource);
}

void loadHalvoFonts() {
    static const bool loaded = [] {
        for (const char* name :
             {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "JetBrainsMono-Regular.ttf",
              "JetBrainsMono-Bold.ttf", "JetBrainsMono-Italic.ttf", "JetBrainsMono-BoldItalic.ttf"})
            if (addBundledFont(QStringLiteral(":/fonts/") + QLatin1String(name)) < 0)
                qWarning("could not load the bundled font %s", name);
        return true;
    }();
    (void)loaded;
}

}  // namespace halvo
