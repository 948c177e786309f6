/*
 * Stores what a bus reports and lets another thread read it back or block until enough has come.
 * Both callbacks go through record(), which may question the bus first, then stores the event and
 * wakes the waiters. One mutex guards the list and the describer pointer, and the queries return
 * copies made under it.
 */
#include "RecordingListener.h"

#include <algorithm>

namespace ostrel::test {

void RecordingListener::describeOn(platform::Bus *bus) {
  std::lock_guard lock(mutex_);
  describer_ = bus;
}

void RecordingListener::deviceArrived(platform::DeviceId device) { record(true, device); }

void RecordingListener::deviceLeft(platform::DeviceId device) { record(false, device); }

void RecordingListener::record(bool arrived, platform::DeviceId device) {
  platform::Bus *describer = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Copied so it can be used after the lock is released; the bus must outlive a callback that
    // has already read it.
    describer = describer_;
  }
  // Outside the lock: a bus that called back from under its own lock would deadlock here.
  const bool described = describer != nullptr && describer->describe(device).has_value();
  {
    std::lock_guard lock(mutex_);
    events_.push_back({arrived, device, described});
  }
  // Arrival and departure waiters share this condition variable, so waking just one could pick a
  // thread whose count is still short.
  told_.notify_all();
}

std::vector<platform::DeviceId> RecordingListener::arrived() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::DeviceId> devices;
  for (const Event &event : events_)
    if (event.arrived) devices.push_back(event.device);
  return devices;
}

std::vector<platform::DeviceId> RecordingListener::left() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::DeviceId> devices;
  for (const Event &event : events_)
    if (!event.arrived) devices.push_back(event.device);
  return devices;
}

std::vector<RecordingListener::Event> RecordingListener::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingListener::waitForArrivals(std::size_t count, std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  // Counts run from construction, not from this call: with two arrivals stored, a count of 2
  // returns at once.
  return told_.wait_for(lock, bound, [&] {
    return static_cast<std::size_t>(
               std::count_if(events_.begin(), events_.end(), [](const Event &e) { return e.arrived; })) >= count;
  });
}

bool RecordingListener::waitForDepartures(std::size_t count, std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return told_.wait_for(lock, bound, [&] {
    return static_cast<std::size_t>(
               std::count_if(events_.begin(), events_.end(), [](const Event &e) { return !e.arrived; })) >= count;
  });
}

}  // namespace ostrel::test
