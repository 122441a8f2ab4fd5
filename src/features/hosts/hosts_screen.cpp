/*
 * Shows the vault's hosts as a searchable row list and routes what the user picks to connecting,
 * editing, deleting, importing, exporting or opening a local shell. When the hosts provider
 * changes, _hostsChanged copies the list and drops the cached rows and search texts. When the
 * search or probe providers change, _render filters the hosts, picks the stacked page and pushes
 * rows to the model. The search text lives in the shared HostSearch: the constructor raises its
 * watcher count and the destructor lowers it, so the text is cleared once the last screen goes. A
 * row index in the list maps through _shown to an index in _hosts.
 */
#include "features/hosts/hosts_screen.h"

#include "core/async/async.h"
#include "core/ssh/host_probe_provider.h"
#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/content_scaffold.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_menu.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/shell_destination.h"
#include "features/common/action.h"
#include "features/hosts/host_editor.h"
#include "features/hosts/host_list.h"
#include "features/hosts/ssh_config_exchange.h"
#include "features/sessions/session_manager.h"

#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>

#include <QVBoxLayout>
#include <set>

namespace halvo {

void HostSearch::set(const QString& text) {
    // Setting the same text again emits nothing, so echoes between the field and the shared search
    // stop here.
    if (text == _text) return;
    _text = text;
    Q_EMIT changed();
}

void HostSearch::unwatch() {
    // Only the last watcher clears the text. set() emits changed only if the text was not already
    // empty.
    if (--_watchers == 0) set(QString());
}

const Provider<HostSearch> hostSearchProvider{
    [](ProviderContainer&) { return std::make_unique<HostSearch>(); }};

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString plural(std::size_t n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// The watch() here is paired with unwatch() in the destructor. The field starts with the shared
// text, so a search survives when the screen is rebuilt.
HostsScreen::HostsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    container.read(hostSearchProvider).watch();
    setObjectName(QStringLiteral("hostsScreen"));
    _menuButton = new HIconButton(Icons::moreHoriz, QStringLiteral("Import, export, and more"), this);
    _menuButton->setObjectName(QStringLiteral("hostsMenu"));
    _menuButton->setOnPressed([this] { openMenu(); });
    _add = new HButton(QStringLiteral("Add host"), HButtonVariant::primary, this);
    _add->setObjectName(QStringLiteral("addHost"));
    _add->setIcon(Icons::add);
    _add->setOnPressed([this] { openHostEditor(this, _container); });

    _search = new HSearchField(QStringLiteral("Search hosts"), this);
    _search->setObjectName(QStringLiteral("hostSearch"));
    _search->setHint(QStringLiteral("Name, address, or tag"));
    _search->setText(container.read(hostSearchProvider).text());
    connect(_search, &HTextField::changed, this,
            [this](const QString& text) { _container.read(hostSearchProvider).set(text); });

    // The pages are added in the order no hosts, no match, list, which gives indices 0, 1 and 2.
    // _render selects a page by these indices.
    _body = new QStackedWidget(this);
    auto openEditor = [this] { openHostEditor(this, _container); };
    auto import = [this] { launch(this, showSshConfigImport(this, _container)); };
    _noHosts = new HEmptyState(
        Icons::dns, QStringLiteral("No hosts yet"),
        QStringLiteral("Add a server to connect to it over SSH or browse its files. Hosts sync "
                       "to your other devices, encrypted."),
        {QStringLiteral("Add your first host"), openEditor},
        {QStringLiteral("Import from SSH config"), import});
    _noHosts->setObjectName(QStringLiteral("noHosts"));
    _noMatch = new HEmptyState(Icons::searchOff, QStringLiteral("No hosts match that search"),
                               QStringLiteral("Try a different name, address, or tag."),
                               {QStringLiteral("Clear the search"), [this] {
                                    // Both the field and the shared search are cleared. _render
                                    // then shows the list page again.
                                    _search->setText(QString());
                                    _container.read(hostSearchProvider).set(QString());
                                }});
    _noMatch->setObjectName(QStringLiteral("noMatch"));
    _list = new HRowList(new HRowModel, this);
    _list->setObjectName(QStringLiteral("hostList"));
    _list->setAccessibleName(QStringLiteral("Hosts"));
    for (QWidget* page :
         {static_cast<QWidget*>(_noHosts), static_cast<QWidget*>(_noMatch), static_cast<QWidget*>(_list)}) {
        // Each page gets its own holder. resizeEvent later sets the list's side margins through
        // _list->parentWidget()->layout(), so the list must stay the only widget in its holder.
        auto* holder = new QWidget(_body);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        if (page == _list) {
            layout->addWidget(page);
        } else {
            // The stretches of 1 above and 2 below place an empty state above the vertical centre.
            layout->addStretch(1);
            layout->addWidget(page);
            layout->addStretch(2);
        }
        _body->addWidget(holder);
    }
    connect(_list, &HRowList::rowActivated, this, [this](int row) { connectHost(shownItem(row), false); });
    connect(_list, &HRowList::partActivated, this, [this](int row, const QString& part) {
        const VaultItem item = shownItem(row);
        // The "more" part opens the overflow menu at the bottom-left corner of that part, mapped
        // to screen coordinates. Any other part connects, and the "files" part opens the file
        // browser instead of a terminal.
        if (part == QLatin1String("more"))
            _rowMenu(item, _list->viewport()->mapToGlobal(_list->partRect(row, part).bottomLeft()), true);
        else
            connectHost(item, part == QLatin1String("files"));
    });
    connect(_list, &HRowList::menuRequested, this,
            [this](int row, QPoint at) { openRowMenu(shownItem(row), at); });

    // The subtitle starts as a single space. _render replaces it with the host count, or hides it
    // when there are no hosts.
    _page = new ContentScaffold({.title = QStringLiteral("Hosts"),
                                 .subtitle = QStringLiteral(" "),
                                 .body = _body,
                                 .actions = {_menuButton, _add},
                                 .header = _search},
                                this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    // A change in the hosts rebuilds the caches. A change in the search or the probes only
    // re-renders.
    observe(container.read(hostsProvider), this, &HostsScreen::_hostsChanged);
    observe(container.read(hostSearchProvider), this, &HostsScreen::_render);
    observe(container.read(hostProbeProvider), this, &HostsScreen::_render);

    // Detection of the hosts without a system starts after the first frame.
    QTimer::singleShot(0, this, [this] {
        HostProbe& probe = _container.read(hostProbeProvider);
        launch(&probe, probe.probeUnidentified());
    });
}

// unwatch() may call set() and emit changed. Disconnecting first keeps that signal from reaching
// _render while this screen is being destroyed.
HostsScreen::~HostsScreen() {
    HostSearch& search = _container.read(hostSearchProvider);
    disconnect(&search, nullptr, this, nullptr);
    search.unwatch();
}

void HostsScreen::_hostsChanged() {
    // A fresh snapshot of the hosts. Old rows and search texts are indexed by position, so they
    // cannot be reused with a new list.
    _hosts = std::make_shared<const std::vector<VaultItem>>(_container.read(hostsProvider).value());
    // Made after the frame that shows the list, or by the first search if it comes sooner.
    _searchTexts.clear();
    _rows.clear();
    _render();
    QTimer::singleShot(0, this, [this] { _prepareSearch(); });
}

void HostsScreen::_prepareSearch() {
    // A size equal to the host count marks the texts as already built for this snapshot, because
    // _hostsChanged empties them on every change.
    if (!_hosts || _searchTexts.size() == _hosts->size()) return;
    _searchTexts.clear();
    _searchTexts.reserve(_hosts->size());
    for (const VaultItem& item : *_hosts) _searchTexts.push_back(searchTextOf(*item.as<HostPayload>()));
}

void HostsScreen::_render() {
    if (!_hosts) return;
    const std::vector<VaultItem>& hosts = *_hosts;
    // The query is trimmed and lowercased before matching. _searchTexts is read only when the
    // query is non-empty, which is also the only time it is built here.
    const QString query = _container.read(hostSearchProvider).text().trimmed().toLower();
    if (!query.isEmpty()) _prepareSearch();
    std::vector<int> shown;
    shown.reserve(hosts.size());
    // For example, with five hosts where only indices 1 and 3 contain "web", shown becomes {1, 3}.
    for (std::size_t i = 0; i < hosts.size(); ++i)
        if (query.isEmpty() || _searchTexts[i].contains(query)) shown.push_back(int(i));
    _page->subtitleText()->setVisible(!hosts.empty());
    // For example, this gives "1 host" or "12 hosts". The empty case is hidden just above.
    _page->subtitleText()->setText(hosts.empty() ? QString() : plural(hosts.size(), QStringLiteral("host")));
    _search->setVisible(!hosts.empty());
    // The field is written only when it differs, so typing does not have its text reset under the
    // cursor.
    if (_search->text() != _container.read(hostSearchProvider).text())
        _search->setText(_container.read(hostSearchProvider).text());
    _body->setCurrentIndex(hosts.empty() ? 0 : shown.empty() ? 1 : 2);
    const std::set<std::string>& probing = _container.read(hostProbeProvider).probing();
    // Rows are rebuilt when the host count differs from the cache, which happens after
    // _hostsChanged or a change of compact layout. Otherwise the model is left untouched when
    // neither the filter nor the probing set has changed.
    if (_rows.size() != hosts.size()) {
        _rows.clear();
        _rows.reserve(hosts.size());
        for (const VaultItem& item : hosts) _rows.push_back(hostRow(item, _compact));
    } else if (shown == _shown && probing == _probing) {
        return;
    }
    _probing = probing;
    std::vector<HRow> rows;
    rows.reserve(shown.size());
    for (int i : shown) {
        // Cached rows are copied, and only the busy flag is set per render. A host's row spins
        // while its id is in the probing set.
        rows.push_back(_rows[std::size_t(i)]);
        rows.back().busy = probing.count(hosts[std::size_t(i)].id) > 0;
    }
    _shown = std::move(shown);
    _list->rowModel()->setRows(std::move(rows));
}

const VaultItem& HostsScreen::shownItem(int row) const {
    // row must be below _shown.size(). The list's rows and _shown are set together in _render.
    return (*_hosts)[std::size_t(_shown[std::size_t(row)])];
}

std::vector<VaultItem> HostsScreen::shownItems() const {
    std::vector<VaultItem> out;
    out.reserve(_shown.size());
    for (int i : _shown) out.push_back((*_hosts)[std::size_t(i)]);
    return out;
}

void HostsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = HalvoTheme::isCompactWidth(width());
    // Margins are reapplied on every resize. Rows are rebuilt only when the width crosses into or
    // out of compact, because hostRow depends on that flag.
    const int side = compact ? 8 : 24;
    _list->parentWidget()->layout()->setContentsMargins(side, 0, side, 0);
    if (_compact != compact) {
        _compact = compact;
        _rows.clear();
        _render();
    }
}

void HostsScreen::connectHost(const VaultItem& item, bool files) {
    SessionManager& sessions = _container.read(sessionManagerProvider);
    if (files)
        sessions.openFiles(item);
    else
        sessions.openTerminal(item);
    // After the session opens, the shell switches to the sessions destination.
    _container.read(shellDestinationProvider).set(ShellDestination::sessions);
}

void HostsScreen::editHost(const VaultItem& item) {
    openHostEditor(this, _container, item);
}

void HostsScreen::deleteHost(const VaultItem& item) {
    confirmThenDelete(
        this,
        {QStringLiteral("Delete ") + qs(item.name()) + QStringLiteral("?"),
         QStringLiteral("This host is removed from every device on this account. Any credential "
                        "or key it used stays in the vault."),
         QStringLiteral("Delete host")},
        [this, id = item.id] { return _container.read(vaultProvider).deleteItem(id); });
}

void HostsScreen::openMenu() {
    auto choosing = showHMenu<QString>(
        this, menuAnchorOf(_menuButton),
        {{QStringLiteral("import"), QStringLiteral("Import from SSH config"), Icons::download},
         {QStringLiteral("export"), QStringLiteral("Export to SSH config"), Icons::upload},
         HMenuItem<QString>::divider(),
         {QStringLiteral("local"), QStringLiteral("Open a local shell"), Icons::computer}});
    startAction(this, std::move(choosing), [this](ActionOutcome<std::optional<QString>> chosen) {
        // Both an outcome without a value and a dismissed menu leave choice empty, and nothing
        // happens.
        const std::optional<QString> choice = chosen.value.value_or(std::nullopt);
        if (!choice) return;
        if (*choice == QLatin1String("import")) {
            launch(this, showSshConfigImport(this, _container));
        } else if (*choice == QLatin1String("export")) {
            launch(this, exportSshConfigFile(this, _container));
        } else {
            _container.read(sessionManagerProvider).openLocal();
            _container.read(shellDestinationProvider).set(ShellDestination::sessions);
        }
    });
}

void HostsScreen::openRowMenu(const VaultItem& item, QPoint globalPosition) {
    _rowMenu(item, globalPosition, false);
}

void HostsScreen::_rowMenu(const VaultItem& item, QPoint globalPosition, bool overflow) {
    const auto* host = item.as<HostPayload>();
    const bool shell = speaksSsh(host->protocol);
    std::vector<HMenuItem<QString>> entries;
    // In overflow mode, Connect and its divider are left out. Browse files appears only for
    // protocols that speak SSH.
    if (!overflow) entries.push_back({QStringLiteral("connect"), QStringLiteral("Connect"), Icons::terminal});
    if (shell) entries.push_back({QStringLiteral("files"), QStringLiteral("Browse files"), Icons::folder});
    if (!overflow) entries.push_back(HMenuItem<QString>::divider());
    entries.push_back({QStringLiteral("edit"), QStringLiteral("Edit host"), Icons::edit});
    entries.push_back(
        {QStringLiteral("delete"), QStringLiteral("Delete host"), Icons::deleteOutline, {}, true});
    auto choosing = showHMenu<QString>(this, globalPosition, std::move(entries));
    startAction(this, std::move(choosing), [this, item](ActionOutcome<std::optional<QString>> chosen) {
        const std::optional<QString> choice = chosen.value.value_or(std::nullopt);
        if (!choice) return;
        if (*choice == QLatin1String("connect"))
            connectHost(item, false);
        else if (*choice == QLatin1String("files"))
            connectHost(item, true);
        else if (*choice == QLatin1String("edit"))
            editHost(item);
        else if (*choice == QLatin1String("delete"))
            deleteHost(item);
    });
}

}  // namespace halvo
