// A pipe whose write end a signal handler may write to (write(2) is async-signal-safe), so that a
// run loop waiting on the read end wakes up. Both ends non-blocking and closed on exec.
#ifndef OSTREL_STREAM_WAKEUPPIPE_H
#define OSTREL_STREAM_WAKEUPPIPE_H

namespace ostrel::stream {

class WakeUpPipe {
 public:
  WakeUpPipe();
  ~WakeUpPipe();
  WakeUpPipe(const WakeUpPipe &) = delete;
  WakeUpPipe &operator=(const WakeUpPipe &) = delete;

  // False when the system had no descriptors to give.
  bool made() const { return readEnd_ >= 0; }
  int readEnd() const { return readEnd_; }
  // Async-signal-safe; keeps errno. A full pipe is awake already.
  void notify() const noexcept;
  // Takes what notify() wrote.
  void drain() const;

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace ostrel::stream

#endif
