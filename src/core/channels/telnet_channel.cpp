#include "core/channels/telnet_channel.h"

namespace halvo {

TelnetChannel::TelnetChannel(std::unique_ptr<TelnetClient> client) : TransportChannel(std::move(client)) {
    auto onFinished = [this] {
        // A broken connection keeps the session (and its scrollback) with the reason;
        // the server hanging up or the user closing is a normal end.
        if (transport().finish() == TelnetClient::Finish::failed) {
            const QString detail = transport().failureDetail().trimmed();
            finish(ChannelEnd::lost(QStringLiteral("The Telnet connection was lost.") +
                                    (detail.isEmpty() ? QString() : " " + detail)));
        } else {
            finish(ChannelEnd::cleanEnd());
        }
    };
    connect(&transport(), &TelnetClient::finished, this, onFinished);
    if (transport().finish()) onFinished();
}

TelnetChannel::~TelnetChannel() = default;

void TelnetChannel::closeTransport() {
    transport().close();
}

}  // namespace halvo
