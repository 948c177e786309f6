/*
 * Keeps the table of devices and interfaces known from the installed bus, and hands them to
 * callers as counted io object handles, directly or through iterators. Devices enter by a refresh
 * that asks the bus or by an arrival it reports, and both go through recordLocked; a departure or
 * a new bus takes them out. Matching iterators gather their services late, so every change to the
 * device table first fills those still waiting. Notifications are iterators too: arrivals and
 * departures append services to them and post a callback if they are armed. One mutex guards all
 * of this, functions ending in Locked expect it to be held, and calls into the bus or a
 * notification port are made without it.
 */
#include "registry/ServiceRegistry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "diagnostics/Diagnostics.h"
#include "registry/NotificationQueue.h"

namespace ostrel::platform::registry {

ServiceRegistry &ServiceRegistry::instance() {
  // Never destroyed: bus threads and late releases may still reach it while the program exits.
  static ServiceRegistry *const registry = new ServiceRegistry;
  return *registry;
}

// ---- the bus ----

void ServiceRegistry::install(std::shared_ptr<Bus> bus) {
  std::shared_ptr<Bus> previous;
  {
    std::lock_guard lock(mutex_);
    // Iterators made but not yet stepped must see the old bus's devices, so they are filled before
    // the table is emptied.
    gatherPendingLocked();
    previous = std::exchange(bus_, bus);
    // Everything learnt from the bus used before goes stale; its objects stay until released.
    for (auto &[id, device] : attached_) device.record->attached = false;
    attached_.clear();
    // Device ids belong to one bus; an id that departed from the old bus may name a present device
    // on the new one.
    departed_.clear();
  }
  // Called without the lock, because the listener functions deviceArrived and deviceLeft take it
  // themselves.
  if (previous && previous != bus) previous->setListener(nullptr);
  if (bus) bus->setListener(this);
}

std::shared_ptr<Bus> ServiceRegistry::installedBus() {
  std::lock_guard lock(mutex_);
  return bus_;
}

// Records the devices of the bus that are not known yet. The lock is dropped while the bus
// describes a device, so another thread may record it or report its departure meanwhile;
// recordLocked therefore checks again. A device that cannot be described is skipped and tried
// again at the next refresh.
void ServiceRegistry::refresh(const std::shared_ptr<Bus> &bus) {
  for (DeviceId id : bus->devices()) {
    {
      std::lock_guard lock(mutex_);
      if (attached_.count(id) != 0 || departed_.count(id) != 0) continue;
    }
    std::optional<DeviceInfo> info = bus->describe(id);
    if (!info) continue;
    std::lock_guard lock(mutex_);
    recordLocked(bus, id, *info);
  }
}

// Makes the record and services of a new device, or returns null if the bus has been replaced, the
// device is known already or its id has departed. A departed id stays barred until another bus is
// installed, so a late description cannot bring the device back.
ServiceRegistry::AttachedDevice *ServiceRegistry::recordLocked(const std::shared_ptr<Bus> &bus, DeviceId id,
                                                               const DeviceInfo &info) {
  if (bus != bus_ || attached_.count(id) != 0 || departed_.count(id) != 0) return nullptr;
  // Must come before the device is added: an iterator created earlier does not show a device
  // recorded later.
  gatherPendingLocked();
  AttachedDevice device;
  device.record = std::make_shared<DeviceRecord>();
  device.record->bus = bus;
  device.record->id = id;
  device.record->info = info;
  // Sorted before the services are made, since interfaceIndex is a position in this vector and
  // would point to the wrong interface if the order changed afterwards.
  std::stable_sort(device.record->info.interfaces.begin(), device.record->info.interfaces.end(),
                   [](const InterfaceInfo &a, const InterfaceInfo &b) { return a.number < b.number; });
  auto deviceService = std::make_shared<Service>();
  deviceService->kind = ServiceKind::device;
  deviceService->device = device.record;
  device.services.push_back(deviceService);
  for (std::size_t index = 0; index < device.record->info.interfaces.size(); ++index) {
    auto interfaceService = std::make_shared<Service>();
    interfaceService->kind = ServiceKind::interface;
    interfaceService->device = device.record;
    interfaceService->interfaceIndex = index;
    device.services.push_back(interfaceService);
  }
  return &attached_.emplace(id, std::move(device)).first->second;
}

// Devices by ascending location; those with equal locations keep the order in which attached_
// yields them. The pointers lead into attached_, so they are good only while the lock is held and
// the table unchanged.
std::vector<const ServiceRegistry::AttachedDevice *> ServiceRegistry::inRegistryOrderLocked() const {
  std::vector<const AttachedDevice *> ordered;
  ordered.reserve(attached_.size());
  for (const auto &[id, device] : attached_) ordered.push_back(&device);
  std::stable_sort(ordered.begin(), ordered.end(), [](const AttachedDevice *a, const AttachedDevice *b) {
    return a->record->info.locationId < b->record->info.locationId;
  });
  return ordered;
}

ServiceList ServiceRegistry::matchingServices(const MatchCriteria &criteria) {
  std::shared_ptr<Bus> bus = currentBus();
  refresh(bus);
  std::lock_guard lock(mutex_);
  return matchingLocked(criteria);
}

io_iterator_t ServiceRegistry::addMatchingIterator(const MatchCriteria &criteria) {
  std::shared_ptr<Bus> bus = currentBus();
  refresh(bus);
  auto iterator = std::make_shared<IteratorState>();
  // Only the criteria are stored here; the services are looked up at the first step or just before
  // the device table changes, whichever comes first.
  iterator->ungathered = criteria;
  std::lock_guard lock(mutex_);
  ungatheredIterators_.push_back(iterator);
  const io_object_t handle = allocateHandleLocked();
  objects_.emplace(handle, IoEntry{1, nullptr, std::move(iterator)});
  ++diag::liveIoObjects;
  return handle;
}

// Fills the iterator once. Clearing the criteria makes later calls do nothing, so the list stays
// as it was when gathered, even after a reset.
void ServiceRegistry::gatherLocked(IteratorState &iterator) const {
  if (!iterator.ungathered) return;
  iterator.services = matchingLocked(*iterator.ungathered);
  iterator.ungathered.reset();
}

void ServiceRegistry::gatherPendingLocked() {
  for (const std::weak_ptr<IteratorState> &pending : ungatheredIterators_) {
    // An iterator released before its first step has expired and is skipped; one that was stepped
    // already has no criteria left.
    if (std::shared_ptr<IteratorState> iterator = pending.lock()) gatherLocked(*iterator);
  }
  ungatheredIterators_.clear();
}

// Lists all matching devices before any interface. With device A at location 1 having interfaces 0
// and 1, device B at location 2 having interface 0, and criteria that fit them all, the result is
// A, B, A0, A1, B0.
ServiceList ServiceRegistry::matchingLocked(const MatchCriteria &criteria) const {
  ServiceList devices, interfaces;
  for (const AttachedDevice *device : inRegistryOrderLocked()) {
    for (const auto &service : device->services) {
      if (!criteria.matches(*service)) continue;
      (service->kind == ServiceKind::device ? devices : interfaces).push_back(service);
    }
  }
  devices.insert(devices.end(), interfaces.begin(), interfaces.end());
  return devices;
}

ServiceList ServiceRegistry::interfacesOf(const DeviceRecord &device) {
  std::lock_guard lock(mutex_);
  auto found = attached_.find(device.id);
  // The id alone is not enough: after a change of bus it may belong to another device, so the
  // record itself is compared. A stale record yields an empty list.
  if (found == attached_.end() || found->second.record.get() != &device) return {};
  ServiceList interfaces;
  for (const auto &service : found->second.services) {
    if (service->kind == ServiceKind::interface) interfaces.push_back(service);
  }
  return interfaces;
}

std::shared_ptr<Service> ServiceRegistry::parentOf(const Service &service) {
  if (service.kind != ServiceKind::interface) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = attached_.find(service.device->id);
  if (found == attached_.end() || found->second.record != service.device) return nullptr;
  return found->second.services.front();  // the device service comes first
}

// ---- the handle table ----

io_object_t ServiceRegistry::allocateHandleLocked() {
  // Zero means "no object" and is skipped, as is a handle still in use. After the highest value
  // the counter wraps to 0, moves on to 1, and to 2 if 1 is still live.
  do {
    ++lastHandle_;
  } while (lastHandle_ == 0 || objects_.count(lastHandle_) != 0);
  return lastHandle_;
}

// A service has at most one handle at a time, so a caller who meets it through two iterators gets
// the same number with two references and must release it twice. A nonzero service->handle has to
// be present in objects_, which release keeps true by clearing it with the last reference.
io_object_t ServiceRegistry::handleForLocked(const std::shared_ptr<Service> &service) {
  if (service->handle != 0) {
    ++objects_.at(service->handle).references;
    return service->handle;
  }
  const io_object_t handle = allocateHandleLocked();
  handleNodes_.put(objects_, handle, IoEntry{1, service, nullptr});
  service->handle = handle;
  ++diag::liveIoObjects;
  return handle;
}

io_iterator_t ServiceRegistry::addIterator(std::shared_ptr<IteratorState> iterator) {
  std::lock_guard lock(mutex_);
  const io_object_t handle = allocateHandleLocked();
  objects_.emplace(handle, IoEntry{1, nullptr, std::move(iterator)});
  ++diag::liveIoObjects;
  return handle;
}

// Null for an unknown handle and also for an iterator's handle, whose entry holds no service.
std::shared_ptr<Service> ServiceRegistry::service(io_object_t handle) {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(handle);
  return found == objects_.end() ? nullptr : found->second.service;
}

io_object_t ServiceRegistry::retainedHandle(const std::shared_ptr<Service> &service) {
  std::lock_guard lock(mutex_);
  return handleForLocked(service);
}

bool ServiceRegistry::isIterator(io_object_t handle) {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(handle);
  return found != objects_.end() && found->second.iterator != nullptr;
}

bool ServiceRegistry::isObject(io_object_t handle) {
  std::lock_guard lock(mutex_);
  return objects_.count(handle) != 0;
}

io_object_t ServiceRegistry::next(io_iterator_t iterator) {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(iterator);
  if (found == objects_.end() || found->second.iterator == nullptr) return 0;
  IteratorState &state = *found->second.iterator;
  gatherLocked(state);
  if (state.position >= state.services.size()) {
    // Reaching the end arms the notification for its next callback. The position stays put, so
    // with two services stepped, a third appended later is returned by the next call.
    if (state.notification) state.notification->armed = true;
    return 0;
  }
  return handleForLocked(state.services[state.position++]);
}

void ServiceRegistry::reset(io_iterator_t iterator) {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(iterator);
  if (found == objects_.end() || found->second.iterator == nullptr) return;
  // Restarting does not gather the services: the first step does, if the devices have not changed first.
  found->second.iterator->position = 0;
}

IOReturn ServiceRegistry::retain(io_object_t handle) {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(handle);
  if (found == objects_.end()) return kIOReturnBadArgument;
  ++found->second.references;
  return kIOReturnSuccess;
}

IOReturn ServiceRegistry::release(io_object_t handle) {
  IoEntry released;  // freed after the lock is given back
  {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return kIOReturnBadArgument;
    if (--found->second.references > 0) return kIOReturnSuccess;
    released = handleNodes_.take(objects_, found);
    if (released.service) released.service->handle = 0;
    if (released.iterator && released.iterator->notification) {
      // Releasing a notification's iterator ends the notification.
      std::erase_if(notificationIterators_, [handle](const auto &entry) { return entry.first == handle; });
    }
    --diag::liveIoObjects;
  }
  return kIOReturnSuccess;
}

io_iterator_t ServiceRegistry::addNotification(std::shared_ptr<Notification> notification) {
  std::shared_ptr<Bus> bus = currentBus();
  refresh(bus);
  std::lock_guard lock(mutex_);
  // The snapshot and the registration happen under one lock, so no arrival falls between them.
  auto iterator = std::make_shared<IteratorState>();
  // A first-match notification starts with the devices already present, listed device by device
  // with each one's interfaces after it. Every device is marked as seen, matching or not, so that
  // a later arrival report for it adds nothing. A terminated notification starts empty.
  if (notification->kind == NotificationKind::firstMatch) {
    for (const AttachedDevice *device : inRegistryOrderLocked()) {
      notification->seen.insert(device->record.get());
      for (const auto &service : device->services) {
        if (notification->criteria.matches(*service)) iterator->services.push_back(service);
      }
    }
  }
  iterator->notification = std::move(notification);
  const io_object_t handle = allocateHandleLocked();
  objects_.emplace(handle, IoEntry{1, nullptr, iterator});
  ++diag::liveIoObjects;
  // The handle's entry in objects_ keeps the iterator alive; this list refers to it weakly and is
  // what feedLocked walks.
  notificationIterators_.emplace_back(handle, iterator);
  return handle;
}

// Appends the device's matching services to each notification of this kind and collects the
// callbacks to post. The caller posts them after giving up the lock.
void ServiceRegistry::feedLocked(NotificationKind kind, const AttachedDevice &device,
                                 std::vector<PendingDelivery> &deliveries) {
  for (auto &[handle, weakIterator] : notificationIterators_) {
    std::shared_ptr<IteratorState> iterator = weakIterator.lock();
    if (!iterator) continue;
    Notification &notification = *iterator->notification;
    if (notification.kind != kind) continue;
    // A device arrives once for each first-match notification, however often the bus reports it.
    if (kind == NotificationKind::firstMatch && !notification.seen.insert(device.record.get()).second) continue;
    bool matched = false;
    for (const auto &service : device.services) {
      if (!notification.criteria.matches(*service)) continue;
      // Appended even when the notification is not armed, so that a caller still stepping through
      // the iterator finds the service without another callback.
      iterator->services.push_back(service);
      matched = true;
    }
    if (!matched || !notification.armed) continue;
    std::shared_ptr<NotificationQueue> port = notification.port.lock();
    if (!port) continue;
    // One callback covers everything up to the next time the iterator is drained. If two devices
    // arrive before that, the first posts a callback and the second only lengthens the list.
    notification.armed = false;
    deliveries.push_back(PendingDelivery{std::move(port), notification.callback, notification.refCon, handle});
  }
}

// ---- claims ----

IOReturn ServiceRegistry::reserveInterface(DeviceRecord &device, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  // The insertion is both test and claim: it fails if the number is in the set, so of two clients
  // asking at once just one succeeds.
  return device.claimedInterfaces.insert(interfaceNumber).second ? kIOReturnSuccess : kIOReturnExclusiveAccess;
}

// Does not check who holds the claim, so it is for the client whose reservation succeeded.
void ServiceRegistry::unreserveInterface(DeviceRecord &device, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  device.claimedInterfaces.erase(interfaceNumber);
}

IOReturn ServiceRegistry::reserveDevice(DeviceRecord &device) {
  std::lock_guard lock(mutex_);
  if (device.openedByClient) return kIOReturnExclusiveAccess;
  device.openedByClient = true;
  return kIOReturnSuccess;
}

void ServiceRegistry::unreserveDevice(DeviceRecord &device) {
  std::lock_guard lock(mutex_);
  device.openedByClient = false;
}

// ---- arrivals and departures (any thread) ----

void ServiceRegistry::deviceArrived(DeviceId id) {
  std::shared_ptr<Bus> bus = installedBus();
  if (!bus) return;
  std::optional<DeviceInfo> info = bus->describe(id);
  if (!info) return;
  std::vector<PendingDelivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    // The result is not needed: it is null for a device known already too, and that one must still
    // be fed, so the table is searched instead.
    recordLocked(bus, id, *info);
    auto found = attached_.find(id);
    // Known already (a refresh may have seen it first): notifications still learn of it once.
    if (found != attached_.end() && found->second.record->bus == bus)
      feedLocked(NotificationKind::firstMatch, found->second, deliveries);
  }
  for (auto &delivery : deliveries) delivery.port->post(delivery.callback, delivery.refCon, delivery.iterator);
}

void ServiceRegistry::deviceLeft(DeviceId id) {
  std::vector<PendingDelivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    // Noted even for a device not recorded, as another thread may be describing it right now and
    // would otherwise add it after it has left.
    departed_.insert(id);
    auto found = attached_.find(id);
    if (found == attached_.end()) return;
    // Iterators not stepped yet hold the devices as they were before this departure.
    gatherPendingLocked();
    // Stale first: a caller told of the departure finds the device gone.
    found->second.record->attached = false;
    // Fed before the erase, which destroys the entry being read. The services live on in the
    // iterators and handles that hold them.
    feedLocked(NotificationKind::terminated, found->second, deliveries);
    attached_.erase(found);
  }
  for (auto &delivery : deliveries) delivery.port->post(delivery.callback, delivery.refCon, delivery.iterator);
}

}  // namespace ostrel::platform::registry
