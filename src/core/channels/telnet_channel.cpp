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

QCoro::Task<OpenedChannel> TelnetOpener::open(HostPayload host, OpenContext context) const {
    OpenedChannel opened;
    const ChannelSize size = context.size();
    auto connecting =
        TelnetClient::connect(QString::fromStdString(host.hostname), host.port, size.cols, size.rows);
    std::unique_ptr<TelnetClient> client = co_await connecting;
    opened.channel = std::make_unique<TelnetChannel>(std::move(client));
    co_return opened;
}

}  // namespace halvo
