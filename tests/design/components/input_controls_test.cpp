/*
 * Exercises the design system's input controls inside one test window. These are text, secret and
 * search fields, selects, checkboxes, switch rows, segmented controls and buttons. The Inputs
 * fixture stacks each control in a lazily created vertical layout on the fixture's window. Each
 * test then shows the window and drives the controls with QTest key and mouse events, watching
 * signals through QSignalSpy and reading painted pixels and accessibility interfaces. The select,
 * checkbox, switch row and segmented control report a wanted value through changed without
 * adopting it, while setters called from code emit nothing. Tests that touch the application style
 * sheet, theme or clipboard reset them at the end because qApp outlives each test.
 */
#include "component_fixture.h"
#include "design/components/field_icon_button.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_segmented.h"
#include "design/components/h_select.h"
#include "design/components/h_switch_row.h"
#include "design/components/h_text_field.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

using namespace halvo;
using namespace halvo::testing;

namespace {

class Inputs : public ComponentTest {
  protected:
    // Constructing the layout with the window as parent installs it on the window. Every widget
    // added through it is reparented to the window and deleted with it.
    QVBoxLayout* column() {
        if (!_column) _column = new QVBoxLayout(&window);
        return _column;
    }
    template <typename W>
    W* add(W* widget) {
        // Returns the same typed pointer, so a test can construct, add and keep a handle in one
        // expression.
        column()->addWidget(widget);
        return widget;
    }
    // The colour of the box's outline on its left edge.
    QColor outlineOf(HTextField* field) {
        const QRect box = field->boxRect();
        // box.left() is the outermost column, which both the one-pixel and two-pixel outlines
        // cover. The focus test reads left() + 1 separately to tell the two thicknesses apart.
        return pixelAt(field, QPoint(box.left(), box.center().y()));
    }

  private:
    QVBoxLayout* _column = nullptr;
};

// Converts to std::string so that gtest prints readable values when a comparison fails.
std::string str(const QString& s) {
    return s.toStdString();
}

}  // namespace

TEST_F(Inputs, SecretFieldHidesItsValueUntilRevealed) {
    auto* field = add(new HTextField(QStringLiteral("Password")));
    field->setSecret(true);
    showWindow();
    field->setFocus();
    // Keys go to the inner line edit, which holds the text; the field itself only wraps it.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("hunter2"));
    EXPECT_EQ(str(field->text()), "hunter2");
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Password);
    // The hidden value is masked with the bullet character U+2022, taken from the line edit's
    // style hint.
    EXPECT_EQ(field->lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), 0x2022);
    // The cursor is put mid-text so the reveal below can be checked to leave it at 3.
    field->lineEdit()->setCursorPosition(3);

    FieldIconButton* reveal = field->revealToggle();
    ASSERT_TRUE(reveal);
    EXPECT_EQ(str(reveal->toolTip()), "Show");
    // The accessible name is longer than the tooltip. The toggle is exposed as checkable and stays
    // unchecked while the value is hidden.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(reveal);
    EXPECT_EQ(str(a->text(QAccessible::Name)), "Show the value");
    EXPECT_TRUE(a->state().checkable);
    EXPECT_FALSE(a->state().checked);

    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_TRUE(field->isRevealed());
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 3);
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    EXPECT_EQ(str(reveal->toolTip()), "Hide");
    EXPECT_EQ(str(a->text(QAccessible::Name)), "Hide the value");
    EXPECT_TRUE(a->state().checked);

    // A disabled field's toggle does nothing.
    field->setEnabled(false);
    // isRevealed stays true from the earlier click, so this click changed nothing.
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_TRUE(field->isRevealed());
}

