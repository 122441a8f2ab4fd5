#pragma once
// The "hosts" destination: the searchable list of hosts, adding, editing, deleting and
// connecting, and the menu with import, export and a local shell.
#include "core/state/provider.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QStackedWidget;
class QTimer;

namespace halvo {

class ContentScaffold;
class HEmptyState;
class HIconButton;
class HButton;
class HSearchField;
class HostListView;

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
    HostListView* list() const { return _list; }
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
    void _renderProbing();
    void _rowMenu(const VaultItem& item, QPoint position, bool overflow);

    ProviderContainer& _container;
    ContentScaffold* _page;
    HSearchField* _search;
    HIconButton* _menuButton;
    HButton* _add;
    QStackedWidget* _body;
    HEmptyState* _noHosts;
    HEmptyState* _noMatch;
    HostListView* _list;
    QTimer* _spin;
    int _angle = 0;
    // The hosts as last read, and the text the search looks in for each.
    std::shared_ptr<const std::vector<VaultItem>> _hosts;
    std::vector<QString> _searchTexts;
};

}  // namespace halvo
