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

namespace {

struct Fault {
  IOReturn status = kIOReturnSuccess;
  FaultSchedule schedule;
  unsigned calls = 0;  // calls of the operation since the injection
};

struct State {
  std::mutex mutex;
  std::atomic<bool> logOn{false};
  std::vector<PlatformCall> calls;
  std::atomic<bool> anyFault{false};
  std::unordered_map<std::string, Fault> faults;
};

State &state() {
  static State instance;  // never destroyed before the last platform call of the process
  return instance;
}

}  // namespace

bool logEnabled() { return state().logOn.load(std::memory_order_relaxed); }

void log(std::string_view name, std::initializer_list<std::int64_t> args, IOReturn status, std::string_view text) {
  State &s = state();
  if (!s.logOn.load(std::memory_order_relaxed)) return;
  PlatformCall call{std::string(name), std::vector<std::int64_t>(args), std::string(text), status};
  std::lock_guard lock(s.mutex);
  s.calls.push_back(std::move(call));
}

IOReturn fault(std::string_view operation) {
  State &s = state();
  if (!s.anyFault.load(std::memory_order_relaxed)) return kIOReturnSuccess;
  std::lock_guard lock(s.mutex);
  auto found = s.faults.find(std::string(operation));
  if (found == s.faults.end()) return kIOReturnSuccess;
  Fault &f = found->second;
  const unsigned number = ++f.calls;
  const bool afterStart = number > f.schedule.skip;
  const bool beforeEnd = f.schedule.times == 0 || number <= f.schedule.skip + f.schedule.times;
  return afterStart && beforeEnd ? f.status : kIOReturnSuccess;
}

}  // namespace diag

void setCallLogEnabled(bool enabled) { diag::state().logOn.store(enabled); }

std::vector<PlatformCall> callLog() {
  std::lock_guard lock(diag::state().mutex);
  return diag::state().calls;
}

void clearCallLog() {
  std::lock_guard lock(diag::state().mutex);
  diag::state().calls.clear();
}

void recordCall(const PlatformCall &call) {
  diag::State &s = diag::state();
  if (!s.logOn.load()) return;
  std::lock_guard lock(s.mutex);
  s.calls.push_back(call);
}

void injectFault(const std::string &operation, IOReturn status, FaultSchedule schedule) {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  s.faults[operation] = diag::Fault{status, schedule, 0};
  s.anyFault.store(true);
}

void clearFaults() {
  diag::State &s = diag::state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.anyFault.store(false);
}

LiveObjects liveObjects() {
  return LiveObjects{diag::liveIoObjects.load(), diag::livePlugIns.load(), diag::liveUserClients.load(),
                     diag::liveCfObjects.load()};
}

}  // namespace ostrel::platform
