/*
 * Stateless helpers that derive the vault screen's lists and text from VaultState: tab labels,
 * each tab's list, the search filter, which hosts use an item, the wording of the delete question,
 * and the known-host subtitle and pinned date. The screen calls them again on every render.
 */
#include "features/vault/vault_lists.h"

#include "core/vault/vault_providers.h"

#include <QDateTime>
#include <QLocale>

namespace halvo {

QString labelOf(VaultTab tab) {
    switch (tab) {
        case VaultTab::credentials:
            return QStringLiteral("Credentials");
        case VaultTab::keys:
            return QStringLiteral("Keys");
        case VaultTab::knownHosts:
            return QStringLiteral("Known hosts");
    }
    // Only reached for a value outside the three enumerators.
    return {};
}

std::vector<VaultItem> vaultListFor(VaultTab tab, const VaultState& state) {
    switch (tab) {
        case VaultTab::credentials:
            return sortedByName(state, VaultItemKind::credential);
        case VaultTab::keys:
            return sortedByName(state, VaultItemKind::sshKey);
        case VaultTab::knownHosts:
            // Known hosts are not sorted; they keep the order ofKind returns.
            return state.ofKind(VaultItemKind::knownHost);
    }
    return {};
}

std::vector<VaultItem> filterVaultItems(const std::vector<VaultItem>& items, const QString& query) {
    const QString q = query.trimmed().toLower();
    // An empty or whitespace-only query returns a copy of all items. For example, "  Prod "
    // becomes "prod" and keeps an item named "Production DB".
    if (q.isEmpty()) return items;
    std::vector<VaultItem> out;
    for (const VaultItem& item : items) {
        if (QString::fromStdString(item.name()).toLower().contains(q)) out.push_back(item);
    }
    return out;
}

QStringList dependentHostNames(const std::string& itemId, const std::vector<VaultItem>& hosts) {
    QStringList names;
    for (const VaultItem& item : hosts) {
        const auto* host = item.as<HostPayload>();
        // Items that are not hosts are skipped, so a mixed list is accepted. A host that uses the
        // id as both credential and key is still listed once.
        if (!host) continue;
        if (host->credentialId == itemId || host->keyId == itemId)
            names << QString::fromStdString(host->name_);
    }
    return names;
}

QString deleteTitle(const QString& name) {
    return QStringLiteral("Delete ") + name + QStringLiteral("?");
}

QString deleteMessage(const QStringList& hostNames) {
    if (hostNames.isEmpty())
        return QStringLiteral("This is removed from every device on this account and cannot be recovered.");
    return QStringLiteral("This is still used by ") + hostNames.join(QStringLiteral(", ")) +
           QStringLiteral(
               ". Those hosts will not connect until another one is chosen. This cannot be undone.");
}

QString knownHostSubtitle(const KnownHostPayload& pin) {
    // Two spaces stand on each side of the middle dot.
    return QString::fromStdString(pin.keyType) + QStringLiteral("  \u00b7  ") +
           QString::fromStdString(pin.fingerprint);
}

QString pinnedDate(std::int64_t millisecondsSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch).toLocalTime();
    // Gives the date only, with no time of day, unlike the detail sheet's "Pinned" row; month
    // names are fixed to US English.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local.date(), QStringLiteral("MMM d, yyyy"));
}

}  // namespace halvo
