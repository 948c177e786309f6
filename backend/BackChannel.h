// What the printer sends on its IN pipe while the job runs, read through the library's
// asynchronous read on this thread's run loop and handed to the filters on the back channel
// (file descriptor 3, cupsBackChannelWrite). The back channel is non-blocking: what a filter that
// never reads leaves no room for is dropped, so neither a printer that keeps sending nor a filter
// that never reads holds the job up.
#ifndef OSTREL_BACKEND_BACKCHANNEL_H
#define OSTREL_BACKEND_BACKCHANNEL_H

#include <cstdint>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

class BackChannel {
 public:
  // Starts reading; reads nothing when the printer has no IN pipe.
  explicit BackChannel(UsbInterfaceHandle printer);
  // Takes the interface's event source off the run loop; closing the interface aborts the read.
  ~BackChannel();
  BackChannel(const BackChannel &) = delete;
  BackChannel &operator=(const BackChannel &) = delete;

  bool reading() const { return reading_; }
  std::uint64_t bytesPassedOn() const { return passedOn_; }
  std::uint64_t bytesDropped() const { return dropped_; }

 private:
  static void completed(void *self, IOReturn status, void *byteCount);
  void submit();

  UsbInterfaceHandle printer_;
  std::vector<UInt8> buffer_;
  bool reading_ = false;
  std::uint64_t passedOn_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace ostrel::backend

#endif
