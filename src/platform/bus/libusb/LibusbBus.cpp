#include "LibusbBus.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "DeviceDescription.h"
#include "LibusbErrors.h"
#include "bus/LibusbStart.h"
#include "bus/linux/KnownDescriptors.h"

namespace ostrel::platform::libusbbus {

namespace {

// libusb's device list, given back with the references it holds once it goes.
class DeviceList {
 public:
  explicit DeviceList(libusb_context *context) : count_(libusb_get_device_list(context, &list_)) {}
  ~DeviceList() {
    if (list_) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList &) = delete;
  DeviceList &operator=(const DeviceList &) = delete;

  std::span<libusb_device *const> devices() const {
    if (!list_ || count_ <= 0) return {};
    return {list_, static_cast<std::size_t>(count_)};
  }

 private:
  libusb_device **list_ = nullptr;
  ssize_t count_;
};

}  // namespace

LibusbBus::LibusbBus(libusb_context *context, bool giveKernelDriversBack)
    : context_(context), giveKernelDriversBack_(giveKernelDriversBack) {
  events_ = std::make_unique<LibusbEvents>(context_);
  transfers_ = std::make_unique<AsyncTransfers>(*events_);
  // Registered before the first enumeration, so that no arrival falls between the two; devices
  // found by the enumeration count as known to the listener already.
  hotplug_ = std::make_unique<LibusbHotplug>(
      context_, [this](libusb_device *device) { arrived(device); }, [this](libusb_device *device) { left(device); });
  refresh();
  std::lock_guard lock(mutex_);
  for (const auto &[device, id] : present_) announced_.insert(id);
}

LibusbBus::~LibusbBus() {
  hotplug_.reset();
  // A thread handling events on the same context (another bus on libusb's default context)
  // may still be inside one of this bus's hot-plug callbacks, and libusb holds its event lock
  // while it runs them: having that lock once means none is running, and none starts again
  // once deregistered. (The bus is never destroyed from inside libusb's event handling.)
  libusb_interrupt_event_handler(context_);
  libusb_lock_events(context_);
  libusb_unlock_events(context_);
  transfers_.reset();  // cancels and waits for what is still pending
  std::map<DeviceId, std::shared_ptr<LibusbDevice>> attachments;
  {
    std::lock_guard lock(mutex_);
    present_.clear();
    attachments.swap(attachments_);
  }
  attachments.clear();  // releases claimed interfaces, re-attaches drivers, closes handles
  events_.reset();
  libusb_exit(context_);
}

std::shared_ptr<LibusbDevice> LibusbBus::newAttachment(libusb_device *device) {
  return std::make_shared<LibusbDevice>(nextId_++, device, describeDevice(device, locations_), giveKernelDriversBack_);
}

DeviceId LibusbBus::recordLocked(const std::shared_ptr<LibusbDevice> &attachment) {
  auto known = present_.find(attachment->device());
  if (known != present_.end()) return known->second;
  attachments_.emplace(attachment->id(), attachment);
  present_.emplace(attachment->device(), attachment->id());
  return attachment->id();
}

std::vector<DeviceId> LibusbBus::refresh() {
  // libusb is called outside the lock: for the list, and to describe devices new to the bus.
  const DeviceList list(context_);
  const std::set<libusb_device *> listed(list.devices().begin(), list.devices().end());
  std::vector<libusb_device *> unknown;
  {
    std::lock_guard lock(mutex_);
    for (libusb_device *device : listed)
      if (!present_.count(device)) unknown.push_back(device);
  }
  std::vector<std::shared_ptr<LibusbDevice>> described;  // those recorded meanwhile go with the vector
  for (libusb_device *device : unknown) described.push_back(newAttachment(device));

  std::vector<std::shared_ptr<LibusbDevice>> forgotten;  // destroyed after the lock is given back
  std::vector<DeviceId> ids;
  std::lock_guard lock(mutex_);
  for (const auto &attachment : described) recordLocked(attachment);
  for (libusb_device *device : listed) {
    auto where = present_.find(device);
    if (where != present_.end() && !attachments_.at(where->second)->gone()) ids.push_back(where->second);
  }
  // Without hot-plug support the list is the only news of a departure; with it, the departure
  // is recorded (and announced) when libusb reports it.
  if (!hotplug_ || !hotplug_->registered()) {
    for (auto it = present_.begin(); it != present_.end();) {
      const auto next = std::next(it);
      if (!listed.count(it->first)) {
        announced_.erase(it->second);
        forgotten.push_back(departLocked(it));
      }
      it = next;
    }
  }
  return ids;
}

std::shared_ptr<LibusbDevice> LibusbBus::departLocked(std::map<libusb_device *, DeviceId>::iterator present) {
  const DeviceId id = present->second;
  present_.erase(present);
  attachments_.at(id)->markGone();
  return forgetIfClosedLocked(id);
}

std::shared_ptr<LibusbDevice> LibusbBus::forgetIfClosedLocked(DeviceId device) {
  auto it = attachments_.find(device);
  if (it == attachments_.end()) return nullptr;
  auto where = present_.find(it->second->device());
  const bool stillPresent = where != present_.end() && where->second == device;
  // A thread that closes the handle after this check calls forgetIfClosed itself afterwards.
  if (stillPresent || it->second->hasHandle()) return nullptr;
  std::shared_ptr<LibusbDevice> forgotten = std::move(it->second);
  attachments_.erase(it);
  return forgotten;
}

void LibusbBus::arrived(libusb_device *device) {
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = present_.count(device) != 0;
  }
  const std::shared_ptr<LibusbDevice> candidate = known ? nullptr : newAttachment(device);
  DeviceId id = 0;
  {
    std::lock_guard lock(mutex_);
    if (candidate) {
      id = recordLocked(candidate);
    } else {
      auto where = present_.find(device);
      if (where == present_.end()) return;
      id = where->second;
    }
    if (!announced_.insert(id).second) return;
  }
  if (BusListener *listener = listener_.load()) listener->deviceArrived(id);
}

