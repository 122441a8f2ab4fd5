#include "core/channels/ssh_shell_channel.h"

namespace halvo {

ChannelEnd SshShellChannel::endOf(const SshChannelEnd& end) {
    if (end.exitStatus) return ChannelEnd::cleanEnd(*end.exitStatus);
    if (!end.exitSignal.empty()) return ChannelEnd::cleanEnd();
    return ChannelEnd::lost(lostConnectionSentence(end.error));
}

SshShellChannel::SshShellChannel(std::unique_ptr<SshChannel> session) : TransportChannel(std::move(session)) {
    connect(&transport(), &SshChannel::ended, this, [this](const SshChannelEnd& end) { finish(endOf(end)); });
    transport().startOutput();  // this channel holds on for its own consumer
}

SshShellChannel::~SshShellChannel() = default;

void SshShellChannel::closeTransport() {
    finish(ChannelEnd::cleanEnd());
    transport().close();
}

}  // namespace halvo
