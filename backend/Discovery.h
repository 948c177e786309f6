// The backend run with no arguments (backend(7)): one "direct" line for each printer interface
// attached, with its URI, make and model, an info text that tells two printers of one model
// apart, and its IEEE 1284 device ID (empty for a printer that answers none, which is listed from
// its USB strings). Blacklisted printers are left out.
#ifndef OSTREL_BACKEND_DISCOVERY_H
#define OSTREL_BACKEND_DISCOVERY_H

namespace ostrel::backend {

int runDiscovery();

}  // namespace ostrel::backend

#endif