void LibusbBus::left(libusb_device *device) {
  DeviceId id = 0;
  bool wasAnnounced = false;
  {
    std::shared_ptr<LibusbDevice> forgotten;  // holds no handle: only its reference of the device goes
    std::lock_guard lock(mutex_);
    auto it = present_.find(device);
    if (it == present_.end()) return;
    id = it->second;
    wasAnnounced = announced_.erase(id) != 0;
    forgotten = departLocked(it);
  }
  if (BusListener *listener = listener_.load(); listener && wasAnnounced) listener->deviceLeft(id);
}

std::shared_ptr<LibusbDevice> LibusbBus::known(DeviceId device) {
  std::lock_guard lock(mutex_);
  auto it = attachments_.find(device);
  return it == attachments_.end() ? nullptr : it->second;
}

void LibusbBus::forgetIfClosed(DeviceId device) {
  std::shared_ptr<LibusbDevice> forgotten;  // destroyed after the lock is given back
  std::lock_guard lock(mutex_);
  forgotten = forgetIfClosedLocked(device);
}

std::shared_ptr<LibusbDevice> LibusbBus::present(DeviceId device) {
  std::lock_guard lock(mutex_);
  auto it = attachments_.find(device);
  if (it == attachments_.end() || it->second->gone()) return nullptr;
  return it->second;
}

