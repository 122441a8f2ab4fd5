#pragma once
// One pinned host key's details, with copying its fingerprint and the way to stop trusting it.
#include "core/state/provider.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace halvo {

// Completes when the sheet closes. "Stop trusting" closes the sheet, then runs `onForget`.
QCoro::Task<void> showKnownHostDetail(ProviderContainer& container, QWidget* context, VaultItem item,
                                      std::function<void()> onForget);

}  // namespace halvo
