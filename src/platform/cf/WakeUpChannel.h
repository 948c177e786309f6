// What wakes a run loop that sleeps in poll(2): an eventfd that any thread may write to.
#ifndef OSTREL_PLATFORM_CF_WAKEUPCHANNEL_H
#define OSTREL_PLATFORM_CF_WAKEUPCHANNEL_H

namespace ostrel::cf {

class WakeUpChannel {
 public:
  WakeUpChannel();
  ~WakeUpChannel();
  WakeUpChannel(const WakeUpChannel &) = delete;
  WakeUpChannel &operator=(const WakeUpChannel &) = delete;

  // -1 when no eventfd could be made; the run loop then sleeps in short slices instead.
  int fd() const { return fd_; }
  // Any thread: makes the descriptor readable.
  void notify() const;
  // The run loop's thread: makes it unreadable again.
  void drain() const;

 private:
  int fd_;
};

}  // namespace ostrel::cf

#endif