std::vector<DeviceId> LibusbBus::devices() {
  // What libusb lists now; a departure it has not reported yet is left out already.
  const std::vector<DeviceId> listed = refresh();
  std::vector<std::shared_ptr<LibusbDevice>> attached;
  {
    std::lock_guard lock(mutex_);
    for (DeviceId id : listed)
      if (auto it = attachments_.find(id); it != attachments_.end()) attached.push_back(it->second);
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
  const std::shared_ptr<LibusbDevice> attachment = known(device);
  if (!attachment) return kIOReturnNoDevice;
  const IOReturn status = attachment->close();
  forgetIfClosed(device);
  return status;
}

IOReturn LibusbBus::claimInterface(DeviceId device, std::uint8_t interfaceNumber) {
  auto attachment = present(device);
  return attachment ? attachment->claim(interfaceNumber) : kIOReturnNoDevice;
}

IOReturn LibusbBus::releaseInterface(DeviceId device, std::uint8_t interfaceNumber) {
  const std::shared_ptr<LibusbDevice> attachment = known(device);
  if (!attachment) return kIOReturnNoDevice;
  // Nothing may stay in flight on an interface that is given back.
  for (const auto &interface : attachment->info().interfaces)
    if (interface.number == interfaceNumber)
      for (const auto &endpoint : interface.endpoints) transfers_->cancelEndpoint(device, endpoint.address);
  const IOReturn status = attachment->release(interfaceNumber);
  forgetIfClosed(device);
  return status;
}

IOReturn LibusbBus::controlRequest(DeviceId device, const ControlSetup &setup, void *data, std::uint32_t timeoutMs,
                                   std::uint32_t *done) {
  if (done) *done = 0;
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  int result = 0;
  {
    LibusbDevice::HandleUse use;
    const IOReturn status = attachment->useForRequest(use);
    if (status == kIOReturnNotPrivileged)
      return linuxusb::answerFromKnownDescriptors(attachment->info(), setup, data, done, status);
    if (status != kIOReturnSuccess) return status;
    result = libusb_control_transfer(use.get(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                     static_cast<unsigned char *>(data), setup.wLength, timeoutMs);
  }
  // The handle opened for the request may have closed with its use: a device that left meanwhile
  // is forgotten now.
  forgetIfClosed(device);
  if (result < 0) return attachment->noted(statusForResult(result));
  if (done) *done = std::min<std::uint32_t>(static_cast<std::uint32_t>(result), setup.wLength);
  return kIOReturnSuccess;
}

IOReturn LibusbBus::transfer(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t *size,
                             std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  const auto endpoint = attachment->endpoint(endpointAddress);
  if (!endpoint || !buf || !size) return kIOReturnBadArgument;
  IOReturn status = kIOReturnNotOpen;
  {
    LibusbDevice::HandleUse use;
    attachment->useOpenHandle(use);
    if (use) status = synchronousTransfer(use.get(), *endpoint, buf, size, noDataTimeoutMs, completionTimeoutMs);
  }
  forgetIfClosed(device);
  return attachment->noted(status);
}

IOReturn LibusbBus::submit(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t size,
                           Completion done) {
  auto attachment = present(device);
  if (!attachment) return kIOReturnNoDevice;
  const auto endpoint = attachment->endpoint(endpointAddress);
  if (!endpoint || !buf || !done) return kIOReturnBadArgument;
  IOReturn status = kIOReturnNotOpen;
  {
    // Once submitted, the transfer is the claim's: giving the interface back cancels it first.
    LibusbDevice::HandleUse use;
    attachment->useOpenHandle(use);
    if (use) status = transfers_->submit(device, use.get(), *endpoint, buf, size, std::move(done));
  }
  forgetIfClosed(device);
  return attachment->noted(status);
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
  IOReturn status = kIOReturnNotOpen;
  {
    LibusbDevice::HandleUse use;
    attachment->useOpenHandle(use);
    if (use) status = statusForResult(libusb_clear_halt(use.get(), endpointAddress));
  }
  forgetIfClosed(device);
  return attachment->noted(status);
}

void LibusbBus::setListener(BusListener *listener) { listener_.store(listener); }

CFRunLoopSourceRef LibusbBus::eventSource() { return events_->source(); }

}  // namespace ostrel::platform::libusbbus

namespace ostrel::platform {

std::shared_ptr<Bus> makeLibusbBus(IOReturn *status, bool giveKernelDriversBack) {
  const int result = libusb_init(nullptr);
  if (result != LIBUSB_SUCCESS) {
    if (status) *status = libusbbus::statusForResult(result);
    return nullptr;
  }
  if (status) *status = kIOReturnSuccess;
  return std::make_shared<libusbbus::LibusbBus>(nullptr, giveKernelDriversBack);
}

bool libusbInThisBuild() { return true; }

}  // namespace ostrel::platform
