// Renders every input and button component in both palettes, wide and compact, to
// PNGs in artefacts/components for a reviewer to look at.
#include "component_fixture.h"
#include "design/components/field_icon_button.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_segmented.h"
#include "design/components/h_select.h"
#include "design/components/h_switch_row.h"
#include "design/components/h_text_field.h"
#include "design/text_styles.h"
#include "support/screenshots.h"

#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace halvo;

namespace {

QLabel* heading(const QString& text, const HalvoColors& c) {
    auto* label = new QLabel(text);
    label->setFont(TextStyles::title.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c.text);
    label->setPalette(p);
    return label;
}

// Lays `widgets` out in rows of `columns`, each keeping its own width.
QWidget* grid(const QList<QWidget*>& widgets, int columns) {
    auto* box = new QWidget;
    auto* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(8);
    for (int i = 0; i < widgets.size(); ++i)
        layout->addWidget(widgets[i], i / columns, i % columns, Qt::AlignLeft | Qt::AlignVCenter);
    layout->setColumnStretch(columns, 1);
    return box;
}

HButton* button(const QString& label, HButtonVariant variant, HButtonSize size = HButtonSize::md,
                bool action = true) {
    auto* b = new HButton(label, variant);
    b->setButtonSize(size);
    if (action) b->setOnPressed([] {});
    return b;
}

struct Gallery {
    QWidget root;
    HButton* focusedButton = nullptr;
    HButton* hoveredButton = nullptr;
    HButton* pressedButton = nullptr;
    HTextField* focusedField = nullptr;

