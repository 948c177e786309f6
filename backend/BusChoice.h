// The bus the backend reaches printers on: the printers plugged into the machine (libusb), or a
// simulated bus named by OSTREL_USB_SIMULATOR ("sample" for the built-in sample printer, or the
// path of a simulator file), which the print server passes on with SetEnv in cups-files.conf to
// try a queue and a driver's filters without hardware.
#ifndef OSTREL_BACKEND_BUSCHOICE_H
#define OSTREL_BACKEND_BUSCHOICE_H

#include <string>

namespace ostrel::backend {

inline constexpr const char *kSimulatorVariable = "OSTREL_USB_SIMULATOR";

// Installs the bus; false, with a sentence for the log in `error`, when it cannot be had. With
// giveKernelDriversBack false, the libusb bus leaves the kernel's printer driver detached after
// the job (no-reattach). Services of a bus chosen before become stale.
bool chooseBus(std::string *error, bool giveKernelDriversBack = true);

// "the simulated bus in printer.json", "the built-in sample printer" or "USB": for messages.
std::string busDescription();

// Whether the bus is a simulated one: a simulated printer has no device node and no permissions.
bool onSimulatedBus();

}  // namespace ostrel::backend

#endif
