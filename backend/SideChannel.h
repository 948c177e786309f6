// The side channel (file descriptor 4, cups/sidechannel.h): a filter's requests of the printer
// while the job runs, answered from the library: the device ID, the state, whether the printer
// talks back, whether the backend is connected, a soft reset, and draining (answered once all the
// data the filter wrote so far has reached the printer). Others are answered "not implemented".
// A raw queue has no filter: the channel is at its end from the start, and is then no longer
// watched, so the job never spins on it.
#ifndef OSTREL_BACKEND_SIDECHANNEL_H
#define OSTREL_BACKEND_SIDECHANNEL_H

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

struct SideChannelPrinter {
  UsbInterfaceHandle handle = nullptr;  // null while the printer is not connected
  bool bidirectional = false;
};

class SideChannel {
 public:
  static constexpr int kFd = 4;

  // Watched only when the descriptor is a socket (a backend run by hand has none there).
  explicit SideChannel(int fd = kFd);

  // The descriptor to poll for a request; -1 when there is none to watch.
  int fd() const { return watched_ ? fd_ : -1; }
  // Reads and answers one request; call when fd() is readable. A drain is left waiting.
  void handleRequest(const SideChannelPrinter &printer);
  bool drainWaiting() const { return drainWaiting_; }
  // Answers the drain that waits, once what the filter wrote has reached the printer.
  void answerDrain(bool reachedPrinter);

 private:
  int fd_;
  bool watched_ = false;
  bool drainWaiting_ = false;
};

}  // namespace ostrel::backend

#endif
