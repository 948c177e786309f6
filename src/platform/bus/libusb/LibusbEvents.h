// libusb's event handling driven from run loops. libusb waits on a changing set of descriptors
// (its wake-up event, its timer, one per open device); an epoll descriptor gathers them all, so
// that a run loop needs to watch only one, and performing the source lets libusb handle what is
// ready without blocking. Transfer callbacks and hot-plug events run inside that handling.
// libusb on Linux keeps its timeouts in a timerfd among those descriptors, so the source needs no
// timer of its own; asynchronous transfers are submitted without a timeout anyway.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBEVENTS_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBEVENTS_H

#include <libusb.h>

#include <mutex>
#include <set>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::platform::libusbbus {

class LibusbEvents {
 public:
  explicit LibusbEvents(libusb_context *context);
  ~LibusbEvents();
  LibusbEvents(const LibusbEvents &) = delete;
  LibusbEvents &operator=(const LibusbEvents &) = delete;

  // The run-loop source; nullptr when no epoll descriptor could be made.
  CFRunLoopSourceRef source() const { return source_; }
  // Handles what is ready now, without waiting.
  void handleReadyEvents();
  // Waits at most `milliseconds` for events and handles them (for callers that must see a
  // transfer finish before they return).
  void handleEventsFor(unsigned milliseconds);

 private:
  // Told to every LibusbEvents of the context (the notifiers' user data).
  static void descriptorAdded(int fd, short events, void *context);
  static void descriptorRemoved(int fd, void *context);
  void add(int fd, short events);
  void remove(int fd);
  void updateAlwaysReady();

  libusb_context *context_;
  int epoll_ = -1;
  // Descriptors that epoll refuses because poll(2) reports them ready at all times (regular
  // files). While one is watched, this eventfd stays signalled, so that the aggregate is ready
  // as poll would say, and libusb looks at them each time round.
  int alwaysReady_ = -1;
  std::mutex mutex_;
  std::set<int> alwaysReadyDescriptors_;
  bool alwaysReadySignalled_ = false;
  CFRunLoopSourceRef source_ = nullptr;
};

}  // namespace ostrel::platform::libusbbus

#endif
