/*
 * Turns libusb's descriptors and the sysfs strings into a DeviceInfo, and manages the one libusb
 * handle of an attachment. The handle is opened on first need by open, claim or handleForRequest,
 * and closed once the device is neither open nor has a claimed interface. mutex_ guards the
 * handle, the claims and the flags, and the methods ending in Locked expect it to be held. After
 * markGone no handle is opened any more, but close and release still clear their records and then
 * report kIOReturnNoDevice.
 */
#include "LibusbDevice.h"

#include <algorithm>
#include <array>
#include <span>

#include "AlternateSelection.h"
#include "LibusbErrors.h"
#include "SysfsSerialNumber.h"
#include "SystemDetails.h"
#include "bus/AlternateSetting.h"

namespace ostrel::platform::libusbbus {

namespace {

// Low byte first, as USB sends it: 0x0210 at offset 2 becomes 0x10, 0x02.
void putLe16(std::array<std::uint8_t, 18> &bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Rebuilds the descriptor's wire layout from libusb's host-order fields, since knownDescriptor
// hands out these bytes as they are and finds the string indexes by offset.
std::array<std::uint8_t, 18> deviceDescriptorBytes(const libusb_device_descriptor &d) {
  std::array<std::uint8_t, 18> bytes{};
  bytes[0] = d.bLength;
  bytes[1] = d.bDescriptorType;
  putLe16(bytes, 2, d.bcdUSB);
  bytes[4] = d.bDeviceClass;
  bytes[5] = d.bDeviceSubClass;
  bytes[6] = d.bDeviceProtocol;
  bytes[7] = d.bMaxPacketSize0;
  putLe16(bytes, 8, d.idVendor);
  putLe16(bytes, 10, d.idProduct);
  putLe16(bytes, 12, d.bcdDevice);
  bytes[14] = d.iManufacturer;
  bytes[15] = d.iProduct;
  bytes[16] = d.iSerialNumber;
  bytes[17] = d.bNumConfigurations;
  return bytes;
}

InterfaceInfo describeInterface(const libusb_interface_descriptor &alternate) {
  InterfaceInfo interface;
  interface.number = alternate.bInterfaceNumber;
  interface.alternateSetting = alternate.bAlternateSetting;
  interface.interfaceClass = alternate.bInterfaceClass;
  interface.interfaceSubClass = alternate.bInterfaceSubClass;
  interface.interfaceProtocol = alternate.bInterfaceProtocol;
  // libusb keeps the descriptor's endpoint count but no endpoint array when the descriptors end
  // early after the interface: such an interface has no endpoints that can be read.
  const int endpoints = alternate.endpoint != nullptr ? alternate.bNumEndpoints : 0;
  for (int e = 0; e < endpoints; ++e) {
    const libusb_endpoint_descriptor &endpoint = alternate.endpoint[e];
    // The low two bits of bmAttributes are the transfer type; the mask drops the isochronous bits
    // above them, so 0x0D becomes 1.
    interface.endpoints.push_back(EndpointInfo{endpoint.bEndpointAddress,
                                               static_cast<std::uint8_t>(endpoint.bmAttributes & 0x03),
                                               endpoint.wMaxPacketSize, endpoint.bInterval});
  }
  return interface;
}

}  // namespace

// A source that cannot be read leaves its part out and the rest is still described. The descriptor
// starts zeroed, so when reading it fails the string indexes are 0 and no string is looked up.
DeviceInfo describeDevice(libusb_device *device, LocationIds &locations) {
  DeviceInfo info;
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS)
    info.deviceDescriptor = deviceDescriptorBytes(descriptor);

  // USB allows at most seven ports on the path from the root to a device.
  std::uint8_t ports[7];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  // An error (negative) or a root hub (0) gives an empty path.
  const std::span<const std::uint8_t> portPath(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0);
  info.locationId = locations.assign(libusb_get_bus_number(device), portPath);
  // A device without a string (index 0) has no such file either.
  const std::uint8_t bus = libusb_get_bus_number(device);
  if (descriptor.iSerialNumber != 0) info.serialNumber = sysfsSerialNumber(bus, portPath);
  if (descriptor.iManufacturer != 0) info.manufacturer = sysfsString(bus, portPath, "manufacturer");
  if (descriptor.iProduct != 0) info.product = sysfsString(bus, portPath, "product");

  // An unconfigured device has no active configuration, and so no interfaces.
  libusb_config_descriptor *config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS) {
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface &interface = config->interface[i];
      std::vector<InterfaceInfo> alternates;
      for (int a = 0; a < interface.num_altsetting; ++a) alternates.push_back(describeInterface(interface.altsetting[a]));
      // All alternates are collected first because one of them is chosen to stand for the
      // interface; when none can be, the interface is left out.
      if (auto presented = presentedInterface(alternates)) info.interfaces.push_back(std::move(*presented));
    }
    libusb_free_config_descriptor(config);
    std::sort(info.interfaces.begin(), info.interfaces.end(),
              [](const InterfaceInfo &a, const InterfaceInfo &b) { return a.number < b.number; });
  }
  addSystemDetails(device, portPath, info);
  return info;
}

