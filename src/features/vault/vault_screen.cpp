#include "features/vault/vault_screen.h"

#include "features/hosts/known_hosts_import.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/confirm_action.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_avatar.h"
#include "design/components/h_badge.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_list_row.h"
#include "design/components/h_segmented.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/action.h"
#include "features/vault/key_editor.h"
#include "features/vault/key_generator.h"
#include "features/vault/vault_parts.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace halvo {

namespace {

Icon iconOf(VaultTab tab) {
    switch (tab) {
        case VaultTab::credentials:
            return Icons::key;
        case VaultTab::keys:
            return Icons::vpnKey;
        case VaultTab::knownHosts:
            return Icons::verifiedUser;
    }
    return {};
}

HButton* headerButton(const QString& label, HButtonVariant variant, Icon icon, const QString& name,
                      QWidget* parent) {
    auto* b = new HButton(label, variant, parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setButtonSize(HButtonSize::md);
    return b;
}

HIconButton* rowButton(Icon icon, const QString& label, const QString& name, std::function<void()> onPressed,
                       QWidget* parent) {
    auto* b = new HIconButton(icon, label, parent);
    b->setObjectName(name);
    b->setIconSize(18);
    b->setOnPressed(std::move(onPressed));
    return b;
}

}  // namespace

void VaultTabHolder::set(VaultTab tab) {
    if (tab == _value) return;
    _value = tab;
    Q_EMIT changed();
}

const Provider<VaultTabHolder> vaultTabProvider{
    [](ProviderContainer&) { return std::make_unique<VaultTabHolder>(); }};

VaultScreen::VaultScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _vault(container.read(vaultProvider)),
      _tab(container.read(vaultTabProvider)) {
    setObjectName(QStringLiteral("page-vault"));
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
    for (HButton* b : {_addCredential, _pasteKey, _generateKey, _importKnownHosts}) actionRow->addWidget(b);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(16);
    auto* tabsScroll = new QScrollArea(header);
    tabsScroll->setFrameShape(QFrame::NoFrame);
    tabsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabsScroll->viewport()->setAutoFillBackground(false);
    tabsScroll->setAutoFillBackground(false);
    _tabs = new HSegmented;
    _tabs->setObjectName(QStringLiteral("vaultTabs"));
    QList<HSegmentOption> options;
    for (VaultTab t : kVaultTabs) options.append({QVariant(int(t)), labelOf(t), iconOf(t)});
    _tabs->setOptions(options);
    tabsScroll->setWidget(_tabs);
    tabsScroll->setWidgetResizable(false);
    tabsScroll->setFixedHeight(_tabs->sizeHint().height());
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

    _page = new ContentScaffold({.title = QStringLiteral("Vault"),
                                 .subtitle = QStringLiteral("Encrypted on this device before it syncs"),
                                 .body = _body,
                                 .actions = {actions},
                                 .header = header},
                                this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    observe(_tab, this, &VaultScreen::_render);
    connect(&_vault, &VaultRepository::changed, this, &VaultScreen::_render);
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (HalvoTheme::isCompact(this) != _compact) _render();
}

void VaultScreen::_setSearch(const QString& text) {
    _search = text;
    _render();
}

void VaultScreen::_import() {
    if (importKnownHosts) importKnownHosts(this);
}

void VaultScreen::_render() {
    const VaultTab tab = _tab.value();
    _compact = HalvoTheme::isCompact(this);
    _tabs->setValue(int(tab));
    _addCredential->setVisible(tab == VaultTab::credentials);
    _pasteKey->setVisible(tab == VaultTab::keys);
    _generateKey->setVisible(tab == VaultTab::keys);
    _importKnownHosts->setVisible(tab == VaultTab::knownHosts);
    _importKnownHosts->setOnPressed(importKnownHosts ? std::function<void()>([this] { _import(); })
                                                     : std::function<void()>());

    const int side = Insets::pageSide(_compact);
    _body->layout()->setContentsMargins(side, 0, side, 0);

    const std::vector<VaultItem> all = vaultListFor(tab, _vault.state());
    _searchField->setVisible(!all.empty());
    if (_searchField->text() != _search) _searchField->setText(_search);

    if (_content) {
        _body->layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    const std::vector<VaultItem> shown = filterVaultItems(all, _search);
    if (all.empty()) {
        _content = _emptyFor(tab);
    } else if (shown.empty()) {
        _content = new HEmptyState(Icons::searchOff, QStringLiteral("Nothing matches that search"),
                                   QStringLiteral("Try a different name."),
                                   {QStringLiteral("Clear the search"), [this] { _setSearch(QString()); }},
                                   {}, _body);
        _content->setObjectName(QStringLiteral("noMatches"));
    } else {
        auto* scroll = new QScrollArea(_body);
        scroll->setObjectName(QStringLiteral("vaultList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* list = new QWidget;
        list->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        for (const VaultItem& item : shown) rows->addWidget(_row(tab, item, _compact));
        rows->addStretch(1);
        scroll->setWidget(list);
        _content = scroll;
    }
    _body->layout()->addWidget(_content);
    _content->show();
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
            HEmptyState::Action import;
            if (importKnownHosts) import = {QStringLiteral("Import known_hosts"), [this] { _import();
        }
    };
    empty = new HEmptyState(Icons::verifiedUser, QStringLiteral("No pinned host keys yet"),
                            QStringLiteral("The first time you connect to a server, its key is pinned here "
                                           "and checked on every later connection."),
                            {}, import, _body);
    break;
}
}  // namespace halvo
empty->setObjectName(QStringLiteral("emptyState"));
return empty;
}

QWidget* VaultScreen::_row(VaultTab tab, const VaultItem& item, bool compact) {
    const QString name = QString::fromStdString(item.name());
    auto* trailing = new QWidget;
    auto* t = new QHBoxLayout(trailing);
    t->setContentsMargins(0, 0, 0, 0);
    t->setSpacing(4);
    QString subtitle;
    QString kind;
    if (tab == VaultTab::credentials) {
        const auto* c = item.as<CredentialPayload>();
        subtitle = QString::fromStdString(c->username);
        kind = QStringLiteral("credential");
        if (!c->password.empty()) {
            const QString password = QString::fromStdString(c->password);
            t->addWidget(rowButton(
                Icons::contentCopy, QStringLiteral("Copy the password for ") + name,
                QStringLiteral("copyPasswordButton"),
                [this, password] {
                    copySecret(_container, password);
                    showHSnack(this, QStringLiteral("Password copied"), HTone::success);
                },
                trailing));
        }
    } else if (tab == VaultTab::keys) {
        const auto* k = item.as<SshKeyPayload>();
        subtitle = QString::fromStdString(k->fingerprint.empty() ? k->keyType : k->fingerprint);
        kind = QStringLiteral("key");
        if (!k->certificate.empty() && !compact) {
            auto* badge =
                new HBadge(QStringLiteral("Certificate"), HTone::info, Icons::cardMembership, trailing);
            badge->setObjectName(QStringLiteral("certificateBadge"));
            t->addWidget(badge);
        }
        if (!k->passphrase.empty()) {
            auto* badge = new HBadge(QStringLiteral("Passphrase"), HTone::success, Icons::lock, trailing);
            badge->setObjectName(QStringLiteral("passphraseBadge"));
            t->addWidget(badge);
        }
    } else {
        const auto* p = item.as<KnownHostPayload>();
        subtitle = knownHostSubtitle(*p);
        kind = QStringLiteral("known host");
        if (p->firstSeenAt && !compact) {
            auto* date = new HText(pinnedDate(*p->firstSeenAt), TextStyles::caption, &HalvoColors::textMuted,
                                   trailing);
            date->setObjectName(QStringLiteral("pinnedDate"));
            t->addWidget(date, 0, Qt::AlignVCenter);
        }
    }
    const QString deleteLabel =
        (tab == VaultTab::knownHosts ? QStringLiteral("Stop trusting ") : QStringLiteral("Delete ")) + name;
    t->addWidget(rowButton(
        Icons::deleteOutline, deleteLabel, QStringLiteral("deleteButton"),
        [this, item, kind] { _delete(item, kind); }, trailing));
    auto* row = new HListRow({.title = name,
                              .subtitle = subtitle,
                              .leading = new HAvatar(iconOf(tab), 32),
                              .trailing = trailing,
                              .onTap = [this, tab, item] { _open(tab, item); }});
    row->setObjectName(QStringLiteral("vaultRow"));
    return row;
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
            showKnownHostDetail(this, _container, item, [self, item] {
                if (self) self->_delete(item, QStringLiteral("known host"));
            });
            return;
        }
    }
}

void VaultScreen::_delete(const VaultItem& item, const QString& kind) {
    QStringList hosts;
    if (kind != QStringLiteral("known host"))
        hosts = dependentHostNames(item.id, _container.read(hostsProvider).value());
    const QString name = QString::fromStdString(item.name());
    auto asking = confirmAction(this, deleteTitle(name), deleteMessage(hosts), QStringLiteral("Delete"),
                                ConfirmOptions{.destructive = true});
    startAction(this, std::move(asking), [this, id = item.id](ActionOutcome<bool> asked) {
        if (!asked.value.value_or(false)) return;
        // Shown, so that an item that stays in the list does not look deleted.
        startAction(this, _container.read(vaultProvider).deleteItem(id), snackOnFailure(this));
    });
}

}  // namespace halvo