TEST_F(Inputs, HiddenMultiLineSecretIsOneLineWithANote) {
    auto* field = add(new HTextField(QStringLiteral("Private key")));
    field->setSecret(true);
    // A secret with four lines: while hidden it uses the one-line editor plus a note, and
    // revealing swaps in the multi-line text edit.
    field->setMaxLines(4);
    showWindow();
    EXPECT_EQ(str(field->storedNote()), "Nothing stored yet.");
    field->setText(QStringLiteral("line one\nline two\nline three\nline four"));
    EXPECT_EQ(field->editor(), field->lineEdit());
    // The count includes line breaks: "line one" 8 + 1 + "line two" 8 + 1 + "line three" 10 + 1 +
    // "line four" 9 = 38.
    EXPECT_EQ(str(field->storedNote()), "38 characters stored. Use Show to read or edit it.");
    field->setText(QStringLiteral("x"));
    // A one-character value gives a count of 1 with the same wording, so the note counts
    // characters of the stored text.
    EXPECT_EQ(str(field->storedNote()), "1 characters stored. Use Show to read or edit it.");
    field->setText(QStringLiteral("line one\nline two\nline three\nline four"));
    // Measured with the full four-line text stored, so the revealed height below is compared on
    // the same value.
    const int hiddenHeight = field->heightForWidth(400);

    field->setFocus();
    QTest::mouseClick(field->revealToggle(), Qt::LeftButton);
    ASSERT_EQ(field->editor(), field->textEdit());
    EXPECT_TRUE(field->textEdit()->hasFocus());  // the focus follows to the shown editor
    EXPECT_TRUE(field->textEdit()->isVisible());
    EXPECT_FALSE(field->lineEdit()->isVisible());
    EXPECT_EQ(str(field->textEdit()->toPlainText()), "line one\nline two\nline three\nline four");
    EXPECT_TRUE(field->storedNote().isEmpty());
    // Four lines of 24 pixels instead of the note.
    EXPECT_EQ(field->boxRect().height(), 4 * 24 + 24 + 4);
    EXPECT_GT(field->heightForWidth(400), hiddenHeight);

    // Hiding again keeps what was typed while revealed.
    field->textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(field->textEdit(), QStringLiteral("!"));
    QTest::mouseClick(field->revealToggle(), Qt::LeftButton);
    EXPECT_EQ(field->editor(), field->lineEdit());
    EXPECT_EQ(str(field->text()), "line one\nline two\nline three\nline four!");
}

TEST_F(Inputs, OutlineFollowsErrorFocusAndEnabled) {
    auto* field = add(new HTextField(QStringLiteral("Host")));
    auto* other = add(new HTextField(QStringLiteral("Port")));
    field->setSupportingText(QStringLiteral("A name or an address"));
    showWindow();
    parkPointer();
    // Focus starts on the other field, so the first case sees this field unfocused.
    other->setFocus();

    struct Case {
        const char* what;
        QString error;
        bool focused, enabled;
        QColor outline;
    } cases[] = {
        {"plain", {}, false, true, colors().borderStrong},
        {"empty error is no error", QStringLiteral(""), false, true, colors().borderStrong},
        {"focused", {}, true, true, colors().focus},
        {"error", QStringLiteral("Enter a host."), false, true, colors().danger},
        {"focused error", QStringLiteral("Enter a host."), true, true, colors().danger},
    };
    for (const Case& c : cases) {
        field->setError(c.error);
        if (c.focused)
            field->setFocus();
        else
            other->setFocus();
        EXPECT_EQ(field->isFocused(), c.focused) << c.what;
        const QRect box = field->boxRect();
        // One pixel inside the outer edge: only a two-pixel outline reaches this column.
        const QColor edge = pixelAt(field, QPoint(box.left() + 1, box.center().y()));
        // Two pixels thick when focused or in error, one otherwise.
        const bool thick = c.focused || !c.error.isEmpty();
        // The outer column must match the expected colour in every case.
        EXPECT_TRUE(near(outlineOf(field), c.outline, 4)) << c.what;
        // Comparing the booleans makes the inner column match exactly when thick. A one-pixel
        // outline that paints inward fails this, as does a thick one that falls short.
        EXPECT_EQ(near(edge, c.outline, 4), thick) << c.what;
    }

    // Disabled: a faint outline whatever the error, and the error line still shows.
    field->setError(QStringLiteral("Enter a host."));
    field->setEnabled(false);
    // The expected colour comes from StateLayer::over with surfaceSunken, borderStrong and 0.12.
    // The tolerance of 6 allows for rounding in that mix.
    const QColor faint = StateLayer::over(colors().surfaceSunken, colors().borderStrong, 0.12);
    EXPECT_TRUE(near(outlineOf(field), faint, 6)) << str(outlineOf(field).name());
    // Measured while disabled with both the error and the supporting text. Clearing both must
    // shrink it, which proves the error line is still laid out when disabled.
    const int withError = field->heightForWidth(300);
    field->setError({});
    field->setSupportingText({});
    EXPECT_LT(field->heightForWidth(300), withError);
}

