/*
 * Imports an OpenSSH known_hosts file into the vault as pinned host keys, and shows a sheet with
 * the details of one pin. The pure helpers run in order: chooseKnownHostEntries keeps one entry
 * per host and port, planKnownHostsImport splits those into new pins and pins that already hold a
 * different key, and knownHostsLeftOut counts what the parser skipped. knownHostsImportMessage
 * turns these counts into a single sentence. importKnownHosts drives the whole flow and saves the
 * new pins one after another.
 */
#include "features/hosts/known_hosts_import.h"

#include "core/errors/failure.h"
#include "core/errors/user_message.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_button.h"
#include "design/components/h_key_value.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/common/file_dialogs.h"
#include "features/hosts/ssh_config_exchange.h"
#include "platform/platform_services.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace halvo {

// A lower rank is preferred, so ssh-ed25519 ranks 0 and ecdsa-sha2-nistp256 ranks 4. Any other
// type has no rank.
std::optional<int> knownHostTypeRank(const std::string& keyType) {
    static const char* const ranked[] = {"ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp521",
                                         "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256"};
    for (int i = 0; i < 5; ++i)
        if (keyType == ranked[i]) return i;
    return std::nullopt;
}

// Keeps the first entry for each host:port in its first-seen position. A later entry replaces it
// only if the later one has a rank and the held one has none or a worse rank. For example, ssh-rsa
// (rank 1) followed by ssh-ed25519 (rank 0) keeps ed25519. With equal ranks, the first entry
// stays.
std::vector<KnownHostEntry> chooseKnownHostEntries(const std::vector<KnownHostEntry>& entries) {
    std::vector<KnownHostEntry> chosen;
    std::unordered_map<std::string, std::size_t> at;
    for (const KnownHostEntry& entry : entries) {
        const std::string key = KnownHostPayload::keyFor(entry.host, entry.port);
        auto it = at.find(key);
        if (it == at.end()) {
            at.emplace(key, chosen.size());
            chosen.push_back(entry);
            continue;
        }
        KnownHostEntry& taken = chosen[it->second];
        const std::optional<int> later = knownHostTypeRank(entry.keyType);
        const std::optional<int> held = knownHostTypeRank(taken.keyType);
        if (later && (!held || *later < *held)) taken = entry;
    }
    return chosen;
}

KnownHostsPlan planKnownHostsImport(const std::vector<KnownHostEntry>& chosen,
                                    const std::map<std::string, KnownHostPayload>& pinned) {
    KnownHostsPlan plan;
    for (const KnownHostEntry& entry : chosen) {
        auto it = pinned.find(KnownHostPayload::keyFor(entry.host, entry.port));
        // A host that is already pinned with the same fingerprint falls through both branches and
        // is neither re-pinned nor counted. A different fingerprint is only counted and never
        // overwritten.
        if (it == pinned.end())
            plan.toPin.push_back(entry);
        else if (it->second.fingerprint != entry.fingerprint)
            ++plan.differing;
    }
    return plan;
}

KnownHostsLeftOut knownHostsLeftOut(const std::vector<KnownHostEntry>& chosen,
                                    const KnownHostsSkipped& skipped) {
    KnownHostsLeftOut out;
    std::set<std::string> taken;
    for (const KnownHostEntry& entry : chosen) taken.insert(KnownHostPayload::keyFor(entry.host, entry.port));
    for (const KnownHostEntry& entry : skipped.uncheckable) {
        // Seeding the set with the chosen keys means a host that has a usable entry is not
        // reported as skipped. Each remaining host is counted once, and each key type is listed
        // once in first-seen order.
        if (!taken.insert(KnownHostPayload::keyFor(entry.host, entry.port)).second) continue;
        ++out.uncheckableHosts;
        if (std::find(out.uncheckableTypes.begin(), out.uncheckableTypes.end(), entry.keyType) ==
            out.uncheckableTypes.end())
            out.uncheckableTypes.push_back(entry.keyType);
    }
    // Unmatched and hashed names are counted as distinct strings, so repeated lines count once.
    out.unmatchedNames =
        int(std::set<std::string>(skipped.unmatched.begin(), skipped.unmatched.end()).size());
    out.unmatchedHashes = int(std::set<std::string>(skipped.hashed.begin(), skipped.hashed.end()).size());
    return out;
}

