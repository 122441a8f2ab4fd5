#pragma once
// libserialport, opened at run time by its usual file names or through
// LIBSERIALPORT_PATH, so the application starts (without serial ports) where it is
// not installed.
#include <libserialport.h>

#include <QString>

namespace halvo {

struct SerialLibrary {
    decltype(&sp_get_port_by_name) getPortByName;
    decltype(&sp_free_port) freePort;
    decltype(&sp_list_ports) listPorts;
    decltype(&sp_free_port_list) freePortList;
    decltype(&sp_get_port_name) portName;
    decltype(&sp_get_port_description) portDescription;
    decltype(&sp_get_port_usb_manufacturer) portUsbManufacturer;
    decltype(&sp_open) open;
    decltype(&sp_close) close;
    decltype(&sp_new_config) newConfig;
    decltype(&sp_free_config) freeConfig;
    decltype(&sp_set_config_baudrate) setBaudrate;
    decltype(&sp_set_config_bits) setBits;
    decltype(&sp_set_config_parity) setParity;
    decltype(&sp_set_config_stopbits) setStopbits;
    decltype(&sp_set_config_flowcontrol) setFlowcontrol;
    decltype(&sp_set_config) setConfig;
    decltype(&sp_get_port_handle) portHandle;
    decltype(&sp_nonblocking_read) nonblockingRead;
    decltype(&sp_blocking_read_next) blockingReadNext;
    decltype(&sp_blocking_write) blockingWrite;
    decltype(&sp_last_error_message) lastErrorMessage;
    decltype(&sp_free_error_message) freeErrorMessage;

    // The loaded library, or nullptr with the reason in *error. Loading is tried again
    // on the next call after a failure. Thread-safe.
    static const SerialLibrary* load(QString* error);

    // The library's text for the calling thread's last error, or empty.
    QString lastError() const;
};

}  // namespace halvo