    Gallery(const HalvoColors& c, bool compact) {
        HalvoTheme::attach(&root, &c);
        root.setAutoFillBackground(true);
        QPalette p = root.palette();
        p.setColor(QPalette::Window, c.background);
        root.setPalette(p);
        const int side = Insets::pageSide(compact);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(side, 24, side, 24);
        column->setSpacing(12);
        const int perRow = compact ? 2 : 4;

        column->addWidget(heading(QStringLiteral("Buttons"), c));
        QList<QWidget*> buttons;
        for (HButtonSize size : {HButtonSize::sm, HButtonSize::md, HButtonSize::lg})
            for (auto [name, variant] :
                 {std::pair{"Primary", HButtonVariant::primary},
                  std::pair{"Secondary", HButtonVariant::secondary},
                  std::pair{"Ghost", HButtonVariant::ghost}, std::pair{"Danger", HButtonVariant::danger}})
                buttons << button(QString::fromLatin1(name), variant, size);
        for (HButtonVariant variant : {HButtonVariant::primary, HButtonVariant::secondary,
                                       HButtonVariant::ghost, HButtonVariant::danger})
            buttons << button(QStringLiteral("Disabled"), variant, HButtonSize::md, false);
        auto* withIcons = button(QStringLiteral("New host"), HButtonVariant::primary);
        withIcons->setIcon(Icons::add);
        auto* trailing = button(QStringLiteral("Next"), HButtonVariant::secondary);
        trailing->setTrailingIcon(Icons::chevronRight);
        auto* loading = button(QStringLiteral("Save"), HButtonVariant::primary, HButtonSize::md, false);
        loading->setLoading(true);
        loading->setLoadingLabel(QStringLiteral("Saving…"));
        focusedButton = button(QStringLiteral("Focused"), HButtonVariant::secondary);
        hoveredButton = button(QStringLiteral("Hovered"), HButtonVariant::primary);
        pressedButton = button(QStringLiteral("Pressed"), HButtonVariant::secondary);
        buttons << withIcons << trailing << loading << focusedButton << hoveredButton << pressedButton;
        column->addWidget(grid(buttons, perRow));
        auto* expanded = button(QStringLiteral("Sign in with a long label that is cut short when too long"),
                                HButtonVariant::primary, HButtonSize::lg);
        expanded->setExpand(true);
        column->addWidget(expanded);

        QList<QWidget*> icons;
        auto* plainIcon = new HIconButton(Icons::moreVert, QStringLiteral("More"));
        plainIcon->setOnPressed([] {});
        auto* selectedIcon = new HIconButton(Icons::terminal, QStringLiteral("Terminal"));
        selectedIcon->setSelected(true);
        selectedIcon->setOnPressed([] {});
        auto* dangerIcon = new HIconButton(Icons::deleteOutline, QStringLiteral("Delete"));
        dangerIcon->setColor(c.danger);
        dangerIcon->setIconSize(18);
        dangerIcon->setOnPressed([] {});
        auto* disabledIcon = new HIconButton(Icons::refresh, QStringLiteral("Refresh"));
        disabledIcon->setIconSize(16);
        icons << plainIcon << selectedIcon << dangerIcon << disabledIcon;
        column->addWidget(grid(icons, 4));

        column->addWidget(heading(QStringLiteral("Fields"), c));
        auto* fields = new QGridLayout;
        fields->setHorizontalSpacing(24);
        fields->setVerticalSpacing(12);
        QList<QWidget*> fieldWidgets;
        auto* host = new HTextField(QStringLiteral("Host"));
        host->setHint(QStringLiteral("example.com"));
        host->setSupportingText(QStringLiteral("A name or an address"));
        focusedField = new HTextField(QStringLiteral("User"));
        focusedField->setText(QStringLiteral("deploy"));
        auto* error = new HTextField(QStringLiteral("Port"));
        error->setText(QStringLiteral("99999"));
        error->setError(QStringLiteral("Enter a port from 1 to 65535."));
        auto* disabled = new HTextField(QStringLiteral("Disabled"));
        disabled->setText(QStringLiteral("read only"));
        disabled->setError(QStringLiteral("Still shows its error"));
        disabled->setEnabled(false);
        auto* secret = new HTextField(QStringLiteral("Password"));
        secret->setSecret(true);
        secret->setText(QStringLiteral("correct horse"));
        auto* revealed = new HTextField(QStringLiteral("Revealed password"));
        revealed->setSecret(true);
        revealed->setText(QStringLiteral("correct horse"));
        revealed->revealToggle()->activate();
        auto* key = new HTextField(QStringLiteral("Private key"));
        key->setSecret(true);
        key->setMaxLines(4);
        key->setMono(true);
        key->setText(
            QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH "
                           "PRIVATE KEY-----"));
        auto* notes = new HTextField(QStringLiteral("Notes"));
        notes->setMaxLines(4);
        notes->setMinLines(2);
        notes->setHint(QStringLiteral("Anything worth remembering"));
        auto* mono = new HTextField(QStringLiteral("Command"));
        mono->setMono(true);
        mono->setText(QStringLiteral("tail -f /var/log/syslog"));
        auto* search = new HSearchField(QStringLiteral("Search"));
        search->setText(QStringLiteral("web"));
        auto* emptySearch = new HSearchField(QStringLiteral("Search hosts"));
        emptySearch->setHint(QStringLiteral("Name, address or tag"));
        fieldWidgets << host << focusedField << error << disabled << secret << revealed << key << notes
                     << mono << search << emptySearch;

        auto* select = new HSelect(QStringLiteral("Protocol"));
        select->setItems({{1, QStringLiteral("SSH")}, {2, QStringLiteral("Telnet")}});
        select->setValue(1);
        select->setSupportingText(QStringLiteral("How to reach the host"));
        auto* hintSelect = new HSelect(QStringLiteral("Identity"));
        hintSelect->setItems({{1, QStringLiteral("Work key")}});
        hintSelect->setHint(QStringLiteral("Choose an identity"));
        auto* errorSelect = new HSelect(QStringLiteral("Serial port"));
        errorSelect->setHint(QStringLiteral("None found"));
        errorSelect->setError(QStringLiteral("Connect a serial device."));
        auto* disabledSelect = new HSelect(QStringLiteral("Disabled select"));
        disabledSelect->setItems({{1, QStringLiteral("Fixed")}});
        disabledSelect->setValue(1);
        disabledSelect->setEnabled(false);
        fieldWidgets << select << hintSelect << errorSelect << disabledSelect;
        const int fieldColumns = compact ? 1 : 2;
        for (int i = 0; i < fieldWidgets.size(); ++i)
            fields->addWidget(fieldWidgets[i], i / fieldColumns, i % fieldColumns, Qt::AlignTop);
        column->addLayout(fields);

