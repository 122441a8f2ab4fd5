#include "core/ssh/host_probe_provider.h"

#include "core/vault/vault_providers.h"

namespace halvo {

namespace {
// A free coroutine with its arguments by value, so nothing it uses lives in a closure.
QCoro::Task<void> saveThrough(VaultRepository* repository, std::shared_ptr<const VaultPayload> payload,
                              std::string id) {
    auto saving = repository->saveItem(std::move(payload), std::move(id));
    co_await std::move(saving);
}
}  // namespace

HostProbeVault hostProbeVaultOf(VaultRepository& repository) {
    VaultRepository* r = &repository;
    return {[r] { return r->latest().items; },
            [r](std::shared_ptr<const VaultPayload> payload, std::string id) {
                return saveThrough(r, std::move(payload), std::move(id));
            }};
}

const Provider<HostProbe> hostProbeProvider{[](ProviderContainer& container) {
    return std::make_unique<HostProbe>(hostProbeVaultOf(container.read(vaultProvider)));
}};

}  // namespace halvo
