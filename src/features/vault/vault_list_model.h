#pragma once
// The rows of the vault's three lists: each shown item as a painted row, with the buttons,
// badges and notes its kind shows.
#include "design/components/h_row_list.h"
#include "features/vault/vault_lists.h"

namespace halvo {

class VaultListModel : public HRowModel {
    Q_OBJECT
  public:
    using HRowModel::HRowModel;

    // The rows for `items` of `tab`; the compact layout leaves out the certificate badge and
    // the date a host key was pinned.
    void setItems(VaultTab tab, std::vector<VaultItem> items, bool compact);
    VaultTab tab() const { return _tab; }
    const VaultItem& itemAt(int row) const { return _items[std::size_t(row)]; }

  private:
    VaultTab _tab = VaultTab::credentials;
    std::vector<VaultItem> _items;
};

// The icon of a tab, and of its rows.
Icon vaultTabIcon(VaultTab tab);

// The row `item` of `tab` is shown as.
HRow vaultRow(VaultTab tab, const VaultItem& item, bool compact);

}  // namespace halvo
