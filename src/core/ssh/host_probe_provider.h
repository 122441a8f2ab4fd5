#pragma once
// The operating-system detection holder, reading and saving hosts through the vault holder.
#include "core/ssh/host_probe.h"
#include "core/state/provider.h"

namespace halvo {

class VaultRepository;

// The vault access detection needs, backed by a repository that outlives it.
HostProbeVault hostProbeVaultOf(VaultRepository& repository);

extern const Provider<HostProbe> hostProbeProvider;

}  // namespace halvo
