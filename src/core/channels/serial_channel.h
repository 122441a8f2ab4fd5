#pragma once
// A serial line as a terminal channel. The port is read and written by worker
// threads; everything they report comes back on the event loop in order.
#include "core/channels/channel_opener.h"
#include "core/channels/terminal_channel.h"
#include "core/errors/failure.h"
#include "models/vault_payload.h"

#include <QList>

#include <chrono>
#include <memory>

namespace halvo {

// Opening a serial port failed. There is no detail: the library's text, where there
// is one, ends the sentence.
class SerialFailure : public Failure {
  public:
    explicit SerialFailure(QString message) : Failure(std::move(message)) {}
};

struct SerialPortEntry {
    QString description;
    QString path;
    bool operator==(const SerialPortEntry&) const = default;
};

// The description shown for a port: its description and USB manufacturer, those that
// are not blank, a repeated text once, joined with "  ·  ".
QString serialPortDescription(const char* description, const char* manufacturer);

// The ports the serial library reports, in its order. Throws SerialFailure when the
// library is missing or cannot list the ports.
QList<SerialPortEntry> listSerialPorts();

constexpr std::chrono::milliseconds kSerialWriteLimit{1000};

class SerialChannel final : public TerminalChannel {
    Q_OBJECT
  public:
    // Opens and configures the port away from the event loop. Throws SerialFailure.
    static QCoro::Task<std::unique_ptr<SerialChannel>> open(SerialSettings settings);
    ~SerialChannel() override;

    // Queued for the writer; a write the device does not take within the limit ends
    // the channel.
    void write(const QByteArray& bytes) override;
    void resize(int cols, int rows, int pixelWidth, int pixelHeight) override;
    void close() override;

    struct Link;

  protected:
    void pauseTransport(bool paused) override;

  private:
    explicit SerialChannel(std::shared_ptr<Link> link);
    std::shared_ptr<Link> _link;
};

// Opens the host's serial line with its settings; the terminal's size does not travel.
class SerialOpener final : public ChannelOpener {
  public:
    QCoro::Task<OpenedChannel> open(HostPayload host, OpenContext context) const override;
};

}  // namespace halvo
