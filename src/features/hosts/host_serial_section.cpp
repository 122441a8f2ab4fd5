/*
 * Builds the serial line section and keeps it in step with the controller's draft. The constructor
 * creates a detected-ports select, the device path field and five line-setting selects; each
 * change goes into the draft through the controller. render() does the reverse, copying the draft
 * and its errors into the widgets, and on the first render with the serial protocol chosen it
 * lists the ports once and fills the detected-ports select from that list.
 */
#include "features/hosts/host_serial_section.h"

#include "design/components/h_select.h"
#include "design/components/h_text_field.h"

#include <QVBoxLayout>

namespace halvo {

namespace {

QList<HSelectItem> numberItems(std::initializer_list<int> values) {
    QList<HSelectItem> items;
    // Each item's value is the number itself and its label the same number as text, so the
    // select's value is read back with toInt().
    for (int v : values) items.push_back({v, QString::number(v)});
    return items;
}

}  // namespace

HostSerialSection::HostSerialSection(HostForm& form, QWidget* parent)
    : QWidget(parent), _controller(form.controller()) {
    auto* serial = new QVBoxLayout(this);
    serial->setContentsMargins(0, 0, 0, 0);
    serial->setSpacing(16);
    _detectedPorts = new HSelect(QStringLiteral("Detected ports"), this);
    _detectedPorts->setObjectName(QStringLiteral("detectedPorts"));
    _detectedPorts->setHint(QStringLiteral("Choose a port"));
    connect(_detectedPorts, &HSelect::changed, this, [this](const QVariant& value) {
        // A cleared choice is ignored, so clearing the select keeps whatever path is typed.
        if (!value.isValid()) return;
        // The field is filled first, then the controller is told, which keeps the visible path and
        // the draft the same.
        _serialDevice->setText(value.toString());
        _controller.chooseSerialPort(value.toString());
    });
    form.add(_detectedPorts);
    serial->addWidget(_detectedPorts);
    // Made through form.text(), so typing the path writes draft.serialDevice directly and Return
    // saves.
    _serialDevice = form.text(this, "serialDevice", QStringLiteral("Port"), &HostDraft::serialDevice);
    _serialDevice->setHint(QStringLiteral("/dev/ttyUSB0"));
    _serialDevice->setMono(true);
    serial->addWidget(_serialDevice);
    _baud = _select(
        form, "baud", QStringLiteral("Baud rate"),
        numberItems({300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}));
    _dataBits = _select(form, "dataBits", QStringLiteral("Data bits"), numberItems({5, 6, 7, 8}));
    _parity = _select(form, "parity", QStringLiteral("Parity"),
                      {{QStringLiteral("none"), QStringLiteral("None")},
                       {QStringLiteral("odd"), QStringLiteral("Odd")},
                       {QStringLiteral("even"), QStringLiteral("Even")}});
    _stopBits = _select(form, "stopBits", QStringLiteral("Stop bits"), numberItems({1, 2}));
    _flow = _select(form, "flow", QStringLiteral("Flow control"),
                    {{QStringLiteral("none"), QStringLiteral("None")},
                     {QStringLiteral("hardware"), QStringLiteral("Hardware (RTS/CTS)")},
                     {QStringLiteral("software"), QStringLiteral("Software (XON/XOFF)")}});
    // A cleared select falls back to the new host's value.
    connect(_baud, &HSelect::changed, this, [this](const QVariant& v) {
        // For example, clearing the baud rate stores 115200 in the draft, which render() then
        // shows again as the selected value.
        _controller.change([v](HostDraft& d) { d.baud = v.isValid() ? v.toInt() : 115200; });
    });
    connect(_dataBits, &HSelect::changed, this, [this](const QVariant& v) {
        _controller.change([v](HostDraft& d) { d.dataBits = v.isValid() ? v.toInt() : 8; });
    });
    connect(_parity, &HSelect::changed, this, [this](const QVariant& v) {
        _controller.change(
            [v](HostDraft& d) { d.parity = v.isValid() ? v.toString() : QStringLiteral("none"); });
    });
    connect(_stopBits, &HSelect::changed, this, [this](const QVariant& v) {
        _controller.change([v](HostDraft& d) { d.stopBits = v.isValid() ? v.toInt() : 1; });
    });
    connect(_flow, &HSelect::changed, this, [this](const QVariant& v) {
        _controller.change(
            [v](HostDraft& d) { d.flow = v.isValid() ? v.toString() : QStringLiteral("none"); });
    });
    serial->addWidget(hostFormRow(this, _baud, _dataBits, 1, 1));
    serial->addWidget(hostFormRow(this, _parity, _stopBits, 1, 1));
    serial->addWidget(_flow);
}

HSelect* HostSerialSection::_select(HostForm& form, const char* name, const QString& label,
                                    QList<HSelectItem> items) {
    auto* select = new HSelect(label, this);
    select->setObjectName(QLatin1String(name));
    select->setHint(QStringLiteral("Choose one"));
    select->setItems(std::move(items));
    form.add(select);
    return select;
}

void HostSerialSection::render(const std::function<QList<SerialPortEntry>()>& listPorts) {
    const HostDraft& d = _controller.draft();
    const HostErrors& e = _controller.errors();
    const bool serial = d.protocol == HostProtocol::serial;
    // Its text is the one the form itself changes.
    if (_serialDevice->text() != d.serialDevice) _serialDevice->setText(d.serialDevice);
    setVisible(serial);
    // Once set, `_ports` stays set even when empty, so the ports are listed only on the first
    // serial render; a later plug-in needs the form reopened, as the supporting text says.
    if (serial && !_ports) {
        try {
            _ports = listPorts();
        } catch (const std::exception&) {
            // A listing that throws counts as no ports found, which hides the select and shows the
            // "No ports were detected" text.
            _ports = QList<SerialPortEntry>();
        }
        QList<HSelectItem> items;
        for (const SerialPortEntry& port : *_ports)
            items.push_back({port.path, port.description.isEmpty()
                                            ? port.path
                                            : port.path + kHostFormJoin + port.description});
        _detectedPorts->setItems(items);
    }
    // False both before any listing and when the listing found nothing.
    const bool anyPorts = _ports && !_ports->isEmpty();
    _detectedPorts->setVisible(anyPorts);
    // Trimmed so a typed path with stray spaces still selects its detected port.
    _detectedPorts->setValue(d.serialDevice.trimmed());
    _serialDevice->setSupportingText(
        anyPorts ? QString()
                 : QStringLiteral("No ports were detected. Type the device path, or plug "
                                  "the adapter in and reopen this form."));
    _serialDevice->setError(e.serialPort);
    // The line settings are always pushed from the draft, so a fallback chosen in a changed
    // handler is shown at once.
    _baud->setValue(d.baud);
    _dataBits->setValue(d.dataBits);
    _parity->setValue(d.parity);
    _stopBits->setValue(d.stopBits);
    _flow->setValue(d.flow);
}

}  // namespace halvo
