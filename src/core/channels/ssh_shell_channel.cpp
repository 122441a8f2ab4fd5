#include "core/channels/ssh_shell_channel.h"

#include "core/ssh/ssh_channel.h"

namespace halvo {

ChannelEnd SshShellChannel::endOf(const SshChannelEnd& end) {
    if (end.exitStatus) return ChannelEnd::cleanEnd(*end.exitStatus);
    if (!end.exitSignal.empty()) return ChannelEnd::cleanEnd();
    return ChannelEnd::lost(lostConnectionSentence(end.error));
}

SshShellChannel::SshShellChannel(std::unique_ptr<SshChannel> session) : _session(std::move(session)) {
    connect(_session.get(), &SshChannel::output, this,
            [this](const QByteArray& bytes, bool) { deliver(bytes); });
    connect(_session.get(), &SshChannel::ended, this,
            [this](const SshChannelEnd& end) { finish(endOf(end)); });
    _session->startOutput();  // this channel holds on for its own consumer
}

SshShellChannel::~SshShellChannel() = default;

void SshShellChannel::write(const QByteArray& bytes) {
    _session->write(bytes);
}

void SshShellChannel::resize(int cols, int rows, int, int) {
    _session->resize(cols, rows);
}

void SshShellChannel::pauseTransport(bool paused) {
    _session->setPaused(paused);
}

void SshShellChannel::close() {
    stopHolding();
    finish(ChannelEnd::cleanEnd());
    _session->close();
}

}  // namespace halvo
