#include "LibusbBus.h"

#include <algorithm>

#include "KnownDescriptors.h"
#include "LibusbErrors.h"

namespace ostrel::platform::libusbbus {

LibusbBus::LibusbBus(libusb_context *context) : context_(context) {
  events_ = std::make_unique<LibusbEvents>(context_);
  transfers_ = std::make_unique<AsyncTransfers>(*events_);
  // Registered before the first enumeration, so that no arrival falls between the two; devices
  // found by the enumeration count as known to the listener already.
  hotplug_ = std::make_unique<LibusbHotplug>(
      context_, [this](libusb_device *device) { arrived(device); }, [this](libusb_device *device) { left(device); });
  std::lock_guard lock(mutex_);
  refreshLocked();
  for (const auto &[device, id] : present_) announced_.insert(id);
}

LibusbBus::~LibusbBus() {
  hotplug_.reset();
  transfers_.reset();  // cancels and waits for what is still pending
  {
    std::lock_guard lock(mutex_);
    present_.clear();
    attachments_.clear();  // releases claimed interfaces, re-attaches drivers, closes handles
  }
  events_.reset();
  libusb_exit(context_);
}

DeviceId LibusbBus::recordLocked(libusb_device *device) {
  auto known = present_.find(device);
  if (known != present_.end()) return known->second;
  const DeviceId id = nextId_++;
  attachments_.emplace(id, std::make_shared<LibusbDevice>(id, device, locations_));
  present_.emplace(device, id);
  return id;
}

std::vector<DeviceId> LibusbBus::refreshLocked() {
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(context_, &list);
  if (count < 0) return {};
  std::set<libusb_device *> listed(list, list + count);
  std::vector<DeviceId> ids;
  for (libusb_device *device : listed) ids.push_back(recordLocked(device));
  // Without hot-plug support the list is the only news of a departure; with it, the departure
  // is recorded (and announced) when libusb reports it.
  if (!hotplug_ || !hotplug_->registered()) {
    for (auto it = present_.begin(); it != present_.end();) {
      if (listed.count(it->first)) {
        ++it;
        continue;
      }
      const DeviceId id = it->second;
      it = present_.erase(it);
      attachments_[id]->markGone();
      forgetIfClosedLocked(id);
    }
  }
  libusb_free_device_list(list, 1);
  return ids;
}

void LibusbBus::forgetIfClosedLocked(DeviceId device) {
  auto it = attachments_.find(device);
  if (it != attachments_.end() && it->second->gone() && !it->second->openHandle()) attachments_.erase(it);
}

void LibusbBus::arrived(libusb_device *device) {
  DeviceId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = recordLocked(device);
    if (!announced_.insert(id).second) return;
  }
  if (BusListener *listener = listener_.load()) listener->deviceArrived(id);
}

void LibusbBus::left(libusb_device *device) {
  DeviceId id = 0;
  bool wasAnnounced = false;
  {
    std::lock_guard lock(mutex_);
    auto it = present_.find(device);
    if (it == present_.end()) return;
    id = it->second;
    present_.erase(it);
    attachments_[id]->markGone();
    forgetIfClosedLocked(id);
    wasAnnounced = announced_.erase(id) != 0;
  }
  if (BusListener *listener = listener_.load(); listener && wasAnnounced) listener->deviceLeft(id);
}

std::shared_ptr<LibusbDevice> LibusbBus::present(DeviceId device) {
  std::lock_guard lock(mutex_);
  auto it = attachments_.find(device);
  if (it == attachments_.end() || it->second->gone()) return nullptr;
  return it->second;
}

std::vector<DeviceId> LibusbBus::devices() {
  std::vector<std::shared_ptr<LibusbDevice>> attached;
  {
    // What libusb lists now; a departure it has not reported yet is left out already.
    std::lock_guard lock(mutex_);
    for (DeviceId id : refreshLocked()) attached.push_back(attachments_[id]);
  }
  std::sort(attached.begin(), attached.end(), [](const auto &a, const auto &b) {
    if (a->info().locationId != b->info().locationId) return a->info().locationId < b->info().locationId;
    return a->id() < b->id();
  });
  std::vector<DeviceId> ids;
  for (const auto &device : attached) ids.push_back(device->id());
  return ids;
}

std::optional<DeviceInfo> LibusbBus::describe(DeviceId device) {
  auto attachment = present(device);
  if (!attachment) return std::nullopt;
  return attachment->info();
}

IOReturn LibusbBus::openDevice(DeviceId device) {
  auto attachment = present(device);
  return attachment ? attachment->open() : kIOReturnNoDevice;
}

