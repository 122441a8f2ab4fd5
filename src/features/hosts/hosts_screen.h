#pragma once
// The "hosts" destination: the searchable list of hosts, adding, editing, deleting and
// connecting, and the menu with import, export and a local shell.
#include "core/state/provider.h"
#include "design/components/h_row_list.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

class QStackedWidget;

namespace halvo {

class ContentScaffold;
class HEmptyState;
class HIconButton;
class HButton;
class HSearchField;

// The search text; shared so that it outlives a change of the shell's layout. It lasts
// only while a hosts screen shows it: when the last one goes (locking, signing out), the
// next one starts with an empty search.
class HostSearch : public Notifier {
    Q_OBJECT
  public:
    const QString& text() const { return _text; }
    void set(const QString& text);
    void watch() { ++_watchers; }
    void unwatch();

  private:
    QString _text;
    int _watchers = 0;
};
extern const Provider<HostSearch> hostSearchProvider;

class HostsScreen : public QWidget {
    Q_OBJECT
  public:
    ~HostsScreen() override;
    explicit HostsScreen(ProviderContainer& container, QWidget* parent = nullptr);

    ContentScaffold* page() const { return _page; }
    HRowList* list() const { return _list; }
    // The host on shown row `row`, and the shown hosts in their order.
    const VaultItem& shownItem(int row) const;
    std::vector<VaultItem> shownItems() const;
    HSearchField* search() const { return _search; }

    void connectHost(const VaultItem& item, bool files);
    void editHost(const VaultItem& item);
    void deleteHost(const VaultItem& item);
    void openMenu();
    void openRowMenu(const VaultItem& item, QPoint globalPosition);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _hostsChanged();
    void _prepareSearch();
    void _render();
    void _rowMenu(const VaultItem& item, QPoint position, bool overflow);

    ProviderContainer& _container;
    ContentScaffold* _page;
    HSearchField* _search;
    HIconButton* _menuButton;
    HButton* _add;
    QStackedWidget* _body;
    HEmptyState* _noHosts;
    HEmptyState* _noMatch;
    HRowList* _list;
    bool _compact = false;
    // The hosts as last read, and the text the search looks in for each.
    std::shared_ptr<const std::vector<VaultItem>> _hosts;
    std::vector<QString> _searchTexts;
    // Each host's row in the current layout (made when first shown), and the shown hosts as
    // indices into the hosts.
    std::vector<HRow> _rows;
    std::vector<int> _shown;
    std::set<std::string> _probing;  // the hosts whose rows spin
};

}  // namespace halvo
