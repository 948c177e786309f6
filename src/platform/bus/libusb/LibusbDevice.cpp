#include "LibusbDevice.h"

#include "AlternateSelection.h"
#include "LibusbErrors.h"

namespace ostrel::platform::libusbbus {

LibusbDevice::LibusbDevice(DeviceId id, libusb_device *device, DeviceInfo info, bool giveKernelDriversBack)
    : id_(id),
      device_(libusb_ref_device(device)),
      info_(std::move(info)),
      giveKernelDriversBack_(giveKernelDriversBack) {}

// Without the lock: the last owner is alone with the device. (A departed one is destroyed inside
// libusb's hot-plug callback, where the device's lock must not be taken.)
LibusbDevice::~LibusbDevice() {
  while (!claimed_.empty()) releaseLocked(*claimed_.begin());
  setHandleLocked(nullptr);
}

InterfaceInfo LibusbDevice::interfaceInfo(std::uint8_t interfaceNumber) const {
  for (const auto &interface : info_.interfaces)
    if (interface.number == interfaceNumber) return interface;
  InterfaceInfo unlisted;  // claimed by number; it has no alternate to select
  unlisted.number = interfaceNumber;
  return unlisted;
}

// Searches only the presented alternate settings, so an address found in another alternate gives
// nullopt. It does not tell whether the interface is claimed.
std::optional<EndpointInfo> LibusbDevice::endpoint(std::uint8_t address) const {
  for (const auto &interface : info_.interfaces)
    for (const auto &endpoint : interface.endpoints)
      if (endpoint.address == address) return endpoint;
  return std::nullopt;
}

IOReturn LibusbDevice::noted(IOReturn status) {
  if (status == kIOReturnNoDevice) markGone();
  return status;
}

void LibusbDevice::setHandleLocked(libusb_device_handle *handle) {
  handle_.reset(handle);
  hasHandle_ = handle != nullptr;
}

IOReturn LibusbDevice::ensureHandleLocked() {
  if (gone_) return kIOReturnNoDevice;
  if (handle_) return kIOReturnSuccess;
  libusb_device_handle *handle = nullptr;
  const int result = libusb_open(device_.get(), &handle);
  if (result != LIBUSB_SUCCESS) return noted(statusForResult(result));
  setHandleLocked(handle);
  return kIOReturnSuccess;
}

void LibusbDevice::closeIfUnusedLocked() {
  if (!deviceOpen_ && claimed_.empty() && uses_ == 0) setHandleLocked(nullptr);
}

void LibusbDevice::beginUseLocked(HandleUse &use) {
  if (!handle_ || use.handle_) return;
  ++uses_;
  use.device_ = this;
  use.handle_ = handle_.get();
}

void LibusbDevice::endUse() {
  std::lock_guard lock(mutex_);
  --uses_;
  closeIfUnusedLocked();
}

LibusbDevice::HandleUse::~HandleUse() {
  if (device_) device_->endUse();
}

IOReturn LibusbDevice::open() {
  std::lock_guard lock(mutex_);
  // Linux gives no exclusive hold of a whole device; only interface claims exclude others.
  const IOReturn status = ensureHandleLocked();
  // A flag, not a count: after two opens a single close ends both.
  if (status == kIOReturnSuccess) deviceOpen_ = true;
  return status;
}

IOReturn LibusbDevice::close() {
  std::lock_guard lock(mutex_);
  if (!deviceOpen_) return gone_ ? kIOReturnNoDevice : kIOReturnNotOpen;
  deviceOpen_ = false;
  closeIfUnusedLocked();
  return gone_ ? kIOReturnNoDevice : kIOReturnSuccess;
}

IOReturn LibusbDevice::claim(std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  if (claimed_.count(interfaceNumber)) return kIOReturnSuccess;
  IOReturn status = ensureHandleLocked();
  if (status != kIOReturnSuccess) return status;
  // A printer interface is usually bound to the kernel's printer driver, which holds it until it
  // is detached; it is given back when the interface is released.
  bool detached = false;
  if (libusb_kernel_driver_active(handle_.get(), interfaceNumber) == 1) {
    const int result = libusb_detach_kernel_driver(handle_.get(), interfaceNumber);
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_NOT_FOUND) {
      closeIfUnusedLocked();
      return noted(statusForResult(result));
    }
    detached = result == LIBUSB_SUCCESS;
  }
  const int result = libusb_claim_interface(handle_.get(), interfaceNumber);
  status = statusForResult(result);
  if (status == kIOReturnSuccess) {
    status = selectPresentedAlternate(handle_.get(), interfaceInfo(interfaceNumber));
    if (status != kIOReturnSuccess) libusb_release_interface(handle_.get(), interfaceNumber);
  }
  if (status != kIOReturnSuccess) {
    if (detached) libusb_attach_kernel_driver(handle_.get(), interfaceNumber);
    closeIfUnusedLocked();
    return noted(status);
  }
  claimed_.insert(interfaceNumber);
  if (detached) detachedDrivers_.insert(interfaceNumber);
  return kIOReturnSuccess;
}

IOReturn LibusbDevice::releaseLocked(std::uint8_t interfaceNumber) {
  claimed_.erase(interfaceNumber);
  const bool driverDetached = detachedDrivers_.erase(interfaceNumber) != 0;
  if (gone_) return kIOReturnNoDevice;
  if (!handle_) return kIOReturnNotOpen;
  // Only a disconnected device makes the release fail in a way that matters: whatever else it
  // says, the interface is given back when the handle closes.
  if (noted(statusForResult(libusb_release_interface(handle_.get(), interfaceNumber))) == kIOReturnNoDevice)
    return kIOReturnNoDevice;
  if (driverDetached && giveKernelDriversBack_) libusb_attach_kernel_driver(handle_.get(), interfaceNumber);
  return kIOReturnSuccess;
}

IOReturn LibusbDevice::release(std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  if (!claimed_.count(interfaceNumber)) return gone_ ? kIOReturnNoDevice : kIOReturnNotOpen;
  const IOReturn status = releaseLocked(interfaceNumber);
  closeIfUnusedLocked();
  return status;
}

IOReturn LibusbDevice::useForRequest(HandleUse &use) {
  std::lock_guard lock(mutex_);
  const IOReturn status = ensureHandleLocked();
  if (status == kIOReturnSuccess) beginUseLocked(use);
  return status;
}

void LibusbDevice::useOpenHandle(HandleUse &use) {
  std::lock_guard lock(mutex_);
  beginUseLocked(use);
}

}  // namespace ostrel::platform::libusbbus