// The application sets a style sheet (for its tooltips); under it a disabled line edit
// once filled its panel in the base colour inside the field's grey box.
TEST_F(Inputs, DisabledFieldShowsOneFillUnderTheApplicationStyleSheet) {
    // The theme's sheet is set on the whole application and cleared at the end, since qApp is
    // shared with later tests.
    qApp->setStyleSheet(halvoTheme(Brightness::light).styleSheet);
    struct Case {
        const char* what;
        bool secret, disabledBeforeShow;
    } cases[] = {{"disabled before shown", false, true},
                 {"disabled while shown", false, false},
                 {"secret field", true, false}};
    std::vector<HTextField*> fields;
    for (const Case& c : cases) {
        auto* field = add(new HTextField(QStringLiteral("Email")));
        field->setSecret(c.secret);
        field->setText(QStringLiteral("a"));
        // Only the first case is disabled before showing. All three are disabled again after show,
        // so polishing is covered at both times.
        if (c.disabledBeforeShow) field->setEnabled(false);
        fields.push_back(field);
    }
    showWindow();
    for (HTextField* field : fields) field->setEnabled(false);
    // Flushes pending events so that disabling shows in what the fields paint before pixels are
    // sampled.
    QApplication::processEvents();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        HTextField* field = fields[i];
        const QRect editor = field->lineEdit()->geometry();
        // Past the text, inside the editor, and at the box's inner edge: the same fill.
        const QColor inside =
            pixelAt(field, QPoint(editor.left() + editor.width() * 2 / 3, editor.center().y()));
        // Four pixels inside the box's left edge, which the comment above calls its inner edge.
        // Matching the editor's sample shows a single fill.
        const QColor edge = pixelAt(field, QPoint(field->boxRect().left() + 4, editor.center().y()));
        EXPECT_TRUE(near(inside, colors().surfaceSunken, 4)) << cases[i].what << " " << str(inside.name());
        EXPECT_TRUE(near(inside, edge, 4)) << cases[i].what;
    }
    qApp->setStyleSheet(QString());
}

TEST_F(Inputs, FieldReportsEditsNotItsOwnChanges) {
    auto* field = add(new HTextField(QStringLiteral("Name")));
    showWindow();
    QSignalSpy changed(field, &HTextField::changed);
    QSignalSpy submitted(field, &HTextField::submitted);
    // Setting text from code emits no changed signal.
    field->setText(QStringLiteral("set"));
    EXPECT_EQ(changed.count(), 0);
    field->setFocus();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("ab"));
    // One changed signal per typed key: two for "ab".
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(str(changed.last().at(0).toString()), "setab");
    // Return submits the current text once.
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(str(submitted.at(0).at(0).toString()), "setab");

    // The text cursor is drawn in the accent colour, the text in the text colour.
    auto accentPixels = [&] {
        const QImage image = field->lineEdit()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), colors().accent, 8)) ++n;
        return n;
    };
    EXPECT_GE(accentPixels(), 16);
    // Without focus the cursor is gone, so zero accent pixels also shows the text itself is not
    // drawn in the accent colour.
    field->clearFocus();
    EXPECT_EQ(accentPixels(), 0);
}

