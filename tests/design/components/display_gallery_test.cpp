// Renders every display, feedback and overlay component in both palettes, wide and
// compact, for a reviewer to look at.
#include "component_fixture.h"
#include "design/components/confirm_action.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_avatar.h"
#include "design/components/h_badge.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_key_value.h"
#include "design/components/h_list_row.h"
#include "design/components/h_menu.h"
#include "design/components/h_progress.h"
#include "design/components/h_section_header.h"
#include "design/components/h_sheet.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/shell_destination.h"
#include "support/screenshots.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QVBoxLayout>

#include <memory>

using namespace halvo;

namespace {

// One rendering configuration. The palette and layout strings end up in artefact file names, the
// brightness picks the theme, and the width sets the window's width in pixels.
struct Variant {
    const char* palette;
    Brightness brightness;
    const char* layout;
    int width;
};

// Every pairing of light and dark with wide (1024 pixels) and compact (420 pixels). The test
// renders each page once per entry, so each page yields four artefacts.
const Variant kVariants[] = {
    {"light", Brightness::light, "wide", 1024},
    {"light", Brightness::light, "compact", 420},
    {"dark", Brightness::dark, "wide", 1024},
    {"dark", Brightness::dark, "compact", 420},
};

// Builds a top-level window for one variant. The theme's colours are attached to the window and
// its palette is applied. Auto-fill makes the palette's window colour paint behind the children,
// so the screenshot has a solid page colour. The returned pointer owns the window, and every
// widget later parented into it is deleted when the pointer leaves the test's block.
std::unique_ptr<QWidget> makeWindow(const Variant& v, int height) {
    auto window = std::make_unique<QWidget>();
    const HalvoThemeData theme = halvoTheme(v.brightness);
    HalvoTheme::attach(window.get(), theme.colors);
    window->setPalette(theme.palette);
    window->setAutoFillBackground(true);
    window->resize(v.width, height);
    return window;
}

// Joins page name, palette and layout with dashes under the "components" artefact folder, for
// example "display", dark and compact give "display-dark-compact".
QString artefact(const QString& name, const Variant& v) {
    return halvo::test::artefactPath(
        QStringLiteral("components"),
        QStringLiteral("%1-%2-%3").arg(name, QLatin1String(v.palette), QLatin1String(v.layout)));
}

// Shows the window and processes events so layout and painting happen before the grab. Pages pass
// unfocused to drop whatever widget took focus on show. An ASSERT failure here returns from this
// helper only, not from the calling test.
void save(QWidget* window, const QString& name, const Variant& v, bool unfocused = false) {
    window->show();
    QApplication::processEvents();
    // Pages show no focus ring; overlays keep the focus they open with.
    if (unfocused && QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    // qWait keeps processing events for 30 ms before the widget is grabbed into an image.
    QTest::qWait(30);
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Streams the page name so a failed save names the artefact.
    EXPECT_TRUE(image.save(artefact(name, v))) << name.toStdString();
}

// Every gallery button gets a no-op action. The button tests show that a button without an action
// is drawn faint and inert, so this makes them render as live buttons.
HButton* button(const QString& label, HButtonVariant variant = HButtonVariant::secondary,
                HButtonSize size = HButtonSize::sm) {
    auto* b = new HButton(label, variant);
    b->setButtonSize(size);
    b->setOnPressed([] {});
    return b;
}

// Assembles the display page inside a ContentScaffold: a section header with an action, a card of
// key-value pairs, list rows, and a row of badges and avatars. Every widget is created without a
// parent and is owned by the layout or scaffold it is added to.
QWidget* displayPage() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setSpacing(16);
    column->addWidget(new HSectionHeader(QStringLiteral("Keys"),
                                         QStringLiteral("Keys sign you in without a password."),
                                         button(QStringLiteral("Add key"), HButtonVariant::primary)));
    auto* details = new QWidget;
    auto* kv = new QVBoxLayout(details);
    kv->setContentsMargins(0, 0, 0, 0);
    kv->setSpacing(0);
    kv->addWidget(new HKeyValue(QStringLiteral("Name"), QStringLiteral("deploy key")));
    kv->addWidget(new HKeyValue(QStringLiteral("Fingerprint"),
                                QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"), true));
    // Both label and value are long enough to show how a key-value pair wraps at the 420-pixel
    // compact width.
    kv->addWidget(
        new HKeyValue(QStringLiteral("A label long enough to wrap"),
                      QStringLiteral("A value that is long enough to wrap over more than one line when "
                                     "the window is narrow.")));
    column->addWidget(new HCard(details));

    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(4);
    rowColumn->addWidget(
        new HListRow({.title = QStringLiteral("prod-db-01"),
                      .subtitle = QStringLiteral("admin@10.0.4.17:22"),
                      .leading = new HAvatar(Icons::dns, 32),
                      .trailing = new HBadge(QStringLiteral("Pinned"), HTone::success, Icons::check),
                      .onTap = [] {}}));
    auto* more = new HIconButton(Icons::moreVert, QStringLiteral("More"));
    more->setOnPressed([] {});
    // An over-long title and subtitle with an icon button as trailing widget show how a row
    // handles text wider than the window.
    rowColumn->addWidget(
        new HListRow({.title = QStringLiteral("A host whose name is far too long to fit on one "
                                              "line of this list row"),
                      .subtitle = QStringLiteral("root@very-long-host-name.example.internal:2222"),
                      .leading = new HAvatar(Icons::terminal, 32),
                      .trailing = more,
                      .onTap = [] {}}));
    // A dense row with neither onTap nor trailing widget, for comparison with the tappable rows
    // above.
    rowColumn->addWidget(new HListRow({.title = QStringLiteral("Dense row without an action"),
                                       .leading = new HAvatar(Icons::key, 28),
                                       .dense = true}));
    column->addWidget(rows);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    badges->addWidget(new HBadge(QStringLiteral("Info")));
    badges->addWidget(new HBadge(QStringLiteral("Connected"), HTone::success, Icons::check));
    badges->addWidget(new HBadge(QStringLiteral("Expires soon"), HTone::warning));
    badges->addWidget(new HBadge(QStringLiteral("Expired"), HTone::danger, Icons::errorOutline));
    badges->addWidget(new HAvatar(Icons::person, 28));
    badges->addWidget(new HAvatar(Icons::folder, 32));
    // The stretch keeps badges and avatars at their natural widths, packed to the left.
    badges->addStretch(1);
    column->addLayout(badges);
    // Pushes everything in the column to the top, so extra window height collects below the
    // badges.
    column->addStretch(1);

    auto* search = new HIconButton(Icons::search, QStringLiteral("Search"));
    search->setOnPressed([] {});
    // The scaffold takes ownership of body, the two actions and the header widget passed in its
    // options.
    return new ContentScaffold(
        {.title = QStringLiteral("Vault"),
         .subtitle = QStringLiteral("Hosts, keys and credentials, sealed on this device."),
         .body = body,
         .actions = {search, button(QStringLiteral("New item"), HButtonVariant::primary, HButtonSize::md)},
         .header = new HText(QStringLiteral("Header view under the title"), TextStyles::bodySmall,
                             &HalvoColors::textSecondary)});
}

// Builds the feedback page: four banners, a progress bar with a value and one without, a skeleton
// list and an empty state, stacked with 12-pixel spacing inside 24-pixel margins.
QWidget* feedbackPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // Banner options vary per tone: info has none, success has a title and dismiss, warning has
    // only an action, and danger has title, dismiss and action.
    auto* info = new HBanner(QStringLiteral("Your vault syncs when you are online."), HTone::info);
    auto* success = new HBanner(QStringLiteral("The key was installed on the host."), HTone::success);
    success->setTitle(QStringLiteral("Key installed"));
    success->setOnDismiss([] {});
    auto* warning =
        new HBanner(QStringLiteral("This certificate expires in three days. Ask for a new one before "
                                   "then, or signing in will stop working."),
                    HTone::warning);
    warning->setAction(button(QStringLiteral("Renew")));
    auto* danger = new HBanner(QStringLiteral("Halvo could not reach the sync server. Your vault is still "
                                              "available offline."),
                               HTone::danger);
    danger->setTitle(QStringLiteral("Offline"));
    danger->setOnDismiss([] {});
    danger->setAction(button(QStringLiteral("Retry")));
    // Banners are added in tone order: info, success, warning, danger.
    for (HBanner* b : {info, success, warning, danger}) column->addWidget(b);
    column->addWidget(new HProgress(QStringLiteral("Uploading backup.tar.gz"), 0.42));
    // std::nullopt passes no progress value, in contrast with the 0.42 above.
    column->addWidget(new HProgress(QStringLiteral("Waiting for the server"), std::nullopt));
    auto* skeletons = new HSkeletonList(3);
    // Fixes the three-item skeleton at 130 pixels (3 * 34 + 2 * 12 + 4), so the column neither
    // stretches nor squashes it.
    skeletons->setFixedHeight(3 * 34 + 2 * 12 + 4);
    column->addWidget(skeletons);
    // The last two arguments are label-and-callback pairs for the empty state's two actions.
    column->addWidget(
        new HEmptyState(Icons::dns, QStringLiteral("No hosts yet"),
                        QStringLiteral("Add a host to open terminal sessions and browse its files."),
                        {QStringLiteral("Add host"), [] {}}, {QStringLiteral("Import ssh_config"), [] {}}));
    column->addStretch(1);
    return page;
}

// Something behind the overlays, so the barrier shows.
void fillBackground(QWidget* window) {
    // Installs the layout straight on the window. A widget holds one layout, so callers must not
    // give the window another.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // Six tappable rows labelled Host 1 to Host 6.
    for (int i = 0; i < 6; ++i)
        column->addWidget(new HListRow({.title = QStringLiteral("Host %1").arg(i + 1),
                                        .subtitle = QStringLiteral("user@10.0.0.%1").arg(i + 1),
                                        .leading = new HAvatar(Icons::dns, 32),
                                        .onTap = [] {}}));
    column->addStretch(1);
    layout->addWidget(new ContentScaffold({.title = QStringLiteral("Hosts"), .body = body}));
}

}  // namespace

// Each variant renders six artefacts. Every braced block owns its window, so the window is
// destroyed before the next one is made.
TEST(ComponentGallery, DisplayFeedbackAndOverlays) {
    loadHalvoFonts();
    for (const Variant& v : kVariants) {
        // Adds the palette and layout to any failure message from this iteration.
        SCOPED_TRACE(std::string(v.palette) + " " + v.layout);
        {
            // Both compact variants are 420 pixels wide, which is under 840, so they get 1000
            // pixels of height for the text that wraps. Wide variants get 760.
            auto window = makeWindow(v, v.width < 840 ? 1000 : 760);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(displayPage());
            save(window.get(), QStringLiteral("display"), v, true);
        }
        {
            // Same rule as the display page, with more height (1250 compact, 960 wide) for the
            // taller feedback column.
            auto window = makeWindow(v, v.width < 840 ? 1250 : 960);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(feedbackPage());
            save(window.get(), QStringLiteral("feedback"), v, true);
        }
        {
            // Overlay shots share a 600-pixel-tall window with the host list behind them.
            auto window = makeWindow(v, 600);
            fillBackground(window.get());
            window->show();
            // The confirm action is marked destructive, and the trailing {} passes empty options
            // for the last parameter.
            openConfirmAction(
                window.get(), QStringLiteral("Delete prod-db-01?"),
                QStringLiteral("The host, its pinned host key and its command history are deleted "
                               "from the vault on every device."),
                QStringLiteral("Delete host"), {.destructive = true}, {});
            // unfocused is left false, so the dialog keeps its opening focus in the image.
            save(window.get(), QStringLiteral("overlay-confirm"), v);
        }
        {
            auto window = makeWindow(v, 600);
            fillBackground(window.get());
            window->show();
            // The builder gets the sheet itself and returns the sheet's content. Fourteen
            // key-value rows make the content tall next to the 600-pixel window.
            openHSheet(
                window.get(), QStringLiteral("Export ssh_config"),
                [](HSheet& sheet) -> QWidget* {
                    auto* content = new QWidget;
                    auto* column = new QVBoxLayout(content);
                    column->setContentsMargins(0, 0, 0, 0);
                    column->setSpacing(12);
                    for (int i = 0; i < 14; ++i)
                        column->addWidget(new HKeyValue(QStringLiteral("Host %1").arg(i + 1),
                                                        QStringLiteral("user%1@10.0.0.%1").arg(i + 1), true));
                    auto* done = button(QStringLiteral("Export"), HButtonVariant::primary, HButtonSize::md);
                    // The button's action captures the sheet by reference and closes it with the
                    // value 1 when pressed.
                    done->setOnPressed([&sheet] { sheet.closeWith(1); });
                    column->addWidget(done, 0, Qt::AlignRight);
                    return content;
                },
                {}, 560);
            save(window.get(), QStringLiteral("overlay-sheet"), v);
        }
        {
            auto window = makeWindow(v, 600);
            fillBackground(window.get());
            window->show();
            // Processes pending events from show() before the window's position is read by
            // mapToGlobal below.
            QApplication::processEvents();
            // The entries cover an icon with a hint, an icon alone, dividers, checked and
            // unchecked toggles, a disabled entry and a destructive entry.
            const std::vector<HMenuEntry> entries = {
                {.label = QStringLiteral("Connect"),
                 .icon = Icons::terminal,
                 .hint = QStringLiteral("Enter")},
                {.label = QStringLiteral("Edit"), .icon = Icons::edit},
                {.label = QStringLiteral("Copy address"),
                 .icon = Icons::contentCopy,
                 .hint = QStringLiteral("Ctrl+C")},
                {.divider = true},
                {.label = QStringLiteral("Show hidden files"), .checked = true},
                {.label = QStringLiteral("Wrap lines"), .checked = false},
                {.label = QStringLiteral("Rename"), .icon = Icons::edit, .enabled = false},
                {.divider = true},
                {.label = QStringLiteral("Delete"), .icon = Icons::deleteOutline, .destructive = true},
            };
            // Anchors the menu 60 pixels in from the window's right edge and 120 down, converted
            // to screen coordinates.
            HMenu* menu =
                openHMenu(window.get(), window->mapToGlobal(QPoint(v.width - 60, 120)), entries, {});
            // Two Down key presses move the menu's keyboard highlight, so the shot shows a
            // highlighted entry.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            showHSnack(window.get(), QStringLiteral("Saved hosts.txt"), HTone::success);
            // Waits until the window reports a showing snack bar. On timeout the ASSERT ends the
            // whole test, skipping the remaining variants.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !HSnackBar::showingIn(window.get()).isEmpty(); }));
            save(window.get(), QStringLiteral("overlay-menu-snack"), v);
        }
        {
            // A shorter window with a long info snack, which shows how a snack lays out a message
            // that does not fit on one line.
            auto window = makeWindow(v, 400);
            fillBackground(window.get());
            window->show();
            showHSnack(window.get(), QStringLiteral("Copied the public key. It is ready to paste into the "
                                                    "authorized_keys file of a host."));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !HSnackBar::showingIn(window.get()).isEmpty(); }));
            save(window.get(), QStringLiteral("overlay-snack-info"), v, true);
        }
    }
}
