#include "bus/sim/Timeline.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace ostrel::sim::detail {
namespace {

// How often a step that waits for a file looks for it: soon enough for a person or a test to see
// no delay, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kFilePoll{10};

}  // namespace

Timeline::Timeline(std::vector<TimedStep> steps) : steps_(std::move(steps)), thread_([this] { run(); }) {}

Timeline::~Timeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  thread_.join();
}

bool Timeline::waitFor(const TimedStep &step) {
  std::unique_lock lock(mutex_);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.afterMs);
  if (stopRequested_.wait_until(lock, due, [this] { return stopping_; })) return false;
  if (step.whenFileExists.empty()) return true;
  while (::access(step.whenFileExists.c_str(), F_OK) != 0) {
    if (stopRequested_.wait_for(lock, kFilePoll, [this] { return stopping_; })) return false;
  }
  return true;
}

void Timeline::run() {
  for (const TimedStep &step : steps_) {
    if (!waitFor(step)) return;
    // The step calls into the bus, which may call the registry's listener: never under our lock.
    step.act();
  }
}

}  // namespace ostrel::sim::detail