// A one-line field shows a pasted line break as a space: it stores and reports the same.
TEST_F(Inputs, AOneLineFieldStoresWhatItShowsOfAPastedLineBreak) {
    auto* field = add(new HTextField(QStringLiteral("Name")));
    showWindow();
    QSignalSpy changed(field, &HTextField::changed);
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("db "));
    QGuiApplication::clipboard()->setText(QStringLiteral("web\nserver\r\n01\n"));
    QTest::keyClick(field->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    // Trace: "db " plus "web\nserver\r\n01\n" gives "db web server 01 ". The \r\n pair becomes a
    // single space and the trailing line break becomes a trailing space.
    EXPECT_EQ(str(field->text()), "db web server 01 ");
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(str(changed.last().at(0).toString()), "db web server 01 ");
    // The cursor stays after what was pasted: typing goes on there.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("x"));
    EXPECT_EQ(str(field->text()), "db web server 01 x");
    // Cleared so that later tests do not paste this text.
    QGuiApplication::clipboard()->clear();
}

TEST_F(Inputs, SearchClearEmptiesAndReportsOnce) {
    auto* search = add(new HSearchField(QStringLiteral("Search hosts")));
    showWindow();
    QSignalSpy changed(search, &HTextField::changed);
    EXPECT_FALSE(search->clearButton()->isVisible());
    search->setFocus();
    QTest::keyClicks(search->lineEdit(), QStringLiteral("web"));
    EXPECT_TRUE(search->clearButton()->isVisible());
    EXPECT_EQ(str(search->clearButton()->toolTip()), "Clear the search");
    // Drops the emissions from typing, so only the clear button's emissions are counted.
    changed.clear();
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(search->text().isEmpty());
    // Exactly one emission, carrying the empty text.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(search->clearButton()->isVisible());
}

TEST_F(Inputs, SelectReportsOnlyAChoice) {
    auto* select = add(new HSelect(QStringLiteral("Protocol")));
    select->setItems({{QStringLiteral("ssh"), QStringLiteral("SSH")},
                      {QStringLiteral("telnet"), QStringLiteral("Telnet")},
                      {QStringLiteral("mosh"), QStringLiteral("Mosh")}});
    select->setHint(QStringLiteral("Choose one"));
    // "serial" matches no item key, so nothing is selected and the hint shows.
    select->setValue(QStringLiteral("serial"));
    showWindow();
    QSignalSpy changed(select, &HSelect::changed);
    EXPECT_EQ(select->selectedIndex(), -1);  // no item matches: the hint shows
    select->setValue(QStringLiteral("telnet"));
    EXPECT_EQ(select->selectedIndex(), 1);
    // The accessible value is the item's label, not its key.
    EXPECT_EQ(str(QAccessible::queryAccessibleInterface(select)->text(QAccessible::Value)), "Telnet");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(select)->role(), QAccessible::ComboBox);

    // Opened from the keyboard and closed with Escape: nothing reported.
    select->setFocus();
    // Space on the focused select opens its popup.
    QTest::keyClick(select, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return select->popup() && select->popup()->isVisible(); }));
    QTest::keyClick(select->popup(), Qt::Key_Escape);
    // Waits until the popup is either released or hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !select->popup() || !select->popup()->isVisible(); }));
    EXPECT_EQ(changed.count(), 0);

    // A choice is reported once; the value is the screen's to set.
    QTest::mouseClick(select, Qt::LeftButton, {}, select->faceRect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return select->popup() && select->popup()->isVisible(); }));
    // Triggers the third entry, "mosh". The select emits its key but keeps the index of the value
    // last set.
    select->popup()->actions().at(2)->trigger();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(str(changed.at(0).at(0).toString()), "mosh");
    // Still 1 ("telnet"), because only setValue changes the selection.
    EXPECT_EQ(select->selectedIndex(), 1);

    // Disabled: it does not open.
    select->setEnabled(false);
    (void)QTest::qWaitFor([&] { return !select->popup(); });
    QTest::mouseClick(select, Qt::LeftButton, {}, select->faceRect().center());
    EXPECT_TRUE(!select->popup() || !select->popup()->isVisible());
}

