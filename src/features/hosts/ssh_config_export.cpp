/*
 * Exports the vault's hosts that speak SSH as OpenSSH client configuration text and saves it where
 * the user chooses. exportAliases gives every host a distinct Host name. buildSshConfig copies
 * each HostPayload into an SshConfigHost, points jump hosts at aliases from the same export, and
 * passes the list with a dated header to exportSshConfig. exportSshConfigFile gathers the hosts
 * from the hosts provider, builds the text, opens the save picker in ~/.ssh, and reports the
 * result in a snack that names any hosts the writer left out.
 */
#include "core/errors/user_message.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_snack_bar.h"
#include "features/common/file_dialogs.h"
#include "features/hosts/ssh_config_exchange.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace halvo {

// Returns one alias per host, in the same order, so aliases[i] belongs to hosts[i]; buildSshConfig
// relies on this to find a jump host's alias by its index. Example: names "My Box", "my  box" and
// "" (hostname "db1") give "My-Box", "my-box-2" and "db1".
std::vector<std::string> exportAliases(const std::vector<const HostPayload*>& hosts) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    std::vector<std::string> aliases;
    std::set<QString> taken;
    for (const HostPayload* host : hosts) {
        // Trims both ends, then turns each inner run of whitespace into a single "-", so "a  b"
        // becomes "a-b". A name that is empty after trimming falls back to the hostname.
        QString base = QString::fromStdString(host->name_).trimmed().replace(whitespace, QStringLiteral("-"));
        if (base.isEmpty()) base = QString::fromStdString(host->hostname);
        QString alias = base;
        // taken holds lowercased aliases, so "Web" and "web" collide. The suffix counts up from 2
        // and each suffixed form is checked too: if an earlier host is already named "web-2", a
        // second "web" becomes "web-3".
        for (int n = 2; taken.count(alias.toLower()); ++n)
            alias = base + QLatin1Char('-') + QString::number(n);
        taken.insert(alias.toLower());
        aliases.push_back(alias.toStdString());
    }
    return aliases;
}

SshConfigExport buildSshConfig(const std::vector<VaultItem>& items, QDate today) {
    std::vector<const HostPayload*> hosts;
    std::vector<std::string> ids;
    for (const VaultItem& item : items)
        if (const auto* h = item.as<HostPayload>(); h && speaksSsh(h->protocol)) {
            hosts.push_back(h);
            ids.push_back(item.id);
        }
    const std::vector<std::string> aliases = exportAliases(hosts);
    std::vector<SshConfigHost> out;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const HostPayload& h = *hosts[i];
        SshConfigHost c;
        c.alias = aliases[i];
        c.hostname = h.hostname;
        if (!h.username.empty()) c.user = h.username;
        // Port and user are written only when they differ from the defaults, 22 and empty.
        if (h.port != 22) c.port = h.port;
        // A jump host resolves only when it is among the exported hosts. One that is not in items,
        // or does not speak SSH, leaves jump and proxyJump unset. If ids repeat, the last match
        // wins.
        if (h.jumpHostId)
            for (std::size_t j = 0; j < ids.size(); ++j)
                if (ids[j] == *h.jumpHostId) {
                    c.jump = aliases[j];
                    c.proxyJump = aliases[j];
                }
        if (h.forwardAgent) c.forwardAgent = true;
        if (h.keepAliveSeconds != 0) c.serverAliveInterval = h.keepAliveSeconds;
        c.environment = h.environment;
        if (!h.startupCommand.empty()) c.remoteCommand = h.startupCommand;
        out.push_back(std::move(c));
    }
    // The date comes from `today` rather than the clock, so the same hosts and the same date
    // always give the same text.
    const std::string header = "Exported from Halvo on " +
                               today.toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
                               ".\nPrivate keys stay in the Halvo vault and are not written here.";
    return exportSshConfig(out, header);
}

QString exportedMessage(std::size_t exported, const QString& fileName,
                        const std::vector<std::string>& skipped) {
    // "Exported 1 host." versus "Exported 3 hosts.", followed by the Include hint that names the
    // saved file.
    QString text = QStringLiteral("Exported %1 host%2. Add \"Include %3\" to ~/.ssh/config to use them.")
                       .arg(exported)
                       .arg(exported == 1 ? "" : "s")
                       .arg(fileName);
    if (!skipped.empty()) {
        QStringList names;
        for (const std::string& alias : skipped) names << QString::fromStdString(alias);
        text += QStringLiteral(" Left out because ssh could not read them as written: ") +
                names.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    return text;
}

// screen follows context across the await, because the widget may be destroyed while the save
// picker is open.
QCoro::Task<void> exportSshConfigFile(QWidget* context, ProviderContainer& container) {
    QPointer<QWidget> screen(context);
    std::vector<VaultItem> hosts;
    for (const VaultItem& item : container.read(hostsProvider).value()) {
        const auto* h = item.as<HostPayload>();
        if (speaksSsh(h->protocol)) hosts.push_back(item);
    }
    if (hosts.empty()) {
        showHSnack(context, QStringLiteral("There are no SSH hosts to export."), HTone::info);
        co_return;
    }
    try {
        const SshConfigExport result = buildSshConfig(hosts, QDate::currentDate());
        const std::optional<QString> home = homeFolder(container);
        // The picker starts in <home>/.ssh, or in an empty directory argument when no home folder
        // is known.
        auto saving = saveChosenFile(container, context, QStringLiteral("halvo_config"),
                                     QByteArray::fromStdString(result.text),
                                     home ? QDir(*home).filePath(QStringLiteral(".ssh")) : QString());
        const std::optional<QString> path = co_await saving;
        // A cancelled picker returns no path and ends the export without a message.
        if (!path || !screen) co_return;
        showHSnack(screen,
                   exportedMessage(hosts.size() - result.skipped.size(), QFileInfo(*path).fileName(),
                                   result.skipped),
                   HTone::success);
    } catch (...) {
        // Failures while building or saving become a danger snack, shown only if the widget still
        // exists.
        if (screen) showHSnack(screen, userMessageFor(std::current_exception()), HTone::danger);
    }
}

}  // namespace halvo
