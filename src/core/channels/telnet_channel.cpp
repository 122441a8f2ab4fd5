#include "core/channels/telnet_channel.h"

#include "core/telnet/telnet_client.h"

namespace halvo {

TelnetChannel::TelnetChannel(std::unique_ptr<TelnetClient> client) : _client(std::move(client)) {
    connect(_client.get(), &TelnetClient::output, this, &TelnetChannel::deliver);
    auto onFinished = [this] {
        // A broken connection keeps the session (and its scrollback) with the reason;
        // the server hanging up or the user closing is a normal end.
        if (_client->finish() == TelnetClient::Finish::failed) {
            const QString detail = _client->failureDetail().trimmed();
            finish(ChannelEnd::lost(QStringLiteral("The Telnet connection was lost.") +
                                    (detail.isEmpty() ? QString() : " " + detail)));
        } else {
            finish(ChannelEnd::cleanEnd());
        }
    };
    connect(_client.get(), &TelnetClient::finished, this, onFinished);
    if (_client->finish()) onFinished();
}

TelnetChannel::~TelnetChannel() = default;

void TelnetChannel::write(const QByteArray& bytes) {
    _client->write(bytes);
}

void TelnetChannel::resize(int cols, int rows, int, int) {
    _client->resize(cols, rows);
}

void TelnetChannel::pauseTransport(bool paused) {
    _client->setPaused(paused);
}

void TelnetChannel::close() {
    stopHolding();
    _client->close();
}

}  // namespace halvo
