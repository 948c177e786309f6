#include "cf/RunLoopScheduling.h"

#include <algorithm>
#include <utility>

#include "cf/NeverDestroyed.h"

namespace ostrel::cf {
namespace {

// A source that just left a loop's mode: its cancel is due, then the loop's reference goes.
struct Departure {
  __CFRunLoopSource *source;
  CFRunLoopRef loop;
  CFRunLoopMode mode;
};

void depart(const std::vector<Departure> &departures) {
  for (const Departure &d : departures) {
    d.source->cancel(d.loop, d.mode);
    d.source->release();
  }
}

// Both sides of the relation, with the lock held. Returns false when the source was not there.
bool unlink(__CFRunLoop &loop, __CFRunLoopSource &source, CFRunLoopMode mode) {
  auto inMode = loop.modes.find(mode);
  if (inMode == loop.modes.end()) return false;
  auto &sources = inMode->second;
  auto found = std::find(sources.begin(), sources.end(), &source);
  if (found == sources.end()) return false;
  sources.erase(found);
  if (sources.empty()) loop.modes.erase(inMode);
  std::erase_if(source.placements,
                [&](const __CFRunLoopSource::Placement &p) { return p.loop == &loop && p.mode == mode; });
  source.notePlacements();
  return true;
}

}  // namespace

std::mutex &schedulingMutex() {
  static NeverDestroyed<std::mutex> mutex;  // thread-exit teardown may come after static destructors
  return mutex.get();
}

void addSource(__CFRunLoop &loop, __CFRunLoopSource &source, CFRunLoopMode mode) {
  {
    std::lock_guard lock(schedulingMutex());
    if (loop.retired || !source.valid.load()) return;
    auto &sources = loop.modes[mode];
    if (std::find(sources.begin(), sources.end(), &source) != sources.end()) return;
    source.placements.push_back({&loop, mode});
    source.notePlacements();
    sources.push_back(&source);
    source.retain();
  }
  source.schedule(&loop, mode);
  // A run in progress (perhaps on another thread) picks up the new source, signalled or not.
  loop.wakeUp();
}

void removeSource(__CFRunLoop &loop, __CFRunLoopSource &source, CFRunLoopMode mode) {
  {
    std::lock_guard lock(schedulingMutex());
    if (!unlink(loop, source, mode)) return;
  }
  depart({{&source, &loop, mode}});
}

bool holdsSource(const __CFRunLoop &loop, const __CFRunLoopSource &source, CFRunLoopMode mode) {
  std::lock_guard lock(schedulingMutex());
  return std::any_of(source.placements.begin(), source.placements.end(),
                     [&](const __CFRunLoopSource::Placement &p) { return p.loop == &loop && p.mode == mode; });
}

void invalidateSource(__CFRunLoopSource &source) {
  std::vector<Departure> departures;
  {
    std::lock_guard lock(schedulingMutex());
    if (!source.valid.exchange(false)) return;
    const std::vector<__CFRunLoopSource::Placement> placements = source.placements;
    for (const auto &p : placements) {
      if (unlink(*p.loop, source, p.mode)) departures.push_back({&source, p.loop, p.mode});
    }
  }
  depart(departures);
}

void retireLoop(__CFRunLoop &loop) {
  std::vector<Departure> departures;
  {
    std::lock_guard lock(schedulingMutex());
    loop.retired = true;
    const auto modes = std::exchange(loop.modes, {});
    for (const auto &entry : modes) {
      const auto &mode = entry.first;
      for (__CFRunLoopSource *source : entry.second) {
        std::erase_if(source->placements,
                      [&](const __CFRunLoopSource::Placement &p) { return p.loop == &loop && p.mode == mode; });
        source->notePlacements();
        departures.push_back({source, &loop, mode});
      }
    }
  }
  depart(departures);
}

void wakeLoopsHolding(const __CFRunLoopSource &source) {
  // A loop signalled from inside one of its own performs is not waiting (its thread is here): it
  // looks at the signals again before it next waits, so writing its wake-up descriptor would
  // only cost a system call.
  const __CFRunLoop *own = loopRunningOnThisThread();
  // Held by that loop alone: nobody to wake. A placement added meanwhile wakes its loop itself,
  // and that loop then sees the signal, stored before this look.
  if (own != nullptr && source.soleLoop.load() == own) return;
  std::lock_guard lock(schedulingMutex());
  // Under the lock: a loop cannot be freed while it is still among the placements.
  for (const auto &p : source.placements) {
    if (p.loop != own) p.loop->wakeUp();
  }
}

}  // namespace ostrel::cf
