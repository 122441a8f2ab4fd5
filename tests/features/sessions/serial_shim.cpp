// The serial library needs modem-control answers for pseudo-terminals.
#include "../../core/terminal/serial_modem_shim.cpp"
