#pragma once
// The one table of transports: which opener opens a host of each protocol.
#include "core/channels/channel_opener.h"

namespace halvo {

const ChannelOpener& openerFor(HostProtocol protocol);

}  // namespace halvo
