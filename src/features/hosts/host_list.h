#pragma once
// The hosts list's rows: what a host's row shows and says, and what the search looks in.
#include "design/components/h_row_list.h"
#include "models/vault_payload.h"

#include <QString>

namespace halvo {

// The row of `item`, a host: its system's mark, its name over hostSubtitle(), up to two of its
// tags as badges (not in the compact layout) and the "files" (shell hosts outside the compact
// layout), "connect" and "more" buttons.
HRow hostRow(const VaultItem& item, bool compact);

// The row's second line: the target, "Mosh" and the detected system.
QString hostSubtitle(const HostPayload& host);
// What assistive technology announces for a row.
QString hostAnnouncement(const HostPayload& host);
// What the search looks in: name, hostname, user and tags in lower case, one per line.
QString searchTextOf(const HostPayload& host);
// Whether the host matches a trimmed, lower-case query (name, hostname, user or a tag).
bool hostMatches(const HostPayload& host, const QString& query);

}  // namespace halvo
