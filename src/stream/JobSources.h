// The run-loop sources of one streaming job, added to the calling thread's run loop in the default
// mode for the job and taken out after it: the interface's event source (through which the
// platform's completions arrive; left in when it was there before), the writer's wake-up pipe, and
// what brings the job's bytes: the job's descriptor, or a source the writer signals itself when
// the fill callback is to be asked again.
#ifndef OSTREL_STREAM_JOBSOURCES_H
#define OSTREL_STREAM_JOBSOURCES_H

#include "OstrelUsbXface/OstrelUsbStream.h"

namespace ostrel::stream {

class StreamWriter;

class JobSources {
 public:
  // sourceFd < 0: the job's bytes come from the fill callback.
  JobSources(StreamWriter &writer, IOUSBInterfaceInterface190 **client, int wakeUpFd, int sourceFd);
  ~JobSources();
  JobSources(const JobSources &) = delete;
  JobSources &operator=(const JobSources &) = delete;

  // kIOReturnSuccess when every source is in place.
  IOReturn status() const { return status_; }

  // Calls the writer back once the job's descriptor is readable.
  void awaitSource();
  // Calls the writer back at the next pass of the run loop, to ask the fill callback again.
  void askAgain();
  // Calls the writer back once the wake-up pipe has something.
  void awaitWakeUp();

 private:
  CFFileDescriptorRef watch(int fd, CFFileDescriptorCallBack callout);

  StreamWriter &writer_;
  CFRunLoopRef loop_;
  IOReturn status_ = kIOReturnSuccess;
  CFRunLoopSourceRef interfaceSource_ = nullptr;
  bool addedInterfaceSource_ = false;
  CFFileDescriptorRef wakeUp_ = nullptr;
  CFFileDescriptorRef source_ = nullptr;
  CFRunLoopSourceRef fillAgain_ = nullptr;
};

}  // namespace ostrel::stream

#endif