        column->addWidget(heading(QStringLiteral("Choices"), c));
        auto* off = new HCheckbox(QStringLiteral("Remember this device"));
        auto* on = new HCheckbox(QStringLiteral("Start sessions in full screen"));
        on->setValue(true);
        on->setDescription(QStringLiteral("The window fills the screen when a session opens."));
        auto* disabledOff = new HCheckbox(QStringLiteral("Disabled and not ticked"));
        disabledOff->setEnabled(false);
        auto* disabledOn = new HCheckbox(QStringLiteral("Disabled and ticked"));
        disabledOn->setValue(true);
        disabledOn->setEnabled(false);
        auto* syncOn = new HSwitchRow(QStringLiteral("Sync"),
                                      QStringLiteral("Keep the vault up to date on every device"));
        syncOn->setValue(true);
        auto* syncOff = new HSwitchRow(QStringLiteral("Lock on sleep"),
                                       QStringLiteral("Lock the vault when the computer sleeps"));
        auto* syncDisabled =
            new HSwitchRow(QStringLiteral("Disabled switch"), QStringLiteral("Not available here"));
        syncDisabled->setValue(true);
        syncDisabled->setEnabled(false);
        for (QWidget* w :
             std::initializer_list<QWidget*>{off, on, disabledOff, disabledOn, syncOn, syncOff, syncDisabled})
            column->addWidget(w);
        auto* segmented = new HSegmented;
        segmented->setOptions({{1, QStringLiteral("Light"), Icons::settings},
                               {2, QStringLiteral("Dark")},
                               {3, QStringLiteral("System")}});
        segmented->setValue(2);
        column->addWidget(segmented, 0, Qt::AlignLeft);
        column->addStretch();
    }
};

}  // namespace

TEST(ComponentsRender, EveryComponentInBothPalettesWideAndCompact) {
    loadHalvoFonts();
    for (auto [paletteName, colors] :
         {std::pair{"light", &HalvoColors::light()}, std::pair{"dark", &HalvoColors::dark()}}) {
        for (auto [layoutName, compact] : {std::pair{"wide", false}, std::pair{"compact", true}}) {
            Gallery gallery(*colors, compact);
            const int width = compact ? 400 : 1000;
            gallery.root.resize(width, 800);
            gallery.root.show();
            QApplication::setActiveWindow(&gallery.root);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&gallery.root));
            gallery.root.resize(width, gallery.root.layout()->totalHeightForWidth(width));
            // One button held down, one under the pointer, one focused from the keyboard.
            HButton* pressed = gallery.pressedButton;
            QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->faceRect().center());
            // The pointer is held on the pressed one, so the hover comes as its own event.
            const QPointF inside = gallery.hoveredButton->faceRect().center();
            QEnterEvent enter(inside, inside, gallery.hoveredButton->mapToGlobal(inside));
            QApplication::sendEvent(gallery.hoveredButton, &enter);
            ASSERT_TRUE(gallery.hoveredButton->states().hovered);
            gallery.focusedButton->setFocus();
            QTest::keyClick(gallery.focusedButton, Qt::Key_Shift);
            ASSERT_TRUE(gallery.focusedButton->states().focused);
            QApplication::processEvents();
            const QString name = QStringLiteral("inputs-%1-%2").arg(paletteName, layoutName);
            EXPECT_TRUE(halvo::test::saveShot(&gallery.root, QStringLiteral("components"), name))
                << name.toStdString();
            QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->faceRect().center());
            gallery.focusedField->setFocus();
            QApplication::processEvents();
            const QRect fieldArea = gallery.focusedField->geometry().adjusted(-8, -8, 8, 8);
            const QString fieldName = QStringLiteral("field-focused-%1-%2").arg(paletteName, layoutName);
            EXPECT_TRUE(halvo::test::saveShot(gallery.root.grab(fieldArea).toImage(),
                                              QStringLiteral("components"), fieldName));
        }
    }
}
