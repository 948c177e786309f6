// SIGTERM, which the print server sends to cancel a job: the handler notes it, cancels the
// streaming writer's job when one runs (its cancel is async-signal-safe and stops the transfers
// in flight at once), and wakes the job's other waits (a pipe polled beside their files), so the
// job stops at once, whatever it is waiting on. SIGPIPE is ignored: a filter that goes away is
// seen as a failed write.
#ifndef OSTREL_BACKEND_SIGNALS_H
#define OSTREL_BACKEND_SIGNALS_H

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal &) = delete;
  CancelSignal &operator=(const CancelSignal &) = delete;

  static bool received();
  // Readable once the signal came: poll it beside the other files.
  int wakeFd() const;
  // The writer whose job the signal cancels, while it runs (nullptr: none). A signal that came
  // before cancels it at once. Once it returns, no handler touches the writer set before.
  void cancelWith(UsbStreamWriterHandle writer) const;
};

}  // namespace ostrel::backend

#endif
