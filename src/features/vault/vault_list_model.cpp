/*
 * Turns vault items into HRow values for the painted row list. vaultRow picks a subtitle and
 * trailing parts according to the tab. VaultListModel::setItems builds all rows, keeps the items
 * in the same order so itemAt(row) returns the item behind a row, and remembers the tab. The part
 * names given here are the strings the screen matches when a part is activated.
 */
#include "features/vault/vault_list_model.h"

#include "design/icons.h"

namespace halvo {

Icon vaultTabIcon(VaultTab tab) {
    switch (tab) {
        case VaultTab::credentials:
            return Icons::key;
        case VaultTab::keys:
            return Icons::vpnKey;
        case VaultTab::knownHosts:
            return Icons::verifiedUser;
    }
    // Reached only for a value outside the three enumerators; it yields an empty icon.
    return {};
}

namespace {

HRowPart button(const QString& name, Icon icon, const QString& label) {
    // A clickable part: label becomes its text and name is how its activation is identified.
    return {.kind = HRowPart::Kind::button, .name = name, .icon = icon, .text = label};
}

}  // namespace

HRow vaultRow(VaultTab tab, const VaultItem& item, bool compact) {
    // The row key is the item id, so items with equal names still get distinct rows.
    HRow row{.key = QString::fromStdString(item.id),
             .leading = vaultTabIcon(tab),
             .title = QString::fromStdString(item.name())};
    const QString& name = row.title;
    if (tab == VaultTab::credentials) {
        const auto* c = item.as<CredentialPayload>();
        // Credential rows show the username as subtitle, and get a copy button only when a
        // password is stored.
        row.subtitle = QString::fromStdString(c->username);
        if (!c->password.empty())
            row.trailing.push_back(button(QStringLiteral("copyPasswordButton"), Icons::contentCopy,
                                          QStringLiteral("Copy the password for ") + name));
    } else if (tab == VaultTab::keys) {
        const auto* k = item.as<SshKeyPayload>();
        // A key without a fingerprint shows its type instead, e.g. an empty fingerprint with type
        // "ssh-ed25519" gives "ssh-ed25519" as subtitle.
        row.subtitle = QString::fromStdString(k->fingerprint.empty() ? k->keyType : k->fingerprint);
        // The compact layout drops the certificate badge but keeps the passphrase badge below.
        if (!k->certificate.empty() && !compact)
            row.trailing.push_back({.kind = HRowPart::Kind::badge,
                                    .name = QStringLiteral("certificateBadge"),
                                    .icon = Icons::cardMembership,
                                    .text = QStringLiteral("Certificate"),
                                    .tone = HTone::info});
        if (!k->passphrase.empty())
            row.trailing.push_back({.kind = HRowPart::Kind::badge,
                                    .name = QStringLiteral("passphraseBadge"),
                                    .icon = Icons::lock,
                                    .text = QStringLiteral("Passphrase"),
                                    .tone = HTone::success});
    } else {
        // Any tab other than the two above is treated as known hosts.
        const auto* p = item.as<KnownHostPayload>();
        row.subtitle = knownHostSubtitle(*p);
        if (p->firstSeenAt && !compact)
            row.trailing.push_back({.kind = HRowPart::Kind::note,
                                    .name = QStringLiteral("pinnedDate"),
                                    .text = pinnedDate(*p->firstSeenAt)});
    }
    // The delete button's text names the item: a known host named "bastion" gives "Stop trusting
    // bastion", a key named "deploy" gives "Delete deploy". It is pushed last, so it always ends
    // the row.
    const QString deleteLabel =
        (tab == VaultTab::knownHosts ? QStringLiteral("Stop trusting ") : QStringLiteral("Delete ")) + name;
    row.trailing.push_back(button(QStringLiteral("deleteButton"), Icons::deleteOutline, deleteLabel));
    return row;
}

void VaultListModel::setItems(VaultTab tab, std::vector<VaultItem> items, bool compact) {
    std::vector<HRow> rows;
    rows.reserve(items.size());
    // Rows are built before the items are moved into _items below; afterwards both vectors share
    // the same indices.
    for (const VaultItem& item : items) rows.push_back(vaultRow(tab, item, compact));
    // The items change even when their rows look the same (a new password): the actions
    // take what is stored now.
    _tab = tab;
    _items = std::move(items);
    setRows(std::move(rows));
}

}  // namespace halvo