IOReturn LibusbBus::closeDevice(DeviceId device) {
  std::shared_ptr<LibusbDevice> attachment;
  {
    std::lock_guard lock(mutex_);
    auto it = attachments_.find(device);
    if (it == attachments_.end()) return kIOReturnNoDevice;
    attachment = it->second;
  }
  const IOReturn status = attachment->close();
  std::lock_guard lock(mutex_);
  forgetIfClosedLocked(device);
  return status;
}

IOReturn LibusbBus::claimInterface(DeviceId device, std::uint8_t interfaceNumber) {
  auto attachment = present(device);
  return attachment ? attachment->claim(interfaceNumber) : kIOReturnNoDevice;
}

IOReturn LibusbBus::releaseInterface(DeviceId device, std::uint8_t interfaceNumber) {
  std::shared_ptr<LibusbDevice> attachment;
  {
    std::lock_guard lock(mutex_);
    auto it = attachments_.find(device);
    if (it == attachments_.end()) return kIOReturnNoDevice;
    attachment = it->second;
  }
  // Nothing may stay in flight on an interface that is given back.
  for (const auto &interface : attachment->info().interfaces)
    if (interface.number == interfaceNumber)
      for (const auto &endpoint : interface.endpoints) transfers_->cancelEndpoint(device, endpoint.address);
  const IOReturn status = attachment->release(interfaceNumber);
  std::lock_guard lock(mutex_);
  forgetIfClosedLocked(device);
  return status;
}

IOReturn LibusbBus::controlRequest(DeviceId device, const ControlSetup &setup, void *data, std::uint32_t timeoutMs,
                                   std::uint32_t *done) {
  if (done) *done = 0;
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  libusb_device_handle *handle = nullptr;
  IOReturn status = attachment->handleForRequest(&handle);
  if (status == kIOReturnNotPrivileged) return answerFromKnownDescriptors(attachment->info(), setup, data, done, status);
  if (status != kIOReturnSuccess) return status;
  const int result = libusb_control_transfer(handle, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                             static_cast<unsigned char *>(data), setup.wLength, timeoutMs);
  attachment->closeUnused();
  if (result < 0) return statusForResult(result);
  if (done) *done = std::min<std::uint32_t>(static_cast<std::uint32_t>(result), setup.wLength);
  return kIOReturnSuccess;
}

IOReturn LibusbBus::transfer(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t *size,
                             std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  const auto endpoint = attachment->endpoint(endpointAddress);
  if (!endpoint || !buf || !size) return kIOReturnBadArgument;
  libusb_device_handle *handle = attachment->openHandle();
  if (!handle) return kIOReturnNotOpen;
  return synchronousTransfer(handle, *endpoint, buf, size, noDataTimeoutMs, completionTimeoutMs);
}

IOReturn LibusbBus::submit(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t size,
                           Completion done) {
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  const auto endpoint = attachment->endpoint(endpointAddress);
  if (!endpoint || !buf || !done) return kIOReturnBadArgument;
  libusb_device_handle *handle = attachment->openHandle();
  if (!handle) return kIOReturnNotOpen;
  return transfers_->submit(device, handle, *endpoint, buf, size, std::move(done));
}

IOReturn LibusbBus::abort(DeviceId device, std::uint8_t endpointAddress) {
  // Whatever is pending is cancelled even on a device that has just left.
  transfers_->cancelEndpoint(device, endpointAddress);
  return present(device) ? kIOReturnSuccess : kIOReturnNoDevice;
}

IOReturn LibusbBus::clearHalt(DeviceId device, std::uint8_t endpointAddress) {
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  if (!attachment->endpoint(endpointAddress)) return kIOReturnBadArgument;
  libusb_device_handle *handle = attachment->openHandle();
  if (!handle) return kIOReturnNotOpen;
  return statusForResult(libusb_clear_halt(handle, endpointAddress));
}

void LibusbBus::setListener(BusListener *listener) { listener_.store(listener); }

CFRunLoopSourceRef LibusbBus::eventSource() { return events_->source(); }

}  // namespace ostrel::platform::libusbbus

namespace ostrel::platform {

std::shared_ptr<Bus> makeLibusbBus(IOReturn *status) {
  const int result = libusb_init(nullptr);
  if (result != LIBUSB_SUCCESS) {
    if (status) *status = libusbbus::statusForResult(result);
    return nullptr;
  }
  if (status) *status = kIOReturnSuccess;
  return std::make_shared<libusbbus::LibusbBus>(nullptr);
}

}  // namespace ostrel::platform
