// SIGTERM, which the print server sends to cancel a job: the handler only notes it and wakes the
// job's wait (a pipe the job polls beside its other files), so the job stops at once, whatever it
// is waiting on. SIGPIPE is ignored: a filter that goes away is seen as a failed write.
#ifndef OSTREL_BACKEND_SIGNALS_H
#define OSTREL_BACKEND_SIGNALS_H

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
};

}  // namespace ostrel::backend

#endif
