/*
 * Keeps a log of platform calls, decides when an injected fault replaces a call's normal result,
 * and reports counters of live objects. The log, faults and fault points sit in one process-wide
 * State behind a mutex, while atomic flags let callers skip that lock when nothing is switched on.
 * An operation passes through countAndFindFault, which first counts it as a fault point and then
 * applies the schedule injected under its name.
 */
#include "diagnostics/Diagnostics.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::platform {
namespace diag {

std::atomic<std::size_t> liveCfObjects{0};
std::atomic<std::size_t> liveIoObjects{0};
std::atomic<std::size_t> livePlugIns{0};
std::atomic<std::size_t> liveUserClients{0};
std::atomic<bool> logOn{false};
std::atomic<bool> faultsEngaged{false};

namespace {

struct Fault {
  IOReturn status = kIOReturnSuccess;
  FaultSchedule schedule;
  unsigned calls = 0;  // calls of the operation since the injection
};

struct State {
  std::mutex mutex;
  std::vector<PlatformCall> calls;
  std::unordered_map<std::string, Fault> faults;
  // Nesting depth: faults stay paused, for all threads, until it is back to zero.
  unsigned pauses = 0;
  bool counting = false;
  std::vector<FaultPoint> points;                        // in the order of first call
  std::unordered_map<std::string, std::size_t> pointAt;  // operation -> index in points

  // Under the mutex. Until a fault is injected or fault points are counted, fault() returns at
  // once, without the lock.
  void updateEngaged() { faultsEngaged.store(!faults.empty() || counting); }
  void count(std::string_view operation) {
    std::string name(operation);
    // try_emplace copies the name into the map, so it is still intact to be moved into the new
    // point. A known name keeps its old index.
    auto [where, added] = pointAt.try_emplace(name, points.size());
    if (added) points.push_back(FaultPoint{std::move(name), 0});
    ++points[where->second].calls;
  }
};

State &state() {
  static State instance;  // never destroyed before the last platform call of the process
  return instance;
}

}  // namespace

void log(std::string_view name, std::initializer_list<std::int64_t> args, IOReturn status, std::string_view text) {
  if (!logEnabled()) return;
  State &s = state();
  // Built before the lock is taken, so that its allocations don't hold up other threads.
  PlatformCall call{std::string(name), std::vector<std::int64_t>(args), std::string(text), status};
  std::lock_guard lock(s.mutex);
  s.calls.push_back(std::move(call));
}

IOReturn countAndFindFault(std::string_view operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  // A paused call leaves no trace: it is not counted as a fault point and doesn't advance any
  // fault's schedule.
  if (s.pauses > 0) return kIOReturnSuccess;
  // Counted before the lookup, so calls that are about to fail are included.
  if (s.counting) s.count(operation);
  auto found = s.faults.find(std::string(operation));
  if (found == s.faults.end()) return kIOReturnSuccess;
  Fault &f = found->second;
  const unsigned number = ++f.calls;
  const bool afterStart = number > f.schedule.skip;
  // With skip = 2 and times = 3, calls 3, 4 and 5 fail and call 6 works again; with times = 0,
  // every call from the third on fails.
  const bool beforeEnd = f.schedule.times == 0 || number <= f.schedule.skip + f.schedule.times;
  return afterStart && beforeEnd ? f.status : kIOReturnSuccess;
}

}  // namespace diag

// Switching off keeps the entries already logged; clearCallLog drops them.
void setCallLogEnabled(bool enabled) { diag::logOn.store(enabled); }

std::vector<PlatformCall> callLog() {
  std::lock_guard lock(diag::state().mutex);
  return diag::state().calls;
}

void clearCallLog() {
  std::lock_guard lock(diag::state().mutex);
  diag::state().calls.clear();
}

void recordCall(const PlatformCall &call) {
  if (!diag::logOn.load()) return;
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(call);
}

void injectFault(const std::string &operation, IOReturn status, FaultSchedule schedule) {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  // Injecting again for the same operation replaces the earlier fault and restarts its call count,
  // so skip is measured from now.
  s.faults[operation] = diag::Fault{status, schedule, 0};
  s.updateEngaged();
}

// Leaves pauses and fault point counting as they are, so the engaged flag stays set while counting
// is on.
void clearFaults() {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.updateEngaged();
}

void pauseFaults() {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  ++s.pauses;
}

void resumeFaults() {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  // A resume without a matching pause is ignored; the unsigned depth would otherwise wrap round
  // and pause faults almost for ever.
  if (s.pauses > 0) --s.pauses;
}

// The points gathered so far survive switching off, and switching on again adds to them.
void setFaultPointCountingEnabled(bool enabled) {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  s.counting = enabled;
  s.updateEngaged();
}

std::vector<FaultPoint> faultPoints() {
  std::lock_guard lock(diag::state().mutex);
  return diag::state().points;
}

void clearFaultPoints() {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  // Both go together: pointAt holds indexes into points, and a leftover one would point past the
  // end at the next count.
  s.points.clear();
  s.pointAt.clear();
}

LiveObjects liveObjects() {
  // Four separate loads, not one snapshot: objects made or freed meanwhile on other threads may
  // show in some counts and not in others.
  return LiveObjects{diag::liveIoObjects.load(), diag::livePlugIns.load(), diag::liveUserClients.load(),
                     diag::liveCfObjects.load()};
}

}  // namespace ostrel::platform