TEST_F(Inputs, ALongSelectListScrollsInOneBoundedColumn) {
    auto* select = add(new HSelect(QStringLiteral("Jump host")));
    QList<HSelectItem> items;
    // Forty long labels, far more than the popup may show at once.
    for (int i = 0; i < 40; ++i) items.push_back({i, QStringLiteral("host-%1.internal.example.net").arg(i)});
    select->setItems(items);
    // The value sits near the end of the list, so the popup must open scrolled to it.
    select->setValue(35);
    showWindow();
    QTest::mouseClick(select, Qt::LeftButton, {}, select->faceRect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return select->popup() && select->popup()->isVisible(); }));
    QMenu* menu = select->popup();
    // One column: every entry starts at the same left edge.
    const int left = menu->actionGeometry(menu->actions().first()).left();
    for (QAction* action : menu->actions()) EXPECT_EQ(menu->actionGeometry(action).left(), left);
    // Bounded: about eight entries high, however many there are, and it scrolls to the rest.
    const int entry = menu->actionGeometry(menu->actions().first()).height();
    // At most nine entries' height plus 16 px. With 30 px entries, for example, the menu stays
    // within 286 px.
    EXPECT_LE(menu->height(), entry * 9 + 16);
    // Long labels may widen the menu by no more than 80 px beyond the face.
    EXPECT_LE(menu->width(), select->faceRect().width() + 80);
    // Escape closes the popup so that it does not outlive the test.
    QTest::keyClick(menu, Qt::Key_Escape);
}

TEST_F(Inputs, CheckboxAndSwitchReportTheWantedValue) {
    auto* checkbox = add(new HCheckbox(QStringLiteral("Remember this device")));
    checkbox->setDescription(QStringLiteral("Stay signed in for 30 days"));
    auto* row = add(new HSwitchRow(QStringLiteral("Sync"), QStringLiteral("Keep the vault up to date")));
    showWindow();
    QSignalSpy boxChanged(checkbox, &HCheckbox::changed);
    QSignalSpy rowChanged(row, &HSwitchRow::changed);

    // The click lands on the label side, away from the box itself, and still counts as a tap on
    // the control.
    QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(checkbox->width() - 10, 10));  // the label side
    ASSERT_EQ(boxChanged.count(), 1);
    // The change reports the wanted value true, while value() stays false until code sets it.
    EXPECT_TRUE(boxChanged.at(0).at(0).toBool());
    EXPECT_FALSE(checkbox->value());
    // With the value set to true, Space reports false, the opposite of the current value.
    checkbox->setValue(true);
    checkbox->setFocus();
    QTest::keyClick(checkbox, Qt::Key_Space);
    ASSERT_EQ(boxChanged.count(), 2);
    EXPECT_FALSE(boxChanged.at(1).at(0).toBool());

    row->setValue(true);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_EQ(rowChanged.count(), 1);
    EXPECT_FALSE(rowChanged.at(0).at(0).toBool());

    QAccessibleInterface* boxA = QAccessible::queryAccessibleInterface(checkbox);
    EXPECT_EQ(boxA->role(), QAccessible::CheckBox);
    EXPECT_TRUE(boxA->state().checked);
    EXPECT_EQ(str(boxA->text(QAccessible::Name)), "Remember this device");
    // No accessible children, so assistive technology does not expose the label and description as
    // separate nodes.
    EXPECT_EQ(boxA->childCount(), 0);
    QAccessibleInterface* rowA = QAccessible::queryAccessibleInterface(row);
    EXPECT_TRUE(rowA->state().checkable);
    EXPECT_TRUE(rowA->state().checked);
    EXPECT_EQ(str(rowA->text(QAccessible::Name)), "Sync");

    // Disabled: no tap, no key, and an unticked box outlined in textDisabled.
    checkbox->setValue(false);
    checkbox->setEnabled(false);
    row->setEnabled(false);
    boxChanged.clear();
    rowChanged.clear();
    // Each disabled control is tried with a click, Space and Return. None of them may emit a
    // change.
    for (HInteractive* w : std::initializer_list<HInteractive*>{checkbox, row}) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(w, Qt::Key_Space);
        QTest::keyClick(w, Qt::Key_Return);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(w)->state().disabled);
    }
    EXPECT_EQ(boxChanged.count(), 0);
    EXPECT_EQ(rowChanged.count(), 0);
    // (8, 20) is a point that must be close to textDisabled when the control is disabled and
    // unticked. The tolerance is 20 to allow for antialiasing.
    EXPECT_TRUE(near(pixelAt(checkbox, QPoint(8, 20)), colors().textDisabled, 20))
        << str(pixelAt(checkbox, QPoint(8, 20)).name());
}

