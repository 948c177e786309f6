// A device's life told in steps that run one after another on a thread of their own, in real
// time: each waits a number of milliseconds after the step before it (the first: after the bus
// was made), then, if it names one, until a file exists, and then acts (the device arrives or
// leaves, its port status changes). A test in another process creates the file when it has seen
// what it waits for, so the step comes at the state the test asks for, not after a guess.
#ifndef OSTREL_PLATFORM_BUS_SIM_TIMELINE_H
#define OSTREL_PLATFORM_BUS_SIM_TIMELINE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sim::detail {

struct TimedStep {
  std::uint32_t afterMs = 0;
  std::string whenFileExists;  // empty: no file to wait for
  std::function<void()> act;
};

class Timeline {
 public:
  explicit Timeline(std::vector<TimedStep> steps);
  // Stops at once, between steps or within a wait; a step under way finishes first.
  ~Timeline();
  Timeline(const Timeline &) = delete;
  Timeline &operator=(const Timeline &) = delete;

 private:
  void run();
  // False when the timeline is stopped before the step is due.
  bool waitFor(const TimedStep &step);

  std::vector<TimedStep> steps_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ostrel::sim::detail

#endif
