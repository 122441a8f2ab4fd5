// Colours taken where they are drawn: a role set after a fixed colour, a Qt widget that
// follows the theme, and a snack bar shown across a theme change.
#include "component_fixture.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"

#include <QLabel>
#include <QStyle>
#include <QStyleFactory>

using namespace halvo;
using namespace halvo::testing;

namespace {

class ThemeFollowTest : public ComponentTest {};

TEST_F(ThemeFollowTest, ARoleSetAfterAColourIsReadFromTheTheme) {
    auto* text = new HText(QStringLiteral("Expired"), TextStyles::bodySmall, &HalvoColors::text, &window);
    text->setColor(Qt::red);
    text->setColorRole(&HalvoColors::onDangerSoft);
    EXPECT_EQ(text->color(), HalvoColors::light().onDangerSoft);
    HalvoTheme::attach(&window, &HalvoColors::dark());
    EXPECT_EQ(text->color(), HalvoColors::dark().onDangerSoft);
}

TEST_F(ThemeFollowTest, AFollowerAppliesNowAndOnEveryChangeOfTheme) {
    auto* label = new QLabel(QStringLiteral("SHA256:abc"), &window);
    int applied = 0;
    followTheme(label, [label, &applied] {
        ++applied;
        setTextColor(label, HalvoTheme::colors(label).textMuted);
    });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), HalvoColors::light().textMuted);
    showWindow();
    // Moved to another tree, and the application's theme replaced.
    auto* other = new QWidget(&window);
    HalvoTheme::attach(other, &HalvoColors::dark());
    label->setParent(other);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), HalvoColors::dark().textMuted);
    HalvoTheme::attach(other, nullptr);
    HalvoTheme::attach(&window, nullptr);
    const int before = applied;
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();
    HalvoTheme::apply(*qApp, Brightness::dark);
    QApplication::processEvents();
    EXPECT_GT(applied, before);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), HalvoColors::dark().textMuted);
    // The other tests run on Qt's own style and palette.
    qApp->setStyleSheet(QString());
    QApplication::setStyle(QStyleFactory::create(style));
    QApplication::setPalette(palette);
}

TEST_F(ThemeFollowTest, ASnackBarTakesTheThemeInForceWhenItPaints) {
    showWindow();
    auto* bar = new HSnackBar(&window, QStringLiteral("Saved"), HTone::success);
    EXPECT_EQ(bar->fill(), HalvoColors::light().successSoft);
    HalvoTheme::attach(&window, &HalvoColors::dark());
    bar->grab();  // paints
    EXPECT_EQ(bar->fill(), HalvoColors::dark().successSoft);
    EXPECT_EQ(bar->messageText()->color(), HalvoColors::dark().onSuccessSoft);
}

}  // namespace