TEST_F(Inputs, SegmentReportsItsValueAlsoWhenSelected) {
    auto* segmented = add(new HSegmented);
    segmented->setOptions(
        {{1, QStringLiteral("Light")}, {2, QStringLiteral("Dark")}, {3, QStringLiteral("System")}});
    segmented->setValue(2);
    showWindow();
    QSignalSpy changed(segmented, &HSegmented::changed);
    ASSERT_EQ(segmented->segments().size(), 3);
    EXPECT_TRUE(segmented->segments()[1]->isSelected());
    EXPECT_EQ(segmented->segments()[0]->height(), 32);
    // Segments are 32 px high inside a 38 px control.
    EXPECT_EQ(segmented->height(), 38);

    // Clicking the segment that is already selected still reports its value, 2.
    QTest::mouseClick(segmented->segments()[1], Qt::LeftButton);
    QTest::mouseClick(segmented->segments()[2], Qt::LeftButton);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 3);
    // The selection does not follow a click; it moves only when setValue is called.
    EXPECT_TRUE(segmented->segments()[1]->isSelected());  // until the screen sets the value
    segmented->setValue(3);
    EXPECT_TRUE(segmented->segments()[2]->isSelected());
    EXPECT_FALSE(segmented->segments()[1]->isSelected());
}

TEST_F(Inputs, EveryControlIsReachedWithTab) {
    auto* field = add(new HTextField(QStringLiteral("Password")));
    field->setSecret(true);
    auto* search = add(new HSearchField(QStringLiteral("Search")));
    auto* select = add(new HSelect(QStringLiteral("Protocol")));
    select->setItems({{1, QStringLiteral("SSH")}});
    auto* checkbox = add(new HCheckbox(QStringLiteral("Remember")));
    auto* row = add(new HSwitchRow(QStringLiteral("Sync"), QStringLiteral("Keep it up to date")));
    auto* segmented = add(new HSegmented);
    segmented->setOptions({{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}});
    auto* button = add(new HButton(QStringLiteral("Save")));
    // Given an action so that the button takes part in focus, unlike the inert one.
    button->setOnPressed([] {});
    auto* inert = add(new HButton(QStringLiteral("Inert")));  // no action: skipped
    auto* iconButton = add(new HIconButton(Icons::moreVert, QStringLiteral("More")));
    iconButton->setOnPressed([] {});
    // Large enough that every control fits on screen.
    window.resize(480, 900);
    showWindow();
    field->setFocus();

    const QList<QWidget*> order{field->lineEdit(),
                                field->revealToggle(),
                                search->lineEdit(),
                                select,
                                checkbox,
                                row,
                                segmented->segments()[0],
                                segmented->segments()[1],
                                button,
                                iconButton};
    // Starts at 1 because order[0] already has focus. Each Tab goes to whichever widget holds
    // focus at that moment.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
        // Only HInteractive controls expose states(), so the focused state is checked on those
        // alone.
        if (auto* control = qobject_cast<HInteractive*>(order[i])) {
            EXPECT_TRUE(control->states().focused) << i;
        }
        // Each has a name and a role for assistive technology.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(order[i]);
        ASSERT_TRUE(a) << i;
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << i;
        // Client is the default role of a generic widget, so each control must declare a real
        // role.
        EXPECT_NE(a->role(), QAccessible::Client) << i;
        EXPECT_FALSE(a->state().disabled) << i;
    }
    EXPECT_FALSE(inert->hasFocus());
}

