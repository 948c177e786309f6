// One attachment of one device as the libusb bus keeps it: the libusb device (referenced while
// the attachment lasts), what it looks like, and the open handle with its claimed interfaces
// and the kernel drivers detached to claim them.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBDEVICE_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBDEVICE_H

#include <libusb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "LocationId.h"
#include "bus/Bus.h"

namespace ostrel::platform::libusbbus {

// What the device's descriptors, as libusb already read them, say about it; its location ID is
// assigned by `locations`.
DeviceInfo describeDevice(libusb_device *device, LocationIds &locations);

class LibusbDevice {
 public:
  LibusbDevice(DeviceId id, libusb_device *device, LocationIds &locations);
  // Gives back every claimed interface (re-attaching detached drivers) and closes the handle.
  ~LibusbDevice();
  LibusbDevice(const LibusbDevice &) = delete;
  LibusbDevice &operator=(const LibusbDevice &) = delete;

  DeviceId id() const { return id_; }
  libusb_device *device() const { return device_.get(); }
  const DeviceInfo &info() const { return info_; }
  std::optional<EndpointInfo> endpoint(std::uint8_t address) const;
  // The interface as presented; one the device does not list comes back with its number only.
  InterfaceInfo interfaceInfo(std::uint8_t interfaceNumber) const;

  IOReturn open();
  IOReturn close();
  IOReturn claim(std::uint8_t interfaceNumber);
  IOReturn release(std::uint8_t interfaceNumber);

  // The open handle, opened for the call when nothing holds it open. A handle opened this way
  // is closed again by closeUnused().
  IOReturn handleForRequest(libusb_device_handle **handle);
  void closeUnused();
  // The handle while the device is open or an interface is claimed, else nullptr.
  libusb_device_handle *openHandle();

  // The device has left: operations fail with kIOReturnNoDevice from now on.
  void markGone();
  bool gone();

 private:
  IOReturn ensureHandleLocked();
  void closeIfUnusedLocked();
  void releaseLocked(std::uint8_t interfaceNumber);

  struct DeviceUnref {
    void operator()(libusb_device *device) const { libusb_unref_device(device); }
  };
  struct HandleClose {
    void operator()(libusb_device_handle *handle) const { libusb_close(handle); }
  };

  const DeviceId id_;
  std::unique_ptr<libusb_device, DeviceUnref> device_;
  const DeviceInfo info_;

  std::mutex mutex_;
  std::unique_ptr<libusb_device_handle, HandleClose> handle_;
  bool deviceOpen_ = false;
  std::set<std::uint8_t> claimed_;
  std::set<std::uint8_t> detachedDrivers_;
  bool gone_ = false;
};

}  // namespace ostrel::platform::libusbbus

#endif