std::vector<KnownHostName> knownHostNamesOf(const VaultState& state) {
    std::vector<KnownHostName> out;
    std::set<std::string> seen;
    // Collects each distinct host:port from hosts and from existing pins, skipping empty
    // hostnames, as the names passed to parseKnownHosts.
    auto add = [&](const std::string& host, int port) {
        if (!host.empty() && seen.insert(KnownHostPayload::keyFor(host, port)).second)
            out.push_back({host, port});
    };
    for (const VaultItem& item : state.ofKind(VaultItemKind::host))
        if (const auto* host = item.as<HostPayload>()) add(host->hostname, host->port);
    for (const VaultItem& item : state.ofKind(VaultItemKind::knownHost))
        if (const auto* known = item.as<KnownHostPayload>()) add(known->hostname, known->port);
    return out;
}

QString knownHostsImportMessage(int pinned, int differing, const KnownHostsLeftOut& leftOut) {
    QStringList skippedParts;
    if (const int n = leftOut.uncheckableHosts; n > 0) {
        QStringList types;
        for (const std::string& type : leftOut.uncheckableTypes) types << QString::fromStdString(type);
        skippedParts << QStringLiteral("Skipped %1 host%2 whose key type Halvo cannot check (%3).")
                            .arg(n)
                            .arg(n == 1 ? "" : "s")
                            .arg(types.join(QStringLiteral(", ")));
    }
    if (const int n = leftOut.unmatchedNames; n > 0)
        skippedParts
            << QStringLiteral("Skipped %1 name%2 that ssh never looks up.").arg(n).arg(n == 1 ? "" : "s");
    if (const int n = leftOut.unmatchedHashes; n > 0)
        skippedParts << QStringLiteral("Skipped %1 hashed name%2 that match%3 no host in the vault.")
                            .arg(n)
                            .arg(n == 1 ? "" : "s")
                            .arg(n == 1 ? "es" : "");
    // When nothing was pinned or differed, the result is either the all-pinned sentence or only
    // the skipped sentences.
    if (pinned == 0 && differing == 0)
        return skippedParts.isEmpty() ? QStringLiteral("Every host in that file is already pinned.")
                                      : skippedParts.join(QLatin1Char(' '));
    QStringList parts;
    if (pinned > 0) parts << QStringLiteral("Pinned %1 host%2.").arg(pinned).arg(pinned == 1 ? "" : "s");
    // For example, pinned 2, differing 1 and 3 unmatched names give "Pinned 2 hosts. 1 already
    // pinned with a different key was left as it was. Skipped 3 names that ssh never looks up."
    if (differing > 0)
        parts << QStringLiteral("%1 already pinned with a different key %2 left as %3.")
                     .arg(differing)
                     .arg(differing == 1 ? "was" : "were")
                     .arg(differing == 1 ? "it was" : "they were");
    parts << skippedParts;
    return parts.join(QLatin1Char(' '));
}

QCoro::Task<void> importKnownHosts(QWidget* context, ProviderContainer& container) {
    // The QPointer lets each step after an await check whether the context widget still exists
    // before showing a snack.
    QPointer<QWidget> screen(context);
    auto choosing = findOrPickSshFile(context, container, QStringLiteral("known_hosts"));
    const std::optional<SshFileChoice> chosen = co_await choosing;
    // Cancelling the file choice ends the import without a message.
    if (!chosen) co_return;
    const QString path = chosen->path;
    QFile file(path);
    // An unreadable file ends the import without a message; the failure goes to the error record.
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Halvo could not read that file."), path);
    const std::string text = file.readAll().toStdString();
    int pinned = 0;
    int differing = 0;
    KnownHostsLeftOut leftOut;
    try {
        KnownHostsSkipped skipped;
        const std::vector<KnownHostName> names = knownHostNamesOf(container.read(vaultProvider).state());
        const std::vector<KnownHostEntry> chosen =
            chooseKnownHostEntries(parseKnownHosts(text, &skipped, names));
        leftOut = knownHostsLeftOut(chosen, skipped);
        const KnownHostsPlan plan = planKnownHostsImport(chosen, container.read(knownHostsProvider).value());
        differing = plan.differing;
        // One timestamp is read before the loop, and every pin from this import gets it as
        // firstSeenAt.
        const std::int64_t now = container.read(clockProvider).now().toMSecsSinceEpoch();
        VaultRepository& vault = container.read(vaultProvider);
        for (const KnownHostEntry& entry : plan.toPin) {
            auto pin = std::make_shared<KnownHostPayload>();
            pin->hostname = entry.host;
            pin->port = entry.port;
            pin->keyType = entry.keyType;
            pin->fingerprint = entry.fingerprint;
            pin->firstSeenAt = now;
            // Saves run one at a time. If a save throws, the pins saved before it stay in the
            // vault, and the catch shows only the error, not the summary.
            auto store = vault.saveItem(pin);
            co_await store;
            ++pinned;
        }
    } catch (...) {
        if (screen) showHSnack(screen, userMessageFor(std::current_exception()), HTone::danger);
        co_return;
    }
    if (!screen) co_return;
    showHSnack(screen, knownHostsImportMessage(pinned, differing, leftOut),
               pinned > 0 ? HTone::success : HTone::info);
}

