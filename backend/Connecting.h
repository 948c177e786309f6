// Reaching the printer a job's URI names: found among the attached printers, waited for while it
// is absent or another program holds it (reporting offline-report and a message, and bounded),
// and opened. Says in the job's log what it could not do and why, in words for the person who
// runs the queue, permissions for the backend's unprivileged user included.
#ifndef OSTREL_BACKEND_CONNECTING_H
#define OSTREL_BACKEND_CONNECTING_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "AttachedPrinters.h"
#include "DeviceUri.h"
#include "PrinterConnection.h"
#include "Signals.h"
#include "StatePolling.h"

namespace ostrel::backend {

struct Connected {
  AttachedPrinter printer;
  std::unique_ptr<PrinterConnection> connection;  // open
};

enum class ConnectOutcome { connected, cancelled, gaveUp, refused };

struct ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::gaveUp;
  std::optional<Connected> connected;
};

// How long a job waits for an absent or busy printer: OSTREL_USB_WAIT_SECONDS, else 10 minutes.
std::chrono::seconds printerWaitBound();

// Once the printer is found and before it is opened, `found` may look at it and make the bus anew
// (true: the printer is looked for again on the new bus).
using BeforeOpening = std::function<bool(const AttachedPrinter &printer)>;

ConnectResult connect(const PrinterAddress &address, const CancelSignal &cancel, StatePolling &absence,
                      const BeforeOpening &found = {});

}  // namespace ostrel::backend

#endif
