#pragma once
// The Vault destination: credentials, SSH keys and pinned host keys in three tabs, with
// a name filter, the editors and the generator, copying a password, and deleting after a
// question that names the hosts still using the item.
#include "core/state/provider.h"
#include "features/vault/vault_lists.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace halvo {

class ContentScaffold;
class HButton;
class HRowList;
class HSearchField;
class HSegmented;
class VaultListModel;
class VaultRepository;

// The selected tab: lives as long as the application, so it survives locking.
class VaultTabHolder : public Notifier {
    Q_OBJECT
  public:
    VaultTab value() const { return _value; }
    void set(VaultTab tab);

  private:
    VaultTab _value = VaultTab::credentials;
};

extern const Provider<VaultTabHolder> vaultTabProvider;

class VaultScreen : public QWidget {
    Q_OBJECT
  public:
    explicit VaultScreen(ProviderContainer& container, QWidget* parent = nullptr);

    // Opens the known_hosts import (the file pick and pinning by default); without one the
    // import buttons are disabled.
    std::function<void(QWidget* context)> importKnownHosts;

    QString search() const { return _search; }
    // The empty state shown instead of the list, if any.
    QWidget* content() const { return _content; }
    HRowList* list() const { return _list; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _render();
    void _setSearch(const QString& text);
    QWidget* _emptyFor(VaultTab tab);
    void _act(int row, const QString& part);
    void _open(VaultTab tab, const VaultItem& item);
    void _import();
    void _delete(const VaultItem& item);

    ProviderContainer& _container;
    VaultRepository& _vault;
    VaultTabHolder& _tab;
    QString _search;
    bool _compact = false;
    ContentScaffold* _page;
    HButton *_addCredential, *_pasteKey, *_generateKey, *_importKnownHosts;
    HSegmented* _tabs;
    HSearchField* _searchField;
    QWidget* _body;
    VaultListModel* _rows;
    HRowList* _list;
    QWidget* _content = nullptr;
};

}  // namespace halvo
