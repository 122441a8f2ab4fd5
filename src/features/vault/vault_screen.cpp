/*
 * The vault page puts a header with a tab switcher, a search field and per-tab action buttons
 * above one row list. The current tab lives in a VaultTabHolder read from the container. Changes
 * to the tab, the vault repository, the search text or the compact layout all end in _render,
 * which refills the list rows and swaps in an empty or no-match state when needed. Activating a
 * row opens its editor or detail sheet, and row parts either copy a password or start the
 * confirm-then-delete flow. Sheets are started with launch(this, …).
 */
#include "features/vault/vault_screen.h"

#include "features/hosts/known_hosts_import.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_segmented.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/common/action.h"
#include "features/vault/key_editor.h"
#include "features/vault/key_generator.h"
#include "features/vault/vault_list_model.h"
#include "features/vault/vault_parts.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace halvo {

namespace {

// All header buttons share the medium size; name becomes the object name.
HButton* headerButton(const QString& label, HButtonVariant variant, Icon icon, const QString& name,
                      QWidget* parent) {
    auto* b = new HButton(label, variant, parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setButtonSize(HButtonSize::md);
    return b;
}

}  // namespace

void VaultTabHolder::set(VaultTab tab) {
    // Setting the current tab again emits nothing, so it does not cause another render.
    if (tab == _value) return;
    _value = tab;
    Q_EMIT changed();
}

// The holder is made by the container, not by the screen, which only reads it.
const Provider<VaultTabHolder> vaultTabProvider{
    [](ProviderContainer&) { return std::make_unique<VaultTabHolder>(); }};

VaultScreen::VaultScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _vault(container.read(vaultProvider)),
      _tab(container.read(vaultTabProvider)) {
    setObjectName(QStringLiteral("page-vault"));
    // A public hook that the constructor fills with the real import. _render and _emptyFor offer
    // the import action only while it is set.
    importKnownHosts = [this](QWidget* context) {
        launch(this, halvo::importKnownHosts(context, _container));
    };
    _addCredential = headerButton(QStringLiteral("Add credential"), HButtonVariant::primary, Icons::add,
                                  QStringLiteral("addCredentialButton"), this);
    _addCredential->setOnPressed([this] { launch(this, showCredentialEditor(_container, this)); });
    _pasteKey = headerButton(QStringLiteral("Paste a key"), HButtonVariant::secondary, Icons::contentPaste,
                             QStringLiteral("pasteKeyButton"), this);
    _pasteKey->setOnPressed([this] { launch(this, showKeyEditor(_container, this)); });
    _generateKey = headerButton(QStringLiteral("Generate key"), HButtonVariant::primary, Icons::add,
                                QStringLiteral("generateKeyButton"), this);
    _generateKey->setOnPressed([this] { launch(this, showKeyGenerator(_container, this)); });
    _importKnownHosts = headerButton(QStringLiteral("Import known_hosts"), HButtonVariant::secondary,
                                     Icons::fileDownload, QStringLiteral("importKnownHostsButton"), this);

    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    // The header button order is fixed here; _render only toggles which of them are visible.
    for (HButton* b : {_addCredential, _pasteKey, _generateKey, _importKnownHosts}) actionRow->addWidget(b);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(16);
    auto* tabsScroll = new QScrollArea(header);
    tabsScroll->setFrameShape(QFrame::NoFrame);
    tabsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The segmented control keeps its natural width and scrolls sideways when the header is
    // narrower.
    tabsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabsScroll->viewport()->setAutoFillBackground(false);
    tabsScroll->setAutoFillBackground(false);
    _tabs = new HSegmented;
    _tabs->setObjectName(QStringLiteral("vaultTabs"));
    QList<HSegmentOption> options;
    for (VaultTab t : kVaultTabs) options.append({QVariant(int(t)), labelOf(t), vaultTabIcon(t)});
    _tabs->setOptions(options);
    tabsScroll->setWidget(_tabs);
    _tabs->setAutoFillBackground(false);  // setWidget turns it on
    tabsScroll->setWidgetResizable(false);
    // The area is fixed to the control's height so no vertical space is needed for scrolling.
    tabsScroll->setFixedHeight(_tabs->sizeHint().height());
    // This only updates the holder; the holder's change, observed below, is what re-renders.
    connect(_tabs, &HSegmented::changed, this, [this](const QVariant& v) { _tab.set(VaultTab(v.toInt())); });
    headerColumn->addWidget(tabsScroll);
    _searchField = new HSearchField(QStringLiteral("Search the vault"), header);
    _searchField->setObjectName(QStringLiteral("vaultSearch"));
    _searchField->setHint(QStringLiteral("Name"));
    connect(_searchField, &HTextField::changed, this, &VaultScreen::_setSearch);
    headerColumn->addWidget(_searchField);

    _body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    _rows = new VaultListModel;
    _list = new HRowList(_rows, _body);
    _list->setObjectName(QStringLiteral("vaultList"));
    _list->setAccessibleName(QStringLiteral("Vault items"));
    _list->rowDelegate()->setGap(4);
    _list->rowDelegate()->setPartSpacing(4);
    // The row index maps straight to _rows' items, because setItems keeps rows and items in the
    // same order.
    connect(_list, &HRowList::rowActivated, this,
            [this](int row) { _open(_rows->tab(), _rows->itemAt(row)); });
    connect(_list, &HRowList::partActivated, this, &VaultScreen::_act);
    bodyLayout->addWidget(_list);

    _page = new ContentScaffold({.title = QStringLiteral("Vault"),
                                 .subtitle = QStringLiteral("Encrypted on this device before it syncs"),
                                 .body = _body,
                                 .actions = {actions},
                                 .header = header},
                                this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    // A tab change and any vault change both re-render the whole page.
    observe(_tab, this, &VaultScreen::_render);
    connect(&_vault, &VaultRepository::changed, this, &VaultScreen::_render);
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Re-renders only when the compact flag flips, not on every resize; _compact holds the value
    // from the last render.
    if (HalvoTheme::isCompact(this) != _compact) _render();
}

void VaultScreen::_setSearch(const QString& text) {
    // The search text is kept here rather than read from the field, so _render and the clear
    // action share one source.
    _search = text;
    _render();
}

void VaultScreen::_import() {
    if (importKnownHosts) importKnownHosts(this);
}

void VaultScreen::_render() {
    // Each render reads every input afresh: tab, compact flag, vault state and search.
    const VaultTab tab = _tab.value();
    _compact = HalvoTheme::isCompact(this);
    // Keeps the segmented control in step with the holder when the tab was changed elsewhere.
    _tabs->setValue(int(tab));
    _addCredential->setVisible(tab == VaultTab::credentials);
    _pasteKey->setVisible(tab == VaultTab::keys);
    _generateKey->setVisible(tab == VaultTab::keys);
    _importKnownHosts->setVisible(tab == VaultTab::knownHosts);
    // Re-assigned on each render so the button follows whether importKnownHosts is set at that
    // moment.
    _importKnownHosts->setOnPressed(importKnownHosts ? std::function<void()>([this] { _import(); })
                                                     : std::function<void()>());

    const int side = Insets::pageSide(_compact);
    _body->layout()->setContentsMargins(side, 0, side, 0);

    // all is the tab's whole list before searching; when it is empty the search field is hidden.
    const std::vector<VaultItem> all = vaultListFor(tab, _vault.state());
    _searchField->setVisible(!all.empty());
    // The field is written only when it differs, so text typed into it is not written back, while
    // the clear action's empty _search empties it.
    if (_searchField->text() != _search) _searchField->setText(_search);

    // The list stays and changes its rows; what stands in for it is made anew.
    if (_content) {
        // deleteLater is used instead of delete because the no-match state's clear action calls
        // _render from inside that very widget's handler.
        _body->layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    // There are three outcomes: no items gives the tab's empty state, items with no match give the
    // no-match state, and otherwise only the list shows.
    std::vector<VaultItem> shown = filterVaultItems(all, _search);
    _list->setVisible(!shown.empty());
    if (all.empty()) {
        _content = _emptyFor(tab);
    } else if (shown.empty()) {
        _content = new HEmptyState(Icons::searchOff, QStringLiteral("Nothing matches that search"),
                                   QStringLiteral("Try a different name."),
                                   {QStringLiteral("Clear the search"), [this] { _setSearch(QString()); }},
                                   {}, _body);
        _content->setObjectName(QStringLiteral("noMatches"));
    }
    // This runs even when shown is empty, so the hidden list keeps no stale rows from the previous
    // tab or search.
    _rows->setItems(tab, std::move(shown), _compact);
    if (_content) {
        _body->layout()->addWidget(_content);
        _content->show();
    }
}

QWidget* VaultScreen::_emptyFor(VaultTab tab) {
    HEmptyState* empty = nullptr;
    switch (tab) {
        case VaultTab::credentials:
            empty = new HEmptyState(
                Icons::key, QStringLiteral("No credentials yet"),
                QStringLiteral("Save a username and password once, then attach it to any host that uses it."),
                {QStringLiteral("Add a credential"),
                 [this] { launch(this, showCredentialEditor(_container, this)); }},
                {}, _body);
            break;
        case VaultTab::keys:
            empty = new HEmptyState(
                Icons::vpnKey, QStringLiteral("No keys yet"),
                QStringLiteral(
                    "Generate a new SSH key, or paste one you already use. Either way it is available on "
                    "every device on this account."),
                {QStringLiteral("Generate a key"),
                 [this] { launch(this, showKeyGenerator(_container, this)); }},
                {QStringLiteral("Paste a key"), [this] { launch(this, showKeyEditor(_container, this)); }},
                _body);
            break;
        case VaultTab::knownHosts: {
            HEmptyState::Action importing;
            // Without an import hook, the known-hosts empty state offers no action.
            if (importKnownHosts) importing = {QStringLiteral("Import known_hosts"), [this] { _import(); }};
            empty =
                new HEmptyState(Icons::verifiedUser, QStringLiteral("No pinned host keys yet"),
                                QStringLiteral("The first time you connect to a server, its key is pinned "
                                               "here and checked on every later connection."),
                                {}, importing, _body);
            break;
        }
    }
    empty->setObjectName(QStringLiteral("emptyState"));
    return empty;
}

void VaultScreen::_act(int row, const QString& part) {
    // Held by value rather than as a reference into _rows, whose items every render replaces.
    const VaultItem item = _rows->itemAt(row);
    // The part names match the ones vaultRow gives; badges and the pinned-date note fall through
    // and do nothing. The copy button exists only on credential rows that store a password.
    if (part == QStringLiteral("copyPasswordButton")) {
        copySecret(_container, QString::fromStdString(item.as<CredentialPayload>()->password));
        showHSnack(this, QStringLiteral("Password copied"), HTone::success);
    } else if (part == QStringLiteral("deleteButton")) {
        _delete(item);
    }
}

void VaultScreen::_open(VaultTab tab, const VaultItem& item) {
    switch (tab) {
        case VaultTab::credentials:
            launch(this, showCredentialEditor(_container, this, item));
            return;
        case VaultTab::keys:
            launch(this, showKeyEditor(_container, this, item));
            return;
        case VaultTab::knownHosts: {
            QPointer<VaultScreen> self(this);
            // The forget callback holds a QPointer to this screen and its own copy of item, so it
            // does nothing if the screen is gone once the sheet has closed.
            showKnownHostDetail(this, _container, item, [self, item] {
                if (self) self->_delete(item);
            });
            return;
        }
    }
}

void VaultScreen::_delete(const VaultItem& item) {
    // A pinned host key is no host's credential or key.
    QStringList hosts;
    // Only credentials and keys are looked up against the hosts list.
    if (!item.as<KnownHostPayload>())
        hosts = dependentHostNames(item.id, _container.read(hostsProvider).value());
    const QString name = QString::fromStdString(item.name());
    // A failure is shown, so that an item that stays in the list does not look deleted.
    confirmThenDelete(this, {deleteTitle(name), deleteMessage(hosts), QStringLiteral("Delete")},
                      [this, id = item.id] { return _container.read(vaultProvider).deleteItem(id); });
}

}  // namespace halvo
