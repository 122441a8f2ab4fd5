/*
 * Builds the settings page as one scrolling column of section cards, centred at a capped width,
 * and keeps its widgets in step with the vault state and the settings controller. The constructor
 * builds every card once and stores the widgets that later change. _render refreshes the account
 * values, the quick-unlock switch and the sign-out button from vault and controller state, while
 * _renderDevices rebuilds only what sits under the device list. Buttons call the controller or
 * open sheets with the provider container. Signing out and revoking a device pass through a
 * confirmation dialog whose callback does nothing if the screen is gone.
 */
#include "features/settings/settings_screen.h"

#include "core/async/async.h"
#include "core/errors/error_recorder.h"
#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/confirm_action.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_banner.h"
#include "design/components/h_card.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_key_value.h"
#include "design/components/h_section_header.h"
#include "design/components/h_segmented.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_switch_row.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/common/action.h"
#include "features/settings/account_sheets.h"
#include "features/settings/device_list.h"
#include "features/settings/settings_parts.h"
#include "features/settings/terminal_section.h"
#include "features/settings/theme_mode_controller.h"
#include "platform/platform_services.h"
#include "platform/user_confirmer.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Upper bound on the column's width in pixels; in a wider window the stretches on either side take
// the rest.
constexpr int kColumnWidth = 720;

// Small secondary-coloured body text that wraps, used for the explanatory paragraphs on the
// signing-out and encryption cards; the callers here pass nullptr as parent.
HText* paragraph(const QString& text, QWidget* parent) {
    auto* t = new HText(text, TextStyles::bodySmall, &HalvoColors::textSecondary, parent);
    t->setFlow(HText::Flow::wrap);
    return t;
}

}  // namespace

// Picks the wording by what blocks quick unlock first: a missing keychain wins over a missing
// confirmer, so (false, false) gives the keychain sentence. Only when both are present does the
// platform wording apply, chosen at compile time by the target operating system.
QString quickUnlockDescription(bool keychain, bool confirmer) {
    if (!keychain)
        return QStringLiteral(
            "This device has no keychain available, so the master password is required every time.");
    if (!confirmer)
        return QStringLiteral(
            "This device cannot confirm who is using it, so the master password is required every "
            "time.");
#if defined(Q_OS_MACOS)
    return QStringLiteral(
        "Keep the vault key in this device's keychain so Face ID, Touch ID, or the device passcode can open "
        "it.");
#elif defined(Q_OS_WIN)
    return QStringLiteral(
        "Keep the vault key in this device's keychain so Windows Hello or the device PIN can open it.");
#else
    return QStringLiteral(
        "Keep the vault key in this device's keychain so a fingerprint or the device password can open it.");
#endif
}

