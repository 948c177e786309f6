/*
 * Keeps the bus's event source in each run loop and mode where a registry source is scheduled.
 * Core Foundation's schedule and cancel callbacks reach a source's Schedule, which lists its
 * holders and passes each one on to the process-wide BusSourcePlacement, where they are counted
 * per loop and mode. The first holder of a place puts the bus source there and the last one takes
 * it away; a change of bus swaps it in the places already recorded. Each of the two has its own
 * mutex, and both are free again before a source is added to or removed from a run loop.
 */
#include "registry/LoopSource.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

namespace {

// CFEqual must not be given null, so both sides are checked first; two nulls count as the same
// mode.
bool sameMode(CFStringRef a, CFStringRef b) { return a == b || (a != nullptr && b != nullptr && CFEqual(a, b)); }

// Where the bus's event source has been put because a registry source is there: one entry per
// run loop and mode, counting the registry sources that hold it.
class BusSourcePlacement {
 public:
  static BusSourcePlacement &instance() {
    static BusSourcePlacement *const placement = new BusSourcePlacement;  // reachable to the end
    return *placement;
  }

  // The bus is looked up before the lock is taken, so the registry is never called with mutex_
  // held. A place is recorded even when there is no bus source, so that busChanged can fill it in
  // later. With two sources in one loop and mode, the first call adds the bus source with holders
  // at 1 and the second only raises it to 2.
  void added(CFRunLoopRef loop, CFStringRef mode) {
    std::shared_ptr<Bus> bus = ServiceRegistry::instance().installedBus();
    CFRunLoopSourceRef busSource = bus ? bus->eventSource() : nullptr;
    {
      std::lock_guard lock(mutex_);
      auto place = find(loop, mode);
      if (place != places_.end()) {
        ++place->holders;
        return;
      }
      places_.push_back(Place{loop, static_cast<CFStringRef>(CFRetain(mode)), 1, retained(busSource)});
    }
    if (busSource != nullptr) CFRunLoopAddSource(loop, busSource, mode);
  }

  void removed(CFRunLoopRef loop, CFStringRef mode) {
    Place gone;
    {
      std::lock_guard lock(mutex_);
      auto place = find(loop, mode);
      // The count drops only if the place was found. From 2 it goes to 1 and the bus source stays;
      // from 1 it goes to 0 and the entry is erased, so no entry in the list has a count of zero.
      if (place == places_.end() || --place->holders > 0) return;
      gone = *place;
      places_.erase(place);
    }
    // Works from the source recorded in the entry, not from the bus installed now, so what is
    // removed is what was put there. The entry's references passed to the copy and end here.
    if (gone.busSource != nullptr) {
      CFRunLoopRemoveSource(gone.loop, gone.busSource, gone.mode);
      CFRelease(gone.busSource);
    }
    CFRelease(gone.mode);
  }

  void busChanged(CFRunLoopSourceRef previous, CFRunLoopSourceRef current) {
    std::vector<Place> moved;
    {
      std::lock_guard lock(mutex_);
      for (Place &place : places_) {
        // A null previous picks the places recorded while there was no bus source. The copy is
        // made before the entry is overwritten, so the loop below still has the old loop and mode
        // to work on.
        if (place.busSource != previous) continue;
        moved.push_back(place);
        place.busSource = retained(current);
      }
    }
    for (const Place &place : moved) {
      if (previous != nullptr) {
        CFRunLoopRemoveSource(place.loop, previous, place.mode);
        // Gives back the reference this entry held on the old source; the new one was already
        // retained under the lock.
        CFRelease(previous);
      }
      if (current != nullptr) CFRunLoopAddSource(place.loop, current, place.mode);
    }
  }

 private:
  struct Place {
    CFRunLoopRef loop = nullptr;
    CFStringRef mode = nullptr;
    unsigned holders = 0;
    CFRunLoopSourceRef busSource = nullptr;  // the one put there, retained
  };

  static CFRunLoopSourceRef retained(CFRunLoopSourceRef source) {
    if (source != nullptr) CFRetain(source);
    return source;
  }

  std::vector<Place>::iterator find(CFRunLoopRef loop, CFStringRef mode) {
    return std::find_if(places_.begin(), places_.end(),
                        [&](const Place &place) { return place.loop == loop && sameMode(place.mode, mode); });
  }

  std::mutex mutex_;
  std::vector<Place> places_;
};

}  // namespace

