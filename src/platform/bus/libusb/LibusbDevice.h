// One attachment of one device as the libusb bus keeps it: the libusb device (referenced while
// the attachment lasts), what it looks like, and the open handle with its claimed interfaces
// and the kernel drivers detached to claim them.
//
// The handle stays open while the device is open, an interface is claimed, or an operation uses
// it: threads of one program share the handle, and one that lets go of the device never closes
// it under another's request (libusb would fail that request as if the device had left).
//
// Locks: the device's lock serialises its own operations and is held across the libusb calls
// they make (libusb_close among them, which waits for libusb's event handling). libusb's
// callbacks therefore never take it: what a hot-plug callback needs to know or change (gone,
// has a handle) lives in atomic flags.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBDEVICE_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBDEVICE_H

#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "bus/Bus.h"

namespace ostrel::platform::libusbbus {

class LibusbDevice {
 public:
  // One operation's use of the open handle: the handle stays open until the use ends.
  class HandleUse {
   public:
    HandleUse() = default;
    ~HandleUse();
    HandleUse(const HandleUse &) = delete;
    HandleUse &operator=(const HandleUse &) = delete;

    libusb_device_handle *get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

   private:
    friend class LibusbDevice;
    LibusbDevice *device_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
  };

  // giveKernelDriversBack false leaves a driver detached for a claim detached after the release.
  LibusbDevice(DeviceId id, libusb_device *device, DeviceInfo info, bool giveKernelDriversBack = true);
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

  // The open handle for a control request, opened for it when nothing holds it open (and
  // closed again when the last use ends, unless something else holds it by then).
  IOReturn useForRequest(HandleUse &use);
  // The handle while the device is open or an interface is claimed; an empty use otherwise.
  void useOpenHandle(HandleUse &use);

  // Passes on the status of an operation on the device; kIOReturnNoDevice (the kernel says the
  // device has been disconnected) marks it gone at once, before libusb's hot-plug event comes.
  IOReturn noted(IOReturn status);
  // The device has left: operations fail with kIOReturnNoDevice from now on.
  void markGone() { gone_ = true; }
  bool gone() const { return gone_; }
  // Whether a handle is open (held, or used by an operation).
  bool hasHandle() const { return hasHandle_; }

 private:
  IOReturn ensureHandleLocked();
  void closeIfUnusedLocked();
  void beginUseLocked(HandleUse &use);
  void endUse();
  void setHandleLocked(libusb_device_handle *handle);
  IOReturn releaseLocked(std::uint8_t interfaceNumber);

  struct DeviceUnref {
    void operator()(libusb_device *device) const { libusb_unref_device(device); }
  };
  struct HandleClose {
    void operator()(libusb_device_handle *handle) const { libusb_close(handle); }
  };

  const DeviceId id_;
  std::unique_ptr<libusb_device, DeviceUnref> device_;
  const DeviceInfo info_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> hasHandle_{false};

  std::mutex mutex_;
  std::unique_ptr<libusb_device_handle, HandleClose> handle_;
  bool deviceOpen_ = false;
  unsigned uses_ = 0;  // operations using the handle now
  std::set<std::uint8_t> claimed_;
  std::set<std::uint8_t> detachedDrivers_;
  bool giveKernelDriversBack_ = true;
};

}  // namespace ostrel::platform::libusbbus

#endif
