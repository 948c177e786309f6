// The registry: the devices of the installed bus turned into services, the table of io object
// handles (services and iterators, reference counted), the claims that user clients hold, and the
// matching notifications that arrivals feed. One instance per process.
//
// Locking: one mutex guards everything here, including the contents of iterators and the
// handle of each service. It is never held while a bus operation or a caller's callback runs.
#ifndef OSTREL_PLATFORM_REGISTRY_SERVICEREGISTRY_H
#define OSTREL_PLATFORM_REGISTRY_SERVICEREGISTRY_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bus/Bus.h"
#include "registry/Matching.h"
#include "registry/RecycledNodes.h"

namespace ostrel::platform::registry {

class NotificationQueue;

enum class ServiceKind { device, interface };

// One attachment of one device, as the registry learnt it. Stays valid memory for as long as a
// service or user client refers to it, also after the device left (it is then stale).
struct DeviceRecord {
  std::shared_ptr<Bus> bus;
  DeviceId id = 0;
  DeviceInfo info;
  std::atomic<bool> attached{true};
  // Held by user clients of this process (guarded by the registry lock). The bus sees only one
  // client, so two clients of ours must be kept apart here.
  bool openedByClient = false;
  std::set<std::uint8_t> claimedInterfaces;
};

// A registry entry: a device, or one interface of its active configuration.
struct Service {
  ServiceKind kind = ServiceKind::device;
  std::shared_ptr<DeviceRecord> device;
  std::size_t interfaceIndex = 0;  // into device->info.interfaces, for interface services
  io_object_t handle = 0;          // the live handle naming it, 0 while none (registry lock)

  const InterfaceInfo &interface() const { return device->info.interfaces[interfaceIndex]; }
  bool stale() const { return !device->attached.load(); }
  const char *className() const {
    return kind == ServiceKind::device ? kIOUSBDeviceClassName : kIOUSBInterfaceClassName;
  }
};

using ServiceList = std::vector<std::shared_ptr<Service>>;

// What a notification reports: services that arrive, or services that leave.
enum class NotificationKind { firstMatch, terminated };

// A matching notification: what it matches, what it reports and whom it tells.
struct Notification {
  NotificationKind kind = NotificationKind::firstMatch;
  MatchCriteria criteria;
  std::weak_ptr<NotificationQueue> port;
  IOServiceMatchingCallback callback = nullptr;
  void *refCon = nullptr;
  // Armed once the iterator has been drained; a delivery disarms it until the next drain.
  bool armed = false;
  std::unordered_set<const DeviceRecord *> seen;  // devices already handed to the iterator (first match)
};

struct IteratorState {
  ServiceList services;
  std::size_t position = 0;
  std::shared_ptr<Notification> notification;  // only for notification iterators
  // A matching iterator's services are gathered when it is first stepped, or just before the
  // registry's devices change, whichever comes first: the same services as at its making, and a
  // caller that never steps it (a device list's interface object) costs no walk of the registry.
  std::optional<MatchCriteria> ungathered;
};

class ServiceRegistry final : public BusListener {
 public:
  static ServiceRegistry &instance();

  // ---- the bus ----
  void install(std::shared_ptr<Bus> bus);
  // The installed bus, or nullptr when none was chosen yet.
  std::shared_ptr<Bus> installedBus();

  // ---- services ----
  // The services that match now, in registry order (location ID, then interface number).
  ServiceList matchingServices(const MatchCriteria &criteria);
  // An iterator over matchingServices(criteria), gathered when first needed; returns its handle.
  io_iterator_t addMatchingIterator(const MatchCriteria &criteria);
  // The interface services of a device, in interface-number order (empty once it left).
  ServiceList interfacesOf(const DeviceRecord &device);
  // The device service of an interface service; nullptr for a device service, or once the
  // device left.
  std::shared_ptr<Service> parentOf(const Service &service);

  // ---- the handle table ----
  io_iterator_t addIterator(std::shared_ptr<IteratorState> iterator);
  std::shared_ptr<Service> service(io_object_t handle);
  // A handle naming the service, retained for the caller.
  io_object_t retainedHandle(const std::shared_ptr<Service> &service);
  bool isIterator(io_object_t handle);
  bool isObject(io_object_t handle);
  // The next service of the iterator, retained for the caller; 0 at the end (which arms a
  // notification iterator) or for a handle that is no iterator.
  io_object_t next(io_iterator_t iterator);
  void reset(io_iterator_t iterator);
  IOReturn retain(io_object_t handle);
  IOReturn release(io_object_t handle);
  // A notification iterator, registered so that arrivals (or departures) reach it; returns the
  // iterator's handle. A first-match iterator starts with the services that match now, a
  // terminated one empty.
  io_iterator_t addNotification(std::shared_ptr<Notification> notification);

  // ---- claims of this process's user clients ----
  // Reserve before asking the bus, give back when the bus refuses or the client lets go.
  IOReturn reserveInterface(DeviceRecord &device, std::uint8_t interfaceNumber);
  void unreserveInterface(DeviceRecord &device, std::uint8_t interfaceNumber);
  IOReturn reserveDevice(DeviceRecord &device);
  void unreserveDevice(DeviceRecord &device);

  // ---- BusListener ----
  void deviceArrived(DeviceId device) override;
  void deviceLeft(DeviceId device) override;

 private:
  struct AttachedDevice {
    std::shared_ptr<DeviceRecord> record;
    ServiceList services;  // the device service first, then its interfaces by number
  };
  struct IoEntry {
    std::uint32_t references = 1;
    std::shared_ptr<Service> service;
    std::shared_ptr<IteratorState> iterator;
  };
  struct PendingDelivery {
    std::shared_ptr<NotificationQueue> port;
    IOServiceMatchingCallback callback;
    void *refCon;
    io_iterator_t iterator;
  };

  ServiceRegistry() = default;
  // Learns the devices the bus lists that it does not know yet (devices attached before the bus
  // was installed, or by a bus that reports no arrivals).
  void refresh(const std::shared_ptr<Bus> &bus);
  // Under the lock: records a device; returns it, or nullptr when it is known or gone already.
  AttachedDevice *recordLocked(const std::shared_ptr<Bus> &bus, DeviceId id, const DeviceInfo &info);
  std::vector<const AttachedDevice *> inRegistryOrderLocked() const;
  ServiceList matchingLocked(const MatchCriteria &criteria) const;
  // Before the attached devices change: every iterator not gathered yet is gathered now.
  void gatherPendingLocked();
  void gatherLocked(IteratorState &iterator) const;
  io_object_t allocateHandleLocked();
  io_object_t handleForLocked(const std::shared_ptr<Service> &service);
  // An arrival (firstMatch) or a departure (terminated) of a device for the notifications of that
  // kind that match one of its services; a delivery for each that is armed.
  void feedLocked(NotificationKind kind, const AttachedDevice &device, std::vector<PendingDelivery> &deliveries);

  std::mutex mutex_;
  std::shared_ptr<Bus> bus_;
  std::map<DeviceId, AttachedDevice> attached_;
  std::unordered_set<DeviceId> departed_;
  std::unordered_map<io_object_t, IoEntry> objects_;
  RecycledNodes<std::unordered_map<io_object_t, IoEntry>> handleNodes_;  // a handle per device listed
  io_object_t lastHandle_ = 0x1000;
  std::vector<std::pair<io_iterator_t, std::weak_ptr<IteratorState>>> notificationIterators_;
  std::vector<std::weak_ptr<IteratorState>> ungatheredIterators_;
};

}  // namespace ostrel::platform::registry

#endif
