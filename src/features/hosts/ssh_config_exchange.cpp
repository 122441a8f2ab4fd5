/*
 * Imports hosts from an OpenSSH config file into the vault. `showSshConfigImport` uses
 * ~/.ssh/config or a picked file, opens a sheet with a reading line, reads the file on a worker
 * thread, parses it and passes the hosts to `SshConfigImportSheet::showHosts`. The sheet owns a
 * `SshConfigImportController`, which holds the selection, the key flag and the progress counts,
 * and emits `changed` on each change. `_render` then redraws the sheet from that state.
 * `importNow` stores key files first, then hosts in batches of `kImportBatch`, then the delayed
 * jump links, and emits `finished`, which the sheet builder turns into a closed sheet and a snack
 * bar.
 */
#include "features/hosts/ssh_config_exchange.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "core/ssh/ssh_service.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_progress.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/common/file_dialogs.h"
#include "features/hosts/ssh_config_host_list.h"
#include "platform/platform_services.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QSysInfo>
#include <QUuid>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace halvo {

namespace {

QString exchangeText(const std::string& text) {
    return QString::fromStdString(text);
}

// Separates the parts of a row's description in `importDescription`.
const QString kJoin = QStringLiteral("  ·  ");

// A Host block without User falls back to the local account name.
std::string userOf(const SshConfigHost& host, const std::string& localUser) {
    return host.user.value_or(localUser);
}

// Gives none when the file is missing or cannot be opened. An empty file gives an empty string,
// not none. The bytes are decoded as UTF-8.
std::optional<QString> readText(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// Hosts are stored with one write a batch: the progress moves on after each.
constexpr std::size_t kImportBatch = 100;

// The `SshConfigFileReader` handed to `parseSshConfig`. An unreadable path gives none.
std::optional<std::string> readIncluded(const std::string& path) {
    const std::optional<QString> content = readText(QString::fromStdString(path));
    if (!content) return std::nullopt;
    return content->toStdString();
}

// `built` is shared with `showSshConfigImport` so it can reach the content once the file is read.
// As a QPointer, it goes null if the content is destroyed. `container` is captured by reference,
// so it must outlive the sheet.
SheetBuilder importSheetBuilder(ProviderContainer& container, QString label,
                                std::shared_ptr<QPointer<SshConfigImportSheet>> built) {
    return [&container, label, built](HSheet& sheet) -> QWidget* {
        auto* content = new SshConfigImportSheet(container, label);
        *built = content;
        QObject::connect(content, &SshConfigImportSheet::cancelled, &sheet,
                         [&sheet] { sheet.closeWith(false); });
        // The parent window is fetched before `closeWith`, so the success snack shows on the
        // window behind the sheet.
        QObject::connect(content, &SshConfigImportSheet::done, &sheet, [&sheet](const QString& message) {
            QWidget* window = sheet.parentWidget();
            sheet.closeWith(true);
            if (window) showHSnack(window, message, HTone::success);
        });
        return content;
    };
}

}  // namespace

// A vault host matches when port, user and hostname agree, with the hostname compared without
// case. The alias plays no part, and items that are not `HostPayload` are skipped. Example:
// HostName Example.org with no Port and no User, local user "ann", matches a vault host
// example.org, port 22, user ann.
bool importedHostExists(const SshConfigHost& host, const std::vector<VaultItem>& vaultHosts,
                        const std::string& localUser) {
    const QString name = exchangeText(host.hostname);
    const int port = host.port.value_or(22);
    const std::string user = userOf(host, localUser);
    for (const VaultItem& item : vaultHosts) {
        const auto* h = item.as<HostPayload>();
        if (h && h->port == port && h->username == user &&
            exchangeText(h->hostname).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The jump alias is looked up among every host of the file, selected or not. A ProxyJump list is
// flagged only when it holds a comma.
QStringList importNotes(const SshConfigHost& host, const std::vector<SshConfigHost>& fileHosts) {
    QStringList notes;
    if (host.proxyCommand)
        notes << QStringLiteral(
            "ProxyCommand is not supported. Add a jump host or a proxy in Halvo instead.");
    if (host.proxyJump && host.proxyJump->find(',') != std::string::npos)
        notes << QStringLiteral("Only the first jump in \"") + exchangeText(*host.proxyJump) +
                     QStringLiteral("\" is kept.");
    if (host.jump) {
        const bool inFile = std::any_of(fileHosts.begin(), fileHosts.end(), [&](const SshConfigHost& other) {
            return other.alias == *host.jump;
        });
        if (!inFile)
            notes << QStringLiteral("Jump host \"") + exchangeText(*host.jump) +
                         QStringLiteral("\" is not in this file, so it connects directly.");
    }
    return notes;
}

// Builds "user@host[:port]", then the jump, the first identity file's name, the vault flag and the
// notes. Port 22 is left out even when set. Example: ann, h, 2222, jump bastion, IdentityFile
// ~/.ssh/id_ed25519 gives "ann@h:2222  ·  via bastion  ·  id_ed25519".
QString importDescription(const SshConfigHost& host, bool exists, const QStringList& notes,
                          const std::string& localUser) {
    QString address = exchangeText(userOf(host, localUser)) + QLatin1Char('@') + exchangeText(host.hostname);
    if (host.port && *host.port != 22) address += QLatin1Char(':') + QString::number(*host.port);
    QStringList parts{address};
    if (host.jump) parts << QStringLiteral("via ") + exchangeText(*host.jump);
    if (!host.identityFiles.empty()) parts << QFileInfo(exchangeText(host.identityFiles.front())).fileName();
    if (exists) parts << QStringLiteral("already in the vault");
    parts << notes;
    return parts.join(kJoin);
}

// With a key id, the host uses public-key auth from the vault. Without one, it uses the agent with
// an inline credential source. Unset values default to port 22, keep-alive 30, no agent forwarding
// and an empty startup command. `jumpHostId` stays unset; `importNow` fills it.
HostPayload importedPayload(const SshConfigHost& host, const std::optional<std::string>& keyId,
                            const QString& sourceLabel, const std::string& localUser) {
    HostPayload h;
    h.name_ = host.alias;
    h.hostname = host.hostname;
    h.port = host.port.value_or(22);
    h.username = userOf(host, localUser);
    h.protocol = HostProtocol::ssh;
    h.authMethod = keyId ? SshAuthMethod::publicKey : SshAuthMethod::agent;
    h.credentialSource = keyId ? CredentialSource::vault : CredentialSource::inline_;
    h.keyId = keyId;
    h.notes = "Imported from " + sourceLabel.toStdString();
    h.startupCommand = host.remoteCommand.value_or("");
    h.environment = host.environment;
    h.keepAliveSeconds = host.serverAliveInterval.value_or(30);
    h.forwardAgent = host.forwardAgent.value_or(false);
    return h;
}

// Example: (3, 1) gives "Imported 3 hosts and 1 key.". With keys none, the key part is left out;
// with keys 0 it reads "and 0 keys".
QString importedMessage(std::size_t hosts, std::optional<std::size_t> keys) {
    QString text = QStringLiteral("Imported %1 host%2").arg(hosts).arg(hosts == 1 ? "" : "s");
    if (keys) text += QStringLiteral(" and %1 key%2").arg(*keys).arg(*keys == 1 ? "" : "s");
    return text + QLatin1Char('.');
}

// The vault's hosts are read once, here. Every host not already in the vault starts selected. The
// selection is keyed by alias, so hosts sharing an alias share one checkbox state.
SshConfigImportController::SshConfigImportController(ProviderContainer& container,
                                                     std::vector<SshConfigHost> hosts, QString sourceLabel,
                                                     std::string localUser, QObject* parent)
    : QObject(parent),
      _container(container),
      _hosts(std::move(hosts)),
      _source(std::move(sourceLabel)),
      _localUser(std::move(localUser)) {
    _vaultHosts = container.read(hostsProvider).value();
    for (const SshConfigHost& host : _hosts)
        if (!exists(host)) _selected.insert(host.alias);
}

// Checks against the snapshot taken in the constructor, which is never refreshed.
bool SshConfigImportController::exists(const SshConfigHost& host) const {
    return importedHostExists(host, _vaultHosts, _localUser);
}

// Ignored while an import runs. Each accepted call emits `changed` so the sheet redraws.
void SshConfigImportController::toggle(const std::string& alias, bool on) {
    if (_busy) return;
    if (on)
        _selected.insert(alias);
    else
        _selected.erase(alias);
    Q_EMIT changed();
}

// Clears the selection, and with `on` set selects every host.
void SshConfigImportController::selectAll(bool on) {
    if (_busy) return;
    _selected.clear();
    if (on)
        for (const SshConfigHost& host : _hosts) _selected.insert(host.alias);
    Q_EMIT changed();
}

void SshConfigImportController::setImportKeys(bool on) {
    if (_busy) return;
    _importKeys = on;
    Q_EMIT changed();
}

// Same guard as `importNow`. The coroutine is started through `launch` with this controller.
void SshConfigImportController::import() {
    if (_busy || _selected.empty()) return;
    launch(this, importNow());
}

QCoro::Task<void> SshConfigImportController::importNow() {
    // The state is reset and `changed` is emitted before the first await, so the sheet shows the
    // progress and disables its controls at once.
    if (_busy || _selected.empty()) co_return;
    // Becomes null if the controller is destroyed during an await. After each await, members are
    // touched only when `self` is non-null.
    QPointer<SshConfigImportController> self(this);
    _busy = true;
    _failure.clear();
    _storedCount = 0;
    _chosenCount = _selected.size();
    Q_EMIT changed();
    // The import goes on when the sheet closes: after the first wait only copies are used.
    VaultRepository& vault = _container.read(vaultProvider);
    const QString source = _source;
    const std::string localUser = _localUser;
    // `chosen` keeps the file's order, not the order of selection.
    std::vector<SshConfigHost> chosen;
    for (const SshConfigHost& host : _hosts)
        if (_selected.count(host.alias)) chosen.push_back(host);
    try {
        // `keyOfPath` maps an identity file path to a vault key id. `keyIds` counts distinct keys
        // for the message, so two paths to one key count once.
        std::map<std::string, std::string> keyOfPath;
        std::set<std::string> keyIds;
        if (_importKeys) {
            const std::vector<VaultItem> vaultKeys = _container.read(sshKeysProvider).value();
            std::vector<std::string> paths;
            // Paths are deduplicated and kept in order of first use across the chosen hosts.
            for (const SshConfigHost& host : chosen)
                for (const std::string& path : host.identityFiles)
                    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
            for (const std::string& path : paths) {
                const std::optional<QString> privateText = readText(exchangeText(path));
                // Unreadable files, and text without "PRIVATE KEY", are skipped without a message.
                // A host whose paths are all skipped falls back to the agent.
                if (!privateText) continue;
                const std::string privateKey = privateText->trimmed().toStdString();
                if (privateKey.find("PRIVATE KEY") == std::string::npos) continue;
                // The .pub and -cert.pub files are optional. A missing one gives an empty string.
                const std::string publicKey =
                    readText(exchangeText(path) + ".pub").value_or(QString()).trimmed().toStdString();
                const std::string certificate =
                    readText(exchangeText(path) + "-cert.pub").value_or(QString()).trimmed().toStdString();
                // Empty when `fingerprintOfPublicKey` gives none.
                const std::string fingerprint = SshService::fingerprintOfPublicKey(publicKey).value_or("");
                std::optional<std::string> id;
                // An existing vault key is reused when its trimmed private key matches, or when
                // its fingerprint matches a non-empty one.
                for (const VaultItem& item : vaultKeys) {
                    const auto* key = item.as<SshKeyPayload>();
                    if (QString::fromStdString(key->privateKey).trimmed().toStdString() == privateKey ||
                        (!fingerprint.empty() && key->fingerprint == fingerprint)) {
                        id = item.id;
                        break;
                    }
                }
                if (!id) {
                    auto key = std::make_shared<SshKeyPayload>();
                    key->name_ = QFileInfo(exchangeText(path)).fileName().toStdString();
                    key->privateKey = privateKey;
                    key->publicKey = publicKey;
                    // The type is the text before the first space or tab. For example,
                    // "ssh-ed25519 AAAA… me" gives "ssh-ed25519". An empty public key gives an
                    // empty type.
                    key->keyType = publicKey.substr(0, publicKey.find_first_of(" \t"));
                    key->fingerprint = fingerprint;
                    key->certificate = certificate;
                    key->notes = "Imported from " + path;
                    // `_storedKeys` keeps the id saved for this path by an earlier attempt of this
                    // controller. Passing that id to `saveItem` lets a retry after a failure reuse
                    // the id rather than add another key.
                    std::optional<std::string> earlier;
                    if (self)
                        if (auto it = _storedKeys.find(path); it != _storedKeys.end()) earlier = it->second;
                    auto store = vault.saveItem(key, earlier);
                    id = co_await store;
                    // Recorded only while the controller lives, for a later retry.
                    if (self) _storedKeys[path] = *id;
                }
                keyOfPath[path] = *id;
                keyIds.insert(*id);
            }
        }
        // The hosts go in batches, one write each, with their ids chosen first so that a host
        // names a jump host of its own batch or an earlier one at once; the others are linked
        // once every host is stored.
        std::map<std::string, std::string> idOfAlias;
        // Ids come from an earlier attempt's `_storedHosts` when present, otherwise from a fresh
        // UUID without braces. All ids exist before any write, so links can name hosts not yet
        // stored.
        for (const SshConfigHost& host : chosen) {
            std::string id;
            if (self)
                if (auto it = _storedHosts.find(host.alias); it != _storedHosts.end()) id = it->second;
            if (id.empty()) id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            idOfAlias[host.alias] = id;
        }
        std::map<std::string, std::size_t> batchOfAlias;
        // With 250 chosen hosts, indices 0–99 fall in batch 0, 100–199 in batch 1 and 200–249 in
        // batch 2. A repeated alias takes its last index.
        for (std::size_t i = 0; i < chosen.size(); ++i) batchOfAlias[chosen[i].alias] = i / kImportBatch;
        std::vector<VaultRepository::ItemToSave> relinks;
        for (std::size_t from = 0; from < chosen.size(); from += kImportBatch) {
            const std::size_t batch = from / kImportBatch;
            const std::size_t end = std::min(chosen.size(), from + kImportBatch);
            std::vector<VaultRepository::ItemToSave> items;
            for (std::size_t i = from; i < end; ++i) {
                const SshConfigHost& host = chosen[i];
                std::optional<std::string> keyId;
                for (const std::string& path : host.identityFiles)
                    if (auto it = keyOfPath.find(path); it != keyOfPath.end()) {
                        keyId = it->second;
                        break;
                    }
                HostPayload payload = importedPayload(host, keyId, source, localUser);
                // A host whose jump alias is not among the chosen hosts gets no `jumpHostId`.
                auto jump = host.jump ? batchOfAlias.find(*host.jump) : batchOfAlias.end();
                // A jump to the same or an earlier batch is linked at once, since that host is
                // written in this write or already stored. Example: index 120 jumping to index 5
                // is batch 1 against batch 0, so it links now.
                if (jump != batchOfAlias.end() && jump->second <= batch) {
                    payload.jumpHostId = idOfAlias[*host.jump];
                } else if (jump != batchOfAlias.end()) {
                    HostPayload linked = payload;
                    linked.jumpHostId = idOfAlias[*host.jump];
                    relinks.push_back(
                        {std::make_shared<HostPayload>(std::move(linked)), idOfAlias[host.alias]});
                }
                items.push_back({std::make_shared<HostPayload>(std::move(payload)), idOfAlias[host.alias]});
            }
            // One write per batch. After each write, the stored ids and the progress are recorded.
            auto store = vault.saveItems(std::move(items));
            co_await store;
            if (self) {
                for (std::size_t i = from; i < end; ++i)
                    _storedHosts[chosen[i].alias] = idOfAlias[chosen[i].alias];
                // Counts hosts, not batches. After the second of three batches for 250 hosts, it
                // is 200.
                _storedCount = end;
                Q_EMIT changed();
            }
        }
        // All linked copies are saved in one final write, over the hosts already stored under the
        // same ids.
        if (!relinks.empty()) {
            auto store = vault.saveItems(std::move(relinks));
            co_await store;
        }
        // No `finished` when the controller is gone, though the writes above still ran.
        if (!self) co_return;
        _busy = false;
        Q_EMIT changed();
        Q_EMIT finished(
            importedMessage(chosen.size(), keyOfPath.empty() ? std::nullopt : std::optional(keyIds.size())));
    } catch (...) {
        if (!self) co_return;
        _failure = userMessageFor(std::current_exception());
        _busy = false;
        Q_EMIT changed();
    }
}

// Until `showHosts`, the sheet holds only the "Reading …" progress line.
SshConfigImportSheet::SshConfigImportSheet(ProviderContainer& container, QString sourceLabel, QWidget* parent)
    : QWidget(parent), _container(container), _source(std::move(sourceLabel)) {
    setObjectName(QStringLiteral("sshConfigImport"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    _reading = new HProgress(QStringLiteral("Reading ") + _source, std::nullopt, this);
    _reading->setObjectName(QStringLiteral("reading"));
    layout->addWidget(_reading);
}

void SshConfigImportSheet::showHosts(std::vector<SshConfigHost> hosts, std::string localUser,
                                     bool truncated) {
    // Only the first call builds the controls; later calls are ignored.
    if (_controller) return;
    _controller =
        new SshConfigImportController(_container, std::move(hosts), _source, std::move(localUser), this);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The reading line is removed before the hosts are laid out.
    delete _reading;
    _reading = nullptr;
    if (truncated) {
        auto* banner = new HBanner(QString::fromUtf8(kSshConfigTooLarge), HTone::warning, this);
        banner->setObjectName(QStringLiteral("truncatedBanner"));
        layout->addWidget(banner);
    }
    // With no hosts, only the empty state is shown. `_render` is never connected, so the other
    // widgets stay unset.
    if (_controller->hosts().empty()) {
        auto* empty =
            new HEmptyState(Icons::description, QStringLiteral("No hosts in this file"),
                            QStringLiteral("Only Host blocks with a concrete name are imported. Patterns "
                                           "such as Host * only supply defaults."),
                            {}, {}, this);
        empty->setObjectName(QStringLiteral("noHostsInFile"));
        layout->addWidget(empty);
        return;
    }
    // Hidden by `_render` until the controller reports a failure.
    _failure = new HBanner(QString(), HTone::danger, this);
    _failure->setObjectName(QStringLiteral("importFailure"));
    _failure->setTitle(QStringLiteral("Import stopped"));
    layout->addWidget(_failure);
    auto* from = new HText(QStringLiteral("From ") + _controller->sourceLabel(), TextStyles::bodySmall,
                           &HalvoColors::textSecondary, this);
    from->setObjectName(QStringLiteral("source"));
    layout->addWidget(from);
    auto* countRow = new QHBoxLayout;
    _count = new HText(QString(), TextStyles::bodySmall.withWeight(500), &HalvoColors::text, this);
    _count->setObjectName(QStringLiteral("count"));
    _toggleAll = new HButton(QString(), HButtonVariant::ghost, this);
    _toggleAll->setObjectName(QStringLiteral("toggleAll"));
    _toggleAll->setButtonSize(HButtonSize::sm);
    _toggleAll->setOnPressed(
        [this] { _controller->selectAll(_controller->selected().size() != _controller->hosts().size()); });
    countRow->addWidget(_count, 1);
    countRow->addWidget(_toggleAll);
    layout->addLayout(countRow);
    auto* frame = new HSurface(8, false, this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(12, 8, 12, 8);
    std::vector<SshConfigHostList::Row> rows;
    rows.reserve(_controller->hosts().size());
    // Rows are built once. "already in the vault" reflects the controller's constructor snapshot.
    for (const SshConfigHost& host : _controller->hosts())
        rows.push_back({exchangeText(host.alias), importDescription(host, _controller->exists(host),
                                                                    importNotes(host, _controller->hosts()),
                                                                    _controller->localUser())});
    _list = new SshConfigHostList(std::move(rows), frame);
    connect(_list, &SshConfigHostList::toggled, this, [this](int row, bool on) {
        // Row numbers index `hosts()` directly, since the rows were built in that order.
        _controller->toggle(_controller->hosts()[std::size_t(row)].alias, on);
    });
    frameLayout->addWidget(_list);
    layout->addWidget(frame);
    _keys = new HCheckbox(QStringLiteral("Import the key files these hosts use"), this);
    _keys->setObjectName(QStringLiteral("importKeys"));
    _keys->setDescription(
        QStringLiteral("Each IdentityFile is read and stored in the vault, encrypted. A key with a "
                       "passphrase needs it added in the vault before first use."));
    connect(_keys, &HCheckbox::changed, this, [this](bool on) { _controller->setImportKeys(on); });
    layout->addWidget(_keys);
    _progress = new HProgress(QString(), 0.0, this);
    _progress->setObjectName(QStringLiteral("progress"));
    layout->addWidget(_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    _cancel->setOnPressed([this] { Q_EMIT cancelled(); });
    _primary = new HButton(QString(), HButtonVariant::primary, this);
    _primary->setObjectName(QStringLiteral("import"));
    buttons->addWidget(_cancel);
    buttons->addWidget(_primary);
    layout->addLayout(buttons);
    connect(_controller, &SshConfigImportController::changed, this, &SshConfigImportSheet::_render);
    // `finished` is forwarded as `done`, which the sheet builder turns into closing the sheet and
    // a success snack.
    connect(_controller, &SshConfigImportController::finished, this, &SshConfigImportSheet::done);
    _render();
}

// Redraws every control from the controller. It runs on each `changed`, so no widget keeps state
// of its own.
void SshConfigImportSheet::_render() {
    const auto& c = *_controller;
    const std::size_t n = c.selected().size();
    const bool busy = c.busy();
    _failure->setVisible(!c.failure().isEmpty());
    _failure->setMessage(c.failure());
    _count->setText(QStringLiteral("%1 of %2 selected").arg(n).arg(c.hosts().size()));
    _toggleAll->setLabel(n == c.hosts().size() ? QStringLiteral("Select none")
                                               : QStringLiteral("Select all"));
    _toggleAll->setEnabled(!busy);
    std::vector<bool> checked;
    checked.reserve(c.hosts().size());
    for (const SshConfigHost& host : c.hosts()) checked.push_back(c.selected().count(host.alias) > 0);
    _list->setChecked(std::move(checked));
    _list->setEnabled(!busy);
    _keys->setValue(c.importKeys());
    _keys->setEnabled(!busy);
    _progress->setVisible(busy);
    if (busy) {
        _progress->setLabel(
            QStringLiteral("Imported %1 of %2 hosts").arg(c.storedCount()).arg(c.chosenCount()));
        // The `max` keeps the divisor at least 1. Example: 200 stored of 250 chosen gives 0.8.
        _progress->setValue(double(c.storedCount()) / double(std::max<std::size_t>(1, c.chosenCount())));
    }
    _cancel->setEnabled(!busy);
    _primary->setLabel(n == 0 ? QStringLiteral("Import")
                              : QStringLiteral("Import %1 host%2").arg(n).arg(n == 1 ? "" : "s"));
    _primary->setLoading(busy);
    // With nothing selected, the button gets an empty callback, so pressing it does nothing.
    if (n == 0)
        _primary->setOnPressed({});
    else
        _primary->setOnPressed([this] { _controller->import(); });
}

namespace {

// Reads a variable through the environment provider rather than the process. Gives none when the
// variable is unset.
std::optional<QString> environmentValue(ProviderContainer& container, const QString& name) {
    return container.read(environmentProvider).value(name);
}

}  // namespace

// HOME is tried first, then USERPROFILE. Empty values count as unset.
std::optional<QString> homeFolder(ProviderContainer& container) {
    if (auto home = environmentValue(container, QStringLiteral("HOME")); home && !home->isEmpty())
        return home;
    if (auto profile = environmentValue(container, QStringLiteral("USERPROFILE"));
        profile && !profile->isEmpty())
        return profile;
    return std::nullopt;
}

// An existing ~/.ssh/<name> is used without asking. Otherwise a picker opens in ~/.ssh, or in no
// folder when there is no home. Gives none when nothing is picked or the screen was destroyed
// while picking.
QCoro::Task<std::optional<SshFileChoice>> findOrPickSshFile(QWidget* context, ProviderContainer& container,
                                                            QString name) {
    QPointer<QWidget> screen(context);
    const std::optional<QString> home = homeFolder(container);
    const QString found = home ? QDir(*home).filePath(QStringLiteral(".ssh/") + name) : QString();
    if (home && QFileInfo::exists(found)) co_return SshFileChoice{found, false};
    auto picking =
        pickOpenPath(container, context, home ? QDir(*home).filePath(QStringLiteral(".ssh")) : QString(),
                     QStringLiteral("Import"));
    const std::optional<QString> picked = co_await picking;
    if (!picked || !screen) co_return std::nullopt;
    co_return SshFileChoice{*picked, true};
}

// USER is tried first, then USERNAME. Gives an empty string when neither is set.
std::string localUserName(ProviderContainer& container) {
    if (auto user = environmentValue(container, QStringLiteral("USER")); user && !user->isEmpty())
        return user->toStdString();
    if (auto user = environmentValue(container, QStringLiteral("USERNAME")); user && !user->isEmpty())
        return user->toStdString();
    return {};
}

namespace {

// What the reader needs of this machine to expand key paths as ssh does here.
SshConfigReadOptions readOptions(ProviderContainer& container) {
    SshConfigReadOptions options;
    options.localUser = localUserName(container);
    options.localHost = QSysInfo::machineHostName().toStdString();
#ifdef Q_OS_UNIX
    // Only Unix builds set the uid. Elsewhere it keeps its default.
    options.localUid = std::to_string(::getuid());
#endif
    // Captures `container` by reference, so the options must not outlive it.
    options.environment = [&container](const std::string& name) -> std::optional<std::string> {
        if (auto value = environmentValue(container, QString::fromStdString(name)))
            return value->toStdString();
        return std::nullopt;
    };
    // Gives lowercase hex, as `QByteArray::toHex` writes it.
    options.sha1Hex = [](const std::string& text) {
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1)
            .toHex()
            .toStdString();
    };
    return options;
}

}  // namespace

// The sheet opens before the read so that the reading line shows during it. The hosts arrive
// through `showHosts` once the parse is done.
QCoro::Task<void> showSshConfigImport(QWidget* context, ProviderContainer& container) {
    QPointer<QWidget> screen(context);
    auto choosing = findOrPickSshFile(context, container, QStringLiteral("config"));
    const std::optional<SshFileChoice> chosen = co_await choosing;
    if (!chosen || !screen) co_return;
    // A found path is shown with native separators. A picked path is used as given and labelled by
    // its file name only.
    const QString path = chosen->picked ? chosen->path : QDir::toNativeSeparators(chosen->path);
    const QString label = chosen->picked ? QFileInfo(path).fileName() : path;
    // The sheet shows at once, reading. The file is read off the event loop, so the reading
    // line paints and moves however long the read takes (a slow disk, a network home, a pipe).
    auto built = std::make_shared<QPointer<SshConfigImportSheet>>();
    SheetBuilder builder = importSheetBuilder(container, label, built);
    QFuture<std::any> result =
        detail::sheetResult(screen, QStringLiteral("Import from SSH config"), builder, 640);
    // `readText` runs on the Qt thread pool, off the event loop.
    auto reading = QtConcurrent::run(&readText, path);
    const std::optional<QString> text = co_await reading;
    QPointer<SshConfigImportSheet> sheet = *built;
    // The sheet or the screen may have closed during the read; then nothing more is done.
    if (!sheet || !screen) co_return;
    const std::optional<QString> home = homeFolder(container);
    // An unreadable file closes the open sheet with false and shows an error snack.
    if (!text) {
        if (HSheet* open = HSheet::of(sheet)) open->closeWith(false);
        showHSnack(screen, QStringLiteral("Halvo could not read that file."), HTone::danger);
        co_return;
    }
    bool truncated = false;
    SshConfigReadOptions options = readOptions(container);
    // The parser reports through this pointer whether it cut the file short. `showHosts` then
    // shows a warning banner.
    options.truncated = &truncated;
    const std::string localUser = options.localUser;
    SshConfigFileReader reader = &readIncluded;
    std::vector<SshConfigHost> hosts =
        parseSshConfig(text->toStdString(), home.value_or(QString()).toStdString(), reader, {}, options);
    sheet->showHosts(std::move(hosts), localUser, truncated);
    // The task ends only when the sheet's result arrives.
    co_await result;
}

}  // namespace halvo