// Selects with the pointer as a person does: press, drag, release.
void dragSelect(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// Under Xvfb (QT_QPA_PLATFORM=xcb): the primary selection that other programs read.
TEST_F(Inputs, SecretFieldsNeverSetThePrimarySelection) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The test is skipped where the clipboard has no selection mode.
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "no primary selection on this platform";
    auto* plain = add(new HTextField(QStringLiteral("Name")));
    auto* password = add(new HTextField(QStringLiteral("Password")));
    password->setSecret(true);
    auto* key = add(new HTextField(QStringLiteral("Private key")));
    key->setSecret(true);
    key->setMaxLines(4);
    window.resize(480, 420);
    // No window manager under Xvfb to make it active; shown is enough here.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    plain->setText(QStringLiteral("plainword"));
    password->setText(QStringLiteral("hunter2secret"));
    key->setText(QStringLiteral("keyline-one\nkeyline-two"));
    // Reads the selection mode of the clipboard, not the regular clipboard.
    const auto primary = [&] { return clipboard->text(QClipboard::Selection); };
    // A span from 2 px inside the left edge to 2 px short of the right edge, at mid-height.
    const auto across = [](QWidget* w) {
        return std::pair{QPoint(2, w->height() / 2), QPoint(w->width() - 2, w->height() / 2)};
    };

    // A plain field does set it: the way of looking works.
    const auto [plainFrom, plainTo] = across(plain->lineEdit());
    dragSelect(plain->lineEdit(), plainFrom, plainTo);
    // Polled rather than read once, because the selection may not be readable at once.
    ASSERT_TRUE(test::waitUntil([&] { return primary() == "plainword"; }))
        << "a plain selection never reached it: " << str(plain->lineEdit()->selectedText());

    // Revealed or not, a selection made with the pointer or the keys stays out of it.
    for (bool revealed : {false, true}) {
        SCOPED_TRACE(revealed);
        // The second pass reveals both secrets, and they stay revealed for the copy check after
        // the loop.
        if (revealed) {
            QTest::mouseClick(password->revealToggle(), Qt::LeftButton);
            QTest::mouseClick(key->revealToggle(), Qt::LeftButton);
            ASSERT_EQ(key->editor(), key->textEdit());
        }
        const auto nothingSecret = [&](const char* how) {
            QApplication::processEvents();
            // Checks for a piece of each secret, so a partial selection is caught as well.
            EXPECT_FALSE(primary().contains("hunter2") || primary().contains("keyline"))
                << how << ": " << str(primary());
        };
        QLineEdit* line = password->lineEdit();
        const auto [from, to] = across(line);
        dragSelect(line, from, to);
        EXPECT_FALSE(line->selectedText().isEmpty());
        nothingSecret("password selected with the pointer");
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Home);
        QTest::keyClick(line, Qt::Key_End, Qt::ShiftModifier);
        nothingSecret("password selected with the keys");
        // Once revealed, the key uses the text edit, whose viewport receives mouse events. While
        // hidden, it uses the line edit.
        QWidget* keyArea = revealed ? key->textEdit()->viewport() : key->lineEdit();
        dragSelect(keyArea, QPoint(2, 6), QPoint(keyArea->width() - 2, keyArea->height() - 4));
        nothingSecret("key selected with the pointer");
        QWidget* keyEditor = key->editor();
        keyEditor->setFocus();
        // Ctrl+A selects everything in whichever editor is current.
        QTest::keyClick(keyEditor, Qt::Key_A, Qt::ControlModifier);
        nothingSecret("key selected with the keys");
    }
    // The keys still copy a revealed secret on purpose.
    password->lineEdit()->setFocus();
    // The password is revealed at this point, so an explicit Ctrl+C copy reaches the regular
    // clipboard.
    password->lineEdit()->selectAll();
    QTest::keyClick(password->lineEdit(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "hunter2secret");
    // Cleared so the secret does not stay on the clipboard for later tests.
    clipboard->clear();
}