QString pinnedTimeText(std::int64_t millisecondsSinceEpoch) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch).toLocalTime();
    // A fixed English (US) locale keeps the month abbreviation and the AM/PM marker the same
    // whatever the system language is.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at, QStringLiteral("MMM d, yyyy h:mm AP"));
}

namespace {

SheetBuilder detailBuilder(ProviderContainer& container, const VaultItem& item,
                           std::function<void()> onForget) {
    // The container is captured by reference, so it must outlive the sheet. The item is captured
    // by value.
    return [&container, item, onForget](HSheet& sheet) -> QWidget* {
        const auto* pin = item.as<KnownHostPayload>();
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("knownHostDetail"));
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(
            new HKeyValue(QStringLiteral("Host"), QString::fromStdString(pin->hostname), true, body));
        layout->addWidget(new HKeyValue(QStringLiteral("Port"), QString::number(pin->port), true, body));
        layout->addWidget(
            new HKeyValue(QStringLiteral("Key type"), QString::fromStdString(pin->keyType), true, body));
        // The Pinned row appears only when firstSeenAt is set.
        if (pin->firstSeenAt)
            layout->addWidget(
                new HKeyValue(QStringLiteral("Pinned"), pinnedTimeText(*pin->firstSeenAt), false, body));
        layout->addWidget(new HText(QStringLiteral("Fingerprint"), TextStyles::caption.withWeight(500),
                                    &HalvoColors::textSecondary, body));
        auto* box = new HSurface(8, false, body);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 10, 12, 10);
        auto* fingerprint = new HKeyValue(QString(), QString::fromStdString(pin->fingerprint), true, box);
        fingerprint->setObjectName(QStringLiteral("fingerprint"));
        // The fingerprint is shown alone in a framed box, so its empty label is hidden.
        fingerprint->labelText()->hide();
        boxLayout->addWidget(fingerprint);
        layout->addWidget(box);
        auto* note = new HText(
            QStringLiteral("Compare this with ssh-keygen -lf on the server. Every connection checks "
                           "the key against it and stops if they differ."),
            TextStyles::bodySmall, &HalvoColors::textSecondary, body);
        note->setFlow(HText::Flow::wrap);
        layout->addWidget(note);
        auto* row = new QHBoxLayout;
        auto* forget = new HButton(QStringLiteral("Stop trusting"), HButtonVariant::danger, body);
        forget->setObjectName(QStringLiteral("stopTrusting"));
        QPointer<HSheet> sheetRef(&sheet);
        forget->setOnPressed([sheetRef, onForget] {
            // The sheet is closed first, with false as its result, and then onForget runs. The
            // QPointer skips the close if the sheet is already gone.
            if (sheetRef) sheetRef->closeWith(false);
            if (onForget) onForget();
        });
        auto* copy = new HButton(QStringLiteral("Copy fingerprint"), HButtonVariant::secondary, body);
        copy->setObjectName(QStringLiteral("copyFingerprint"));
        copy->setIcon(Icons::contentCopy);
        const QString print = QString::fromStdString(pin->fingerprint);
        copy->setOnPressed([&container, print, body] {
            // The fingerprint copied is the text captured when the sheet was built. The
            // confirmation snack is anchored to the sheet's body.
            container.read(clipboardProvider).setText(print);
            showHSnack(body, QStringLiteral("Fingerprint copied"), HTone::success);
        });
        row->addWidget(forget);
        row->addStretch(1);
        row->addWidget(copy);
        layout->addLayout(row);
        return body;
    };
}

}  // namespace

HSheet* showKnownHostDetail(QWidget* context, ProviderContainer& container, const VaultItem& item,
                            std::function<void()> onForget) {
    // The sheet's title is the item's name. Its result is ignored, because Stop trusting acts
    // through onForget.
    return openHSheet(context, QString::fromStdString(item.name()),
                      detailBuilder(container, item, std::move(onForget)), [](std::any) {});
}

}  // namespace halvo
