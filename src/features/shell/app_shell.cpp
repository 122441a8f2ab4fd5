#include "features/shell/app_shell.h"
#include <QPushButton>
#include <QVBoxLayout>
#include "core/vault/vault_providers.h"
#include "features/shell/sync_status.h"
namespace halvo {
AppShell::AppShell(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new SyncStatus(container, {}, this));
    auto* lock = new QPushButton("Lock", this);
    connect(lock, &QPushButton::clicked, this, [&container] { container.read(vaultProvider).lock(); });
    l->addWidget(lock);
}
}  // namespace halvo
