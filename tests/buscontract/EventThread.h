// A thread that runs its own run loop with a bus's event source in it until destroyed, as a
// program's event thread does.
#ifndef OSTREL_TEST_BUSCONTRACT_EVENTTHREAD_H
#define OSTREL_TEST_BUSCONTRACT_EVENTTHREAD_H

#include <atomic>
#include <thread>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {

class EventThread {
 public:
  explicit EventThread(CFRunLoopSourceRef source) : thread_([this, source] { run(source); }) {}
  ~EventThread() {
    stop_ = true;
    thread_.join();
  }
  EventThread(const EventThread &) = delete;
  EventThread &operator=(const EventThread &) = delete;

 private:
  void run(CFRunLoopSourceRef source) {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    while (!stop_) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrel::test

#endif
