// Which bus the registry uses: the one a program chooses from the table of buses (or installs
// itself, as the simulator's API does), or else the table's default at the first registry call.
#include <mutex>
#include <new>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "bus/BusTable.h"
#include "bus/EmptyBus.h"
#include "registry/LoopSource.h"
#include "registry/ServiceRegistry.h"

namespace ostrel::platform {

namespace {

// Held from the check for an installed bus to the end of the install, so that two first calls
// cannot both make one. It is not recursive: installLocked relies on its caller holding it.
std::mutex &selectionMutex() {
  static std::mutex mutex;
  return mutex;
}

// Whether the bus installed reaches devices, and why not; guarded by selectionMutex().
struct Reach {
  OstrelBusReach reach = kOstrelBusReachesDevices;
  std::string why;
};
Reach &installedReach() {
  static Reach reach;
  return reach;
}

void installLocked(std::shared_ptr<Bus> bus, Reach reach = {}) {
  installedReach() = std::move(reach);
  registry::ServiceRegistry &registry = registry::ServiceRegistry::instance();
  std::shared_ptr<Bus> previous = registry.installedBus();
  registry.install(bus);
  CFRunLoopSourceRef before = previous ? previous->eventSource() : nullptr;
  CFRunLoopSourceRef after = bus ? bus->eventSource() : nullptr;
  if (before != after) registry::busEventSourceChanged(before, after);
}

IOReturn refuse(IOReturn status, std::string text, std::string *message) {
  if (message != nullptr) *message = std::move(text);
  return status;
}

// Why the argument does not suit the bus; empty when it does. (An empty path is the file
// maker's to refuse: it cannot open it, and says so.)
std::string argumentProblem(const BusKind &kind, const std::string &argument) {
  if (kind.need != BusNeed::filePath && !argument.empty())
    return std::string("the bus \"") + kind.name + "\" takes no argument";
  return {};
}

std::string knownNames() {
  std::string names;
  for (const BusTableRow &row : busTable()) names += std::string(names.empty() ? "" : ", ") + row.kind.name;
  return names;
}

}  // namespace

void installBus(std::shared_ptr<Bus> bus) {
  std::lock_guard lock(selectionMutex());
  installLocked(std::move(bus));
}

std::shared_ptr<Bus> currentBus() {
  if (std::shared_ptr<Bus> bus = registry::ServiceRegistry::instance().installedBus()) return bus;
  std::lock_guard lock(selectionMutex());
  // Another thread may have chosen while this one waited.
  if (std::shared_ptr<Bus> bus = registry::ServiceRegistry::instance().installedBus()) return bus;
  MadeBus made = defaultBusRow().make({}, {});
  installLocked(made.bus ? std::move(made.bus) : std::make_shared<EmptyBus>(),
                {made.reach, std::move(made.whyNotReached)});
  return registry::ServiceRegistry::instance().installedBus();
}

OstrelBusReach busReach(std::string *why) {
  currentBus();
  std::lock_guard lock(selectionMutex());
  const Reach &reach = installedReach();
  if (why != nullptr && reach.reach != kOstrelBusReachesDevices) *why = reach.why;
  return reach.reach;
}

IOReturn useBus(const std::string &name, const std::string &argument, const BusSettings &settings,
                std::string *message) {
  try {
    const BusTableRow *row = findBusRow(name);
    if (row == nullptr)
      return refuse(kIOReturnBadArgument, "no bus is named \"" + name + "\" (known: " + knownNames() + ")", message);
    if (std::string problem = argumentProblem(row->kind, argument); !problem.empty())
      return refuse(kIOReturnBadArgument, std::move(problem), message);
    std::lock_guard lock(selectionMutex());
    MadeBus made = row->make(argument, settings);
    if (made.bus) installLocked(std::move(made.bus), {made.reach, std::move(made.whyNotReached)});
    if (made.status != kIOReturnSuccess) return refuse(made.status, std::move(made.message), message);
    return kIOReturnSuccess;
  } catch (const std::bad_alloc &) {
    return refuse(kIOReturnNoMemory, "out of memory", message);
  }
}

IOReturn useLibusbBus() { return useBus(kLibusbBus); }

}  // namespace ostrel::platform
