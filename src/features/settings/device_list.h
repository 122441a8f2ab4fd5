#pragma once
// The devices signed in to the account as list rows: the device's tile, its name and when
// it was last seen, then "This device" or a "Sign out" button.
#include "core/api/api_client.h"
#include "design/components/h_row_list.h"

#include <vector>

namespace halvo {

// The names of a row's trailing parts.
inline const QString kThisDevicePart = QStringLiteral("thisDevice");
inline const QString kSignOutDevicePart = QStringLiteral("signOutDevice");

std::vector<HRow> deviceRows(const std::vector<ServerSession>& sessions);

}  // namespace halvo