// _vault is bound before _controller is built from it; this relies on _vault being declared before
// _controller in the class, because members are initialised in declaration order.
SettingsScreen::SettingsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container), _vault(container.read(vaultProvider)), _controller(_vault) {
    setObjectName(QStringLiteral("settingsScreen"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Resizable so the canvas follows the viewport's width; with the horizontal scroll bar off,
    // the column never spills sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    // The bottom margin leaves room under the last card when scrolled to the end.
    centre->setContentsMargins(0, 0, 0, 64);
    _columnBox = new QWidget(canvas);
    _columnBox->setMaximumWidth(kColumnWidth);
    // Zero-factor stretches on both sides and factor 1 for the column: the column grows up to
    // kColumnWidth, and beyond that the two stretches split the leftover width, so the column
    // stays centred.
    centre->addStretch(0);
    centre->addWidget(_columnBox, 1);
    centre->addStretch(0);
    _columnLayout = new QVBoxLayout(_columnBox);
    // Side margins of 32 are the wide default; resizeEvent changes them to 16 at compact widths.
    _columnLayout->setContentsMargins(32, 0, 32, 0);
    _columnLayout->setSpacing(48);
    scroll->setWidget(canvas);
    canvas->setAutoFillBackground(false);  // setWidget turns it on
    // The viewport too, so the page background shows through around the cards.
    scroll->viewport()->setAutoFillBackground(false);

    auto* page = new ContentScaffold({.title = QStringLiteral("Settings"), .body = scroll}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    // Sections appear in the order they are added here. Each card builder also stores the widgets
    // that _render fills in, so they all exist before the observers below are connected.
    _columnLayout->addWidget(_section(QStringLiteral("Account"), {}, _accountCard()));
    _columnLayout->addWidget(_section(QStringLiteral("Security"),
                                      QStringLiteral("The master password never leaves this device."),
                                      _securityCard()));
    _columnLayout->addWidget(_section(QStringLiteral("Backup"),
                                      QStringLiteral("An encrypted file of everything in the vault."),
                                      _backupCard()));
    // The devices box keeps the list in its first layout slot for good; _renderDevices removes and
    // recreates only what comes after it.
    _devicesBox = new QWidget;
    _devicesLayout = new QVBoxLayout(_devicesBox);
    _devicesLayout->setContentsMargins(0, 0, 0, 0);
    _devicesLayout->setSpacing(0);
    _devicesList = new HRowList(new HRowModel, _devicesBox);
    _devicesList->setObjectName(QStringLiteral("devicesList"));
    _devicesList->setAccessibleName(QStringLiteral("Devices"));
    // As tall as its rows: the page around it scrolls, not the list.
    _devicesList->setFitsRows(true);
    // A row that is activated directly, or through its sign-out part, leads to the same revoke
    // question; any other part is ignored.
    connect(_devicesList, &HRowList::rowActivated, this, &SettingsScreen::_askRevokeRow);
    connect(_devicesList, &HRowList::partActivated, this, [this](int row, const QString& part) {
        if (part == kSignOutDevicePart) _askRevokeRow(row);
    });
    _devicesLayout->addWidget(_devicesList);
    auto* refresh = smallButton(QStringLiteral("Refresh"), HButtonVariant::ghost,
                                QStringLiteral("devicesRefresh"), [this] { _controller.reloadDevices(); });
    auto* devicesCard = new HCard(_devicesBox);
    devicesCard->setObjectName(QStringLiteral("devicesCard"));
    _columnLayout->addWidget(_section(QStringLiteral("Devices"), QStringLiteral("Signed in to this account."),
                                      devicesCard, refresh));
    _columnLayout->addWidget(_section(QStringLiteral("Appearance"), {}, _appearanceCard()));
    // The terminal section makes its own header and card, so it is added without _section.
    auto* terminal = new TerminalSection(container);
    _columnLayout->addWidget(terminal);
    _columnLayout->addWidget(_section(QStringLiteral("About"), {}, _aboutCard()));
    _columnLayout->addWidget(_section(QStringLiteral("Signing out"), {}, _signingOutCard()));
    _columnLayout->addWidget(_encryptionCard());

    // Any controller failure appears as a danger snack bar carrying the controller's sentence.
    connect(&_controller, &SettingsController::failed, this,
            [this](const QString& sentence) { showHSnack(this, sentence, HTone::danger); });
    // The sign-out button calls prepareSignOut. signOutReady carries the unsynced count that
    // _askSignOut names in its dialog, and only a confirmed dialog calls signOut.
    connect(&_controller, &SettingsController::signOutReady, this, &SettingsScreen::_askSignOut);
    // Vault and controller changes both re-render. Only controller changes rebuild the device
    // area, because the device phase and sessions are read from the controller.
    observe(_vault, this, &SettingsScreen::_render);
    connect(&_controller, &SettingsController::changed, this, &SettingsScreen::_render);
    connect(&_controller, &SettingsController::changed, this, &SettingsScreen::_renderDevices);
    auto& mode = container.read(themeModeProvider);
    // The theme selector follows the stored mode. mode is a reference into the container, captured
    // by reference in the lambda.
    observe(mode, this, [this, &mode] { _theme->setValue(int(mode.state())); });

    // _confirmerAvailable starts false, so quick unlock stays disabled until the asynchronous
    // check answers. An outcome without a value leaves it false and skips the re-render.
    startAction(this, container.read(userConfirmerProvider).canConfirm(), [this](ActionOutcome<bool> asked) {
        if (!asked.value) return;
        _confirmerAvailable = *asked.value;
        _render();
    });
    // The first device load starts here, so the section fills without a press of Refresh.
    _controller.reloadDevices();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The width tested is this screen's new width; compact widths get 16-pixel side margins
    // instead of 32.
    const int side = HalvoTheme::isCompactWidth(event->size().width()) ? 16 : 32;
    _columnLayout->setContentsMargins(side, 0, side, 0);
}

// Stacks a header (title, optional subtitle and optional action) over the content with 16 spacing.
// The object name is derived from the title, so "Signing out" becomes "section-signing-out".
QWidget* SettingsScreen::_section(const QString& title, const QString& subtitle, QWidget* content,
                                  QWidget* action) {
    auto* header = new HSectionHeader(title, subtitle, action);
    auto* box = column({header, content}, 16);
    box->setObjectName(QStringLiteral("section-") + title.toLower().replace(' ', '-'));
    return box;
}

QWidget* SettingsScreen::_accountCard() {
    // The four values start empty and are filled by _render from the vault state.
    _email = new HKeyValue(QStringLiteral("Email"), {});
    _email->setObjectName(QStringLiteral("accountEmail"));
    _server = new HKeyValue(QStringLiteral("Sync server"), {}, true);
    _server->setObjectName(QStringLiteral("accountServer"));
    _items = new HKeyValue(QStringLiteral("Items"), {});
    _items->setObjectName(QStringLiteral("accountItems"));
    _kdf = new HKeyValue(QStringLiteral("Key derivation"), {}, true);
    _kdf->setObjectName(QStringLiteral("accountKdf"));
    return new HCard(column(
        {_email, new SettingsDivider, _server, new SettingsDivider, _items, new SettingsDivider, _kdf}, 8));
}

QWidget* SettingsScreen::_securityCard() {
    _quick = new HSwitchRow(QStringLiteral("Quick unlock"));
    _quick->setObjectName(QStringLiteral("quickUnlockSwitch"));
    // The switch sends its new value to the controller; the value it shows is then set from the
    // vault's quickUnlockEnabled on each _render.
    connect(_quick, &HSwitchRow::changed, &_controller, &SettingsController::setQuickUnlock);
    // A pointer to the container, captured by the button lambdas in place of the reference member.
    ProviderContainer* box = &_container;
    auto* change = smallButton(QStringLiteral("Change"), HButtonVariant::secondary,
                               QStringLiteral("changePasswordButton"),
                               [this, box] { showChangePasswordSheet(*box, this); });
    auto* lock = smallButton(
        QStringLiteral("Lock"), HButtonVariant::secondary, QStringLiteral("settingsLockButton"),
        [this] { _controller.lock(); }, Icons::lock);
    // Quick unlock, the password change and the lock action, separated by dividers.
    return new HCard(
        column({_quick, new SettingsDivider,
                new SettingsRow(QStringLiteral("Master password"),
                                QStringLiteral("Changing it re-wraps the vault key. No item has to be "
                                               "re-encrypted."),
                                change),
                new SettingsDivider, new SettingsRow(QStringLiteral("Lock the vault now"), {}, lock)},
               8));
}

// Two rows, each opening its sheet with the container and this screen.
QWidget* SettingsScreen::_backupCard() {
    ProviderContainer* box = &_container;
    auto* exportButton = smallButton(
        QStringLiteral("Export"), HButtonVariant::secondary, QStringLiteral("exportBackupButton"),
        [this, box] { showExportBackupSheet(*box, this); }, Icons::upload);
    auto* importButton = smallButton(
        QStringLiteral("Import"), HButtonVariant::secondary, QStringLiteral("importBackupButton"),
        [this, box] { showImportBackupSheet(*box, this); }, Icons::download);
    return new HCard(
        column({new SettingsRow(QStringLiteral("Export a backup"),
                                QStringLiteral("Protected by a password you choose."), exportButton),
                new SettingsDivider,
                new SettingsRow(QStringLiteral("Import a backup"),
                                QStringLiteral("Restores the items in a backup file."), importButton)},
               8));
}

QWidget* SettingsScreen::_appearanceCard() {
    _theme = new HSegmented;
    _theme->setObjectName(QStringLiteral("themeChoice"));
    _theme->setOptions({{int(ThemeMode::system), QStringLiteral("System")},
                        {int(ThemeMode::light), QStringLiteral("Light")},
                        {int(ThemeMode::dark), QStringLiteral("Dark")}});
    auto& mode = _container.read(themeModeProvider);
    connect(_theme, &HSegmented::changed, this, [this, &mode](const QVariant& value) {
        // The new theme is in force at once; a store that refuses it must not pass in silence,
        // or the next start brings the old one back unexplained.
        startAction(this, mode.set(ThemeMode(value.toInt())), [this](ActionOutcome<> end) {
            // Only a failure is reported; the store's own sentence is appended to the explanation.
            if (end.failure)
                showHSnack(this,
                           QStringLiteral("The theme is shown now but was not kept for the next start. ") +
                               *end.failure,
                           HTone::danger);
        });
    });
    // The label takes the spare width, so the segmented control sits at the right edge.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 8, 8, 8);
    line->addWidget(new HText(QStringLiteral("Theme"), TextStyles::body, &HalvoColors::text), 1);
    line->addWidget(_theme);
    return new HCard(row);
}

QWidget* SettingsScreen::_aboutCard() {
    auto* email = smallButton(QStringLiteral("Email"), HButtonVariant::secondary,
                              QStringLiteral("feedbackButton"), [this] { _sendFeedback(); });
    // buildLabel() is the row's subtitle, shown beside the feedback button.
    return new HCard(new SettingsRow(QStringLiteral("Send feedback"), buildLabel(), email));
}

QWidget* SettingsScreen::_signingOutCard() {
    _signOut = new HButton(QStringLiteral("Sign out"), HButtonVariant::secondary);
    _signOut->setObjectName(QStringLiteral("signOutButton"));
    // A starting label only; each _render replaces it with "Syncing" or "Signing out", depending
    // on the controller.
    _signOut->setLoadingLabel(QStringLiteral("Syncing"));
    _signOut->setOnPressed([this] { _controller.prepareSignOut(); });
    auto* remove = new HButton(QStringLiteral("Delete account"), HButtonVariant::danger);
    remove->setObjectName(QStringLiteral("deleteAccountButton"));
    ProviderContainer* box = &_container;
    remove->setOnPressed([this, box] { showDeleteAccountSheet(*box, this); });
    // Puts a button at the left with a stretch after it, so it keeps its natural width instead of
    // filling the card.
    auto left = [](QWidget* button) {
        auto* row = new QWidget;
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(button);
        l->addStretch(1);
        return row;
    };
    // Two explanation-and-button groups, sign out and delete account, separated by a divider.
    return new HCard(column(
        {column({paragraph(QStringLiteral(
                               "Signing out removes the offline copy from this device. The vault stays on "
                               "the server and comes back when you sign in again."),
                           nullptr),
                 left(_signOut)},
                16),
         new SettingsDivider,
         column(
             {paragraph(QStringLiteral("Deleting the account erases every item on the server. Because Halvo "
                                       "cannot read them, there is no copy to restore from."),
                        nullptr),
              left(remove)},
             16)},
        16));
}

// Not wrapped in _section: the card has its own heading row with a shield icon and sits last in
// the column.
QWidget* SettingsScreen::_encryptionCard() {
    auto* icon = new HIconView(Icons::shield, 18, &HalvoColors::textSecondary);
    auto* title = new HText(QStringLiteral("How the encryption works"), TextStyles::body.withWeight(600),
                            &HalvoColors::text);
    auto* head = new QWidget;
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(icon);
    row->addWidget(title, 1);
    // Two paragraphs with an empty line between them.
    auto* first =
        paragraph(QStringLiteral("Argon2id turns the master password into a key that never leaves this "
                                 "device. That key wraps a random vault key, and the vault key encrypts "
                                 "every host, credential, and SSH key with XChaCha20-Poly1305 before "
                                 "anything is sent."),
                  nullptr);
    auto* second =
        paragraph(QStringLiteral("The server stores those sealed blobs and the timestamps needed to sync "
                                 "them. It has no way to read a host name, a password, or a private key, "
                                 "and neither does anyone who takes a copy of its database."),
                  nullptr);
    // Spacing equal to one line height of the paragraph style, which looks like an empty line
    // between the two paragraphs.
    auto* text = column({first, second}, TextStyles::bodySmall.lineHeight);
    auto* card =
        new HCard(column({head, text}, 12), QMargins(24, 24, 24, 24), {.fill = &HalvoColors::surfaceSunken});
    card->setObjectName(QStringLiteral("encryptionCard"));
    return card;
}

// Sets every stored widget from the current vault state and controller flags. It runs on vault
// changes, controller changes and the confirmer answer, so each call rewrites all of them. With no
// account, email and key derivation show "Unknown".
void SettingsScreen::_render() {
    const VaultState& s = _vault.state();
    _email->setValue(s.account ? QString::fromStdString(s.account->email) : QStringLiteral("Unknown"));
    _server->setValue(s.serverUrl);
    _items->setValue(itemsLine(s));
    _kdf->setValue(s.account ? QString::fromStdString(s.account->kdf.toString()) : QStringLiteral("Unknown"));
    _quick->setValue(s.quickUnlockEnabled);
    // Enabled only when both the keychain and the confirmer are available; the description below
    // explains whichever one is missing.
    _quick->setEnabled(s.keychainAvailable && _confirmerAvailable);
    _quick->setDescription(quickUnlockDescription(s.keychainAvailable, _confirmerAvailable));
    // The label depends on whether the controller syncs before signing out; the loading state
    // itself follows signingOut().
    _signOut->setLoadingLabel(_controller.syncingFirst() ? QStringLiteral("Syncing")
                                                         : QStringLiteral("Signing out"));
    _signOut->setLoading(_controller.signingOut());
}

void SettingsScreen::_renderDevices() {
    // The list stays (it only changes its rows); what stands in for it is made anew.
    while (_devicesLayout->count() > 1) {
        // Always index 1: each takeAt shifts the rest down, so the loop empties every slot after
        // the list.
        QLayoutItem* item = _devicesLayout->takeAt(1);
        if (QWidget* w = item->widget()) {
            // The pressed button may be inside: gone once its handler has returned.
            w->hide();
            w->deleteLater();
        }
        // The layout item is freed here; only its widget waits for deleteLater.
        delete item;
    }
    const auto& d = _controller.devices();
    // Rows show only when the phase is loaded and there is at least one session; in every other
    // case the list is hidden and emptied.
    const bool listed = d.phase == SettingsController::DevicesPhase::loaded && !d.sessions.empty();
    _devicesList->setVisible(listed);
    // An empty vector when not listed, so rows from an earlier load are not kept behind the
    // placeholder or banner.
    _devicesList->rowModel()->setRows(deviceRows(listed ? d.sessions : std::vector<ServerSession>()));
    // The list's height follows its rows: the card around it has to hear of it.
    _devicesBox->updateGeometry();
    if (d.phase == SettingsController::DevicesPhase::loading) {
        // As tall as the row of this device that the list always holds, so that what lies
        // below does not move when the list arrives.
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("devicesLoading"));
        placeholder->setFixedHeight(_devicesList->rowDelegate()->rowHeight());
        auto* lines = new QVBoxLayout(placeholder);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(12);
        lines->addStretch();
        // Two skeleton bars: one without a fixed width and one 220 pixels wide.
        lines->addWidget(new HSkeleton(std::nullopt, 20, 4));
        lines->addWidget(new HSkeleton(220, 20, 4));
        lines->addStretch();
        _devicesLayout->addWidget(placeholder);
        return;
    }
    if (d.phase == SettingsController::DevicesPhase::failed) {
        // The controller's failure text is the body, and Try again starts a new load.
        auto* banner = new HBanner(d.failure, HTone::warning);
        banner->setObjectName(QStringLiteral("devicesFailure"));
        banner->setTitle(QStringLiteral("Device list unavailable"));
        banner->setAction(smallButton(QStringLiteral("Try again"), HButtonVariant::secondary,
                                      QStringLiteral("devicesRetry"),
                                      [this] { _controller.reloadDevices(); }));
        _devicesLayout->addWidget(banner);
        return;
    }
    // Reached when the phase is neither loading nor failed; with no sessions, the hidden list
    // gives way to a muted line.
    if (d.sessions.empty()) {
        auto* none = new HText(QStringLiteral("No other devices are signed in."), TextStyles::bodySmall,
                               &HalvoColors::textMuted);
        none->setObjectName(QStringLiteral("devicesEmpty"));
        _devicesLayout->addWidget(none);
    }
}

void SettingsScreen::_askRevokeRow(int row) {
    // The signals carry a row index, so it is bounds-checked before the row's key is read.
    if (row < 0 || row >= _devicesList->rowModel()->rowCount()) return;
    const QString key = _devicesList->rowModel()->rowAt(row).key;
    for (const ServerSession& session : _controller.devices().sessions)
        if (QString::fromStdString(session.id) == key && !session.current) _askRevoke(session);
}

void SettingsScreen::_askRevoke(const ServerSession& session) {
    // The dialog answers later; the QPointer turns null if the screen is destroyed first, and the
    // callback then does nothing.
    QPointer<SettingsScreen> self(this);
    // The id is copied by value: session refers into the controller's device list, which may
    // change before the dialog answers.
    const std::string id = session.id;
    openConfirmAction(
        this, QStringLiteral("Sign out ") + QString::fromStdString(session.deviceName) + '?',
        QStringLiteral("That device stops syncing and has to sign in again. Its offline copy stays "
                       "until someone signs out there."),
        QStringLiteral("Sign out that device"), {.destructive = true}, [self, id](bool confirmed) {
            if (self && confirmed) self->_controller.revokeDevice(id);
        });
}

void SettingsScreen::_askSignOut(int unsynced) {
    QPointer<SettingsScreen> self(this);
    // A stray Enter must not sign out, and changes that never reached the server are named.
    const QString message =
        unsynced == 0
            ? QStringLiteral("The offline copy is removed from this device. Nothing on the server changes.")
            : unsyncedLossSentence(unsynced);
    // With no unsynced changes the plain "Sign out" label is used; otherwise the confirm label is
    // kSignOutAndLose, and the message comes from unsyncedLossSentence(unsynced).
    openConfirmAction(this, QStringLiteral("Sign out of this device?"), message,
                      unsynced == 0 ? QStringLiteral("Sign out") : kSignOutAndLose, {.destructive = true},
                      [self](bool confirmed) {
                          if (self && confirmed) self->_controller.signOut();
                      });
}

// Opens the feedback mail link through the platform link opener; when nothing opens, a snack bar
// shows the address so it can still be written to.
void SettingsScreen::_sendFeedback() {
    const bool opened = _container.read(linkOpenerProvider).open(QUrl::fromEncoded(feedbackUri().toLatin1()));
    if (!opened)
        showHSnack(this, QStringLiteral("No mail app opened. Write to ") + kFeedbackAddress + '.',
                   HTone::info);
}

}  // namespace halvo
