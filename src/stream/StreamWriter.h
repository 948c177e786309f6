// The streaming writer's engine: a job's bytes from a descriptor or a callback into a ring of
// transfer buffers, each submitted to the OUT pipe as soon as it is full, with a set number in
// flight; completions, the descriptor's readiness and a cancellation all arrive through the
// calling thread's run loop, so the job is one thread's and needs no lock. Only the cancel flag
// and the wake-up pipe are touched from elsewhere (a signal handler, another thread).
#ifndef OSTREL_STREAM_STREAMWRITER_H
#define OSTREL_STREAM_STREAMWRITER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "OstrelUsbXface/OstrelUsbStream.h"
#include "stream/WakeUpPipe.h"

namespace ostrel::stream {

class JobSources;

class StreamWriter {
 public:
  explicit StreamWriter(OstrelUsbInterface &interface);
  ~StreamWriter();
  StreamWriter(const StreamWriter &) = delete;
  StreamWriter &operator=(const StreamWriter &) = delete;

  IOReturn setTransfers(UInt32 count, UInt32 size);
  void setTimeout(UInt32 noDataTimeoutMs) { timeoutMs_ = noDataTimeoutMs; }
  void setProgressCallback(UsbStreamProgressCallback callback, void *refCon);
  IOReturn setBackChannel(UsbStreamBackChannelCallback callback, void *refCon, UInt32 readSize);

  IOReturn sendFile(int fd);
  IOReturn sendFromCallback(UsbStreamFillCallback fill, void *refCon);

  // Async-signal-safe.
  void cancel() noexcept;
  UsbStreamProgress progress() const;

  // What the run loop's callbacks reach (they are plain functions of the platform's types).
  struct Slot {
    StreamWriter *writer = nullptr;
    std::unique_ptr<UInt8[]> bytes;
    UInt32 filled = 0;
    bool inFlight = false;
  };
  void writeCompleted(Slot &slot, IOReturn status, UInt32 bytes);
  void backChannelCompleted(IOReturn status, UInt32 bytes);
  void sourceReadable();
  void fillFromCallback();
  void wokenUp();

 private:
  using Clock = std::chrono::steady_clock;
  // Where the job's bytes come from: a descriptor (fd >= 0) or a callback.
  struct Source {
    int fd = -1;
    UsbStreamFillCallback fill = nullptr;
    void *refCon = nullptr;
  };

  IOReturn run(const Source &source);
  IOReturn prepare();
  void startJob(const Source &source);
  // Runs the run loop until every transfer of the job is back.
  void serve();
  // After the last transfer is back: the clearing a stall or timeout needs, the final report.
  void finishJob();

  // The slot new bytes go into: the one being filled, else a free one; nullptr when none has room.
  Slot *slotWithRoom();
  // Takes `count` bytes just placed in the slot; submits it when it is full, or when the bus has
  // nothing else to do.
  void took(Slot &slot, UInt32 count);
  void sourceEnded(std::optional<IOReturn> failure, int error);
  void submit(Slot &slot);
  // Asks the source for more while there is room and the job goes on.
  void pump();
  bool sending() const { return !stopped_ && !sourceDone_; }

  // Stops the job: nothing more is submitted and what is in flight is aborted. The job's result is
  // the first of a failed transfer, a cancellation, the printer's silence and a failed source.
  void end(IOReturn status);
  void abortOut();
  void startBackChannel();
  void stopBackChannel();
  bool outDone() const { return inFlight_ == 0 && (stopped_ || sourceDone_); }
  bool jobDone() const { return outDone() && !backChannelInFlight_; }
  std::optional<double> secondsUntilTimeout() const;
  // Ends the run of the run loop when the job's state needs a look from serve().
  void lookAgain();
  void report();

  OstrelUsbInterface &interface_;
  IOUSBInterfaceInterface190 **client_ = nullptr;
  UInt8 outPipe_ = 0;
  UInt8 inPipe_ = 0;

  // Settings.
  UInt32 transferCount_ = kUsbStreamDefaultTransferCount;
  UInt32 transferSize_ = kUsbStreamDefaultTransferSize;
  UInt32 timeoutMs_ = 0;
  UsbStreamProgressCallback progressCallback_ = nullptr;
  void *progressRefCon_ = nullptr;
  UsbStreamBackChannelCallback backChannel_ = nullptr;
  void *backChannelRefCon_ = nullptr;
  UInt32 backChannelSize_ = 0;

  // The cancellation: set from anywhere; the pipe wakes the job's run loop.
  std::atomic<bool> cancelled_{false};
  WakeUpPipe wakeUp_;

  // The job.
  bool running_ = false;
  Source source_;
  std::vector<Slot> slots_;
  UInt32 slotSize_ = 0;
  Slot *filling_ = nullptr;
  UInt32 inFlight_ = 0;
  bool sourceDone_ = false;  // its end reached, or its read failed
  bool stopped_ = false;     // see end()
  std::optional<IOReturn> result_;
  bool outAborted_ = false;
  bool needsClearing_ = false;
  Clock::time_point started_{};
  Clock::time_point lastProgress_{};
  UsbStreamProgress figures_{};
  JobSources *sources_ = nullptr;

  std::unique_ptr<UInt8[]> backChannelBuffer_;
  UInt32 backChannelBufferSize_ = 0;
  bool backChannelInFlight_ = false;
  bool backChannelAborted_ = false;
  unsigned stallsInARow_ = 0;
};

}  // namespace ostrel::stream

#endif