// A mono field shows its hint in the mono face too: in a fixed-pitch face a run of narrow
// letters is as wide as a run of wide ones. One-line and multi-line fields, with and without
// the application's style sheet (which polishes every widget again), in both themes.
TEST_F(Inputs, AMonoFieldsHintIsDrawnInTheMonoFace) {
    // How far right the hint's ink reaches inside the field's editor.
    const auto inkWidth = [](HTextField* field) {
        QWidget* editor = field->editor();
        // A multi-line editor paints its text on its viewport, so the viewport is grabbed instead.
        if (auto* multi = qobject_cast<QPlainTextEdit*>(editor)) editor = multi->viewport();
        const QImage image = editor->grab().toImage();
        const QColor ink = HalvoTheme::colors(field).textMuted;
        // Stays -1 when no pixel is within 40 of textMuted. Otherwise it becomes the rightmost
        // column holding such a pixel.
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), ink, 40)) right = std::max(right, x);
        return right;
    };
    struct Case {
        const char* what;
        bool multi, styleSheet;
        Brightness brightness;
    } cases[] = {{"one line", false, false, Brightness::light},
                 {"multi-line", true, false, Brightness::light},
                 {"one line, style sheet", false, true, Brightness::light},
                 {"multi-line, style sheet", true, true, Brightness::dark}};
    for (const Case& c : cases) {
        // The sheet is set before the fields are built and cleared at the end of each case.
        if (c.styleSheet) qApp->setStyleSheet(halvoTheme(c.brightness).styleSheet);
        HalvoTheme::attach(&window,
                           c.brightness == Brightness::dark ? &HalvoColors::dark() : &HalvoColors::light());
        std::vector<HTextField*> fields;
        // Twelve narrow letters against twelve wide ones. In a proportional face the run of i
        // would be far shorter.
        for (const char* hint : {"iiiiiiiiiiii", "MMMMMMMMMMMM"}) {
            auto* field = add(new HTextField(QStringLiteral("Certificate")));
            field->setMono(true);
            // A minimum of two lines makes the field use its multi-line editor.
            if (c.multi) field->setMinLines(2);
            if (c.multi) field->setMaxLines(5);
            field->setHint(QString::fromLatin1(hint));
            fields.push_back(field);
        }
        showWindow();
        QApplication::processEvents();
        const int narrow = inkWidth(fields[0]), wide = inkWidth(fields[1]);
        EXPECT_GT(narrow, 0) << c.what;
        // The two hints must end within 4 px of each other.
        EXPECT_NEAR(narrow, wide, 4) << c.what << ": the hint is not in a fixed-pitch face";
        EXPECT_TRUE(QFontInfo(fields[0]->editor()->font()).fixedPitch()) << c.what;
        // The fields are deleted so that each case starts with only its own pair in the layout.
        for (HTextField* field : fields) delete field;
        if (c.styleSheet) qApp->setStyleSheet(QString());
    }
    // The light theme is attached again for later tests.
    HalvoTheme::attach(&window, &HalvoColors::light());
}
