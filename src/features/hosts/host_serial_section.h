#pragma once
// The host editor's serial line section: the detected ports, the device path and the
// line's settings.
#include "core/channels/serial_channel.h"
#include "features/hosts/host_form.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace halvo {

class HSelect;
struct HSelectItem;
class HTextField;

class HostSerialSection : public QWidget {
    Q_OBJECT
  public:
    HostSerialSection(HostForm& form, QWidget* parent);

    const std::optional<QList<SerialPortEntry>>& ports() const { return _ports; }
    // The ports are listed with `listPorts` the first time the section shows.
    void render(const std::function<QList<SerialPortEntry>()>& listPorts);

  private:
    HSelect* _select(HostForm& form, const char* name, const QString& label, QList<HSelectItem> items);

    HostEditorController& _controller;
    std::optional<QList<SerialPortEntry>> _ports;
    HTextField* _serialDevice;
    HSelect *_detectedPorts, *_baud, *_dataBits, *_parity, *_stopBits, *_flow;
};

}  // namespace halvo
