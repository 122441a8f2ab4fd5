#pragma once
// The icons that stand for a host when its system has no mark of its own.
#include "design/icons.h"
#include "models/vault_payload.h"

#include <QIcon>

namespace halvo {

// A Material glyph as an icon, drawn once per glyph.
QIcon glyphIcon(Icon icon);
// Cable for serial, network for telnet, route behind a jump host, else a server.
Icon fallbackIconOf(const HostPayload& host);

}  // namespace halvo