// The state behind one source, shared between the SignalledSource and the run-loop source itself.
// Each holder in the list stands for one count in BusSourcePlacement, so the two must be changed
// in pairs.
struct SignalledSource::Schedule {
  struct Holder {
    CFRunLoopRef loop;
    CFStringRef mode;
  };

  explicit Schedule(std::function<void()> work) : perform(std::move(work)) {}

  void scheduled(CFRunLoopRef loop, CFStringRef mode) {
    {
      std::lock_guard lock(mutex);
      // After clear has run nothing more is recorded or counted, since no later clean-up would
      // take it back.
      if (!valid) return;
      holders.push_back(Holder{loop, static_cast<CFStringRef>(CFRetain(mode))});
    }
    BusSourcePlacement::instance().added(loop, mode);
  }

  void cancelled(CFRunLoopRef loop, CFStringRef mode) {
    Holder gone{nullptr, nullptr};
    {
      std::lock_guard lock(mutex);
      auto holder = std::find_if(holders.begin(), holders.end(),
                                 [&](const Holder &h) { return h.loop == loop && sameMode(h.mode, mode); });
      // The holder may already have been taken by clear; returning here keeps the place from being
      // counted down twice.
      if (holder == holders.end()) return;
      gone = *holder;
      holders.erase(holder);
    }
    forget(gone);
  }

  // Takes every holder away (those the run loops did not cancel themselves).
  void clear() {
    std::vector<Holder> gone;
    {
      std::lock_guard lock(mutex);
      valid = false;
      gone.swap(holders);
    }
    for (const Holder &holder : gone) forget(holder);
  }

  static void forget(const Holder &holder) {
    // The mode is compared during removal, so it is released only afterwards.
    BusSourcePlacement::instance().removed(holder.loop, holder.mode);
    CFRelease(holder.mode);
  }

  std::function<void()> perform;
  std::mutex mutex;
  std::vector<Holder> holders;  // one per run loop and mode that holds the source
  bool valid = true;
};

namespace {

using ScheduleAnchor = std::shared_ptr<SignalledSource::Schedule>;

// info points to a shared_ptr on the heap, hence the two dereferences.
SignalledSource::Schedule &scheduleOf(const void *info) { return **static_cast<const ScheduleAnchor *>(info); }

}  // namespace

SignalledSource::SignalledSource(std::function<void()> perform)
    : schedule_(std::make_shared<Schedule>(std::move(perform))) {
  CFRunLoopSourceContext context{};
  context.version = 0;
  // The source keeps its own share of the schedule, given back when the source is freed, so a
  // run loop performing it late never reaches freed memory.
  context.info = std::make_unique<ScheduleAnchor>(schedule_).release();
  // No retain callback is set, so the source takes over the one anchor made above and this deletes
  // it.
  context.release = [](const void *info) { delete static_cast<const ScheduleAnchor *>(info); };
  context.schedule = [](void *info, CFRunLoopRef loop, CFRunLoopMode mode) { scheduleOf(info).scheduled(loop, mode); };
  context.cancel = [](void *info, CFRunLoopRef loop, CFRunLoopMode mode) { scheduleOf(info).cancelled(loop, mode); };
  context.perform = [](void *info) {
    Schedule &schedule = scheduleOf(info);
    if (schedule.perform) schedule.perform();
  };
  source_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  // Without a source nobody will call release, so the anchor is freed here.
  if (source_ == nullptr) context.release(context.info);
}

SignalledSource::~SignalledSource() {
  invalidate();
  if (source_ != nullptr) CFRelease(source_);
}

void SignalledSource::signal() {
  if (source_ == nullptr) return;
  // Signalling also wakes every run loop that holds the source, so one asleep in its run notices.
  CFRunLoopSourceSignal(source_);
}

void SignalledSource::invalidate() {
  // Invalidating first lets the cancel callbacks take out the holders the run loops know of; clear
  // then drops the rest and refuses new ones. A second call finds no holders left, so the
  // destructor may follow an explicit invalidate.
  if (source_ != nullptr) CFRunLoopSourceInvalidate(source_);
  schedule_->clear();
}

void busEventSourceChanged(CFRunLoopSourceRef previous, CFRunLoopSourceRef current) {
  BusSourcePlacement::instance().busChanged(previous, current);
}

}  // namespace ostrel::platform::registry
