// The serial library needs modem-control answers for pseudo-terminals.
#include "../../core/channels/serial_modem_shim.cpp"