LibusbDevice::LibusbDevice(DeviceId id, libusb_device *device, LocationIds &locations)
    : id_(id), device_(libusb_ref_device(device)), info_(describeDevice(device, locations)) {}

// Interfaces are released while the handle is still open, because giving them back and
// re-attaching drivers needs it. releaseLocked erases the number each time, which ends the loop.
LibusbDevice::~LibusbDevice() {
  std::lock_guard lock(mutex_);
  while (!claimed_.empty()) releaseLocked(*claimed_.begin());
  handle_.reset();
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

// The departure is tested before the handle, so a handle still open on a departed device is not
// offered for new work.
IOReturn LibusbDevice::ensureHandleLocked() {
  if (gone_) return kIOReturnNoDevice;
  if (handle_) return kIOReturnSuccess;
  libusb_device_handle *handle = nullptr;
  const int result = libusb_open(device_.get(), &handle);
  if (result != LIBUSB_SUCCESS) return statusForResult(result);
  handle_.reset(handle);
  return kIOReturnSuccess;
}

// With the device open and interface 0 claimed, close keeps the handle and the later release of 0
// closes it.
void LibusbDevice::closeIfUnusedLocked() {
  if (!deviceOpen_ && claimed_.empty()) handle_.reset();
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

// Detaches the kernel driver, claims, then selects the presented alternate; a failure on the way
// undoes the steps already taken. Claiming an interface already held succeeds without calling
// libusb.
IOReturn LibusbDevice::claim(std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  if (claimed_.count(interfaceNumber)) return kIOReturnSuccess;
  IOReturn status = ensureHandleLocked();
  if (status != kIOReturnSuccess) return status;
  // A printer interface is usually bound to the kernel's printer driver, which holds it until it
  // is detached; it is given back when the interface is released.
  bool detached = false;
  // Only 1 means a driver is bound; 0 or an error, as on platforms without this query, goes
  // straight on to the claim.
  if (libusb_kernel_driver_active(handle_.get(), interfaceNumber) == 1) {
    const int result = libusb_detach_kernel_driver(handle_.get(), interfaceNumber);
    // NOT_FOUND means no driver was attached after all: the claim can go on, and there is nothing
    // to re-attach later.
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_NOT_FOUND) {
      closeIfUnusedLocked();
      return statusForResult(result);
    }
    detached = result == LIBUSB_SUCCESS;
  }
  const int result = libusb_claim_interface(handle_.get(), interfaceNumber);
  status = statusForResult(result);
  if (status == kIOReturnSuccess) {
    // libusb requires the interface to be claimed before its alternate setting is changed.
    status = selectPresentedAlternate(handle_.get(), interfaceInfo(interfaceNumber));
    if (status != kIOReturnSuccess) libusb_release_interface(handle_.get(), interfaceNumber);
  }
  if (status != kIOReturnSuccess) {
    // The claim is already given back here, as a kernel driver cannot be attached to a claimed
    // interface.
    if (detached) libusb_attach_kernel_driver(handle_.get(), interfaceNumber);
    closeIfUnusedLocked();
    return status;
  }
  claimed_.insert(interfaceNumber);
  if (detached) detachedDrivers_.insert(interfaceNumber);
  return kIOReturnSuccess;
}

// On a departed device the libusb calls are skipped and only the records are cleared.
void LibusbDevice::releaseLocked(std::uint8_t interfaceNumber) {
  claimed_.erase(interfaceNumber);
  if (!handle_) return;
  if (!gone_) libusb_release_interface(handle_.get(), interfaceNumber);
  // The erase stands first in the condition, so the record goes even when the device has left.
  if (detachedDrivers_.erase(interfaceNumber) && !gone_)
    libusb_attach_kernel_driver(handle_.get(), interfaceNumber);
}

IOReturn LibusbDevice::release(std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  if (!claimed_.count(interfaceNumber)) return gone_ ? kIOReturnNoDevice : kIOReturnNotOpen;
  releaseLocked(interfaceNumber);
  closeIfUnusedLocked();
  return gone_ ? kIOReturnNoDevice : kIOReturnSuccess;
}

// Opens the handle if necessary without marking the device open. The caller calls closeUnused
// after its request, or a handle opened just for it would stay open. On failure *handle is
// nullptr.
IOReturn LibusbDevice::handleForRequest(libusb_device_handle **handle) {
  std::lock_guard lock(mutex_);
  const IOReturn status = ensureHandleLocked();
  *handle = status == kIOReturnSuccess ? handle_.get() : nullptr;
  return status;
}

void LibusbDevice::closeUnused() {
  std::lock_guard lock(mutex_);
  closeIfUnusedLocked();
}

// Never opens anything: nullptr means no handle is open. The handle remains owned by this object.
libusb_device_handle *LibusbDevice::openHandle() {
  std::lock_guard lock(mutex_);
  return handle_.get();
}

// Leaves the handle and claims as they are, for close and release to clear up; nothing sets the
// flag back.
void LibusbDevice::markGone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
}

bool LibusbDevice::gone() {
  std::lock_guard lock(mutex_);
  return gone_;
}

}  // namespace ostrel::platform::libusbbus
