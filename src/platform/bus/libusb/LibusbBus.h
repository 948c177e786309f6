// The bus of real devices, over one libusb context. Devices come from libusb's device list
// (read again on every devices() call) and from its hot-plug notifications; each attachment
// gets a DeviceId of its own that is never given out again.
//
// libusb runs hot-plug and transfer callbacks inside its event handling, with its event lock
// held, and libusb_close waits for that lock. So no lock that a callback takes is ever held
// across a call into libusb: the bus's own lock guards only its tables, and what a callback
// needs of a device is in the device's atomic flags.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBBUS_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBBUS_H

#include <libusb.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "LibusbDevice.h"
#include "LibusbEvents.h"
#include "LibusbHotplug.h"
#include "LibusbTransfers.h"
#include "bus/Bus.h"
#include "bus/linux/LocationId.h"

namespace ostrel::platform::libusbbus {

class LibusbBus final : public Bus {
 public:
  // Takes over one reference of an initialised context (libusb_init) and gives it back with
  // libusb_exit when destroyed. giveKernelDriversBack: see BusSettings.
  explicit LibusbBus(libusb_context *context, bool giveKernelDriversBack = true);
  ~LibusbBus() override;

  std::vector<DeviceId> devices() override;
  std::optional<DeviceInfo> describe(DeviceId device) override;
  IOReturn openDevice(DeviceId device) override;
  IOReturn closeDevice(DeviceId device) override;
  IOReturn claimInterface(DeviceId device, std::uint8_t interfaceNumber) override;
  IOReturn releaseInterface(DeviceId device, std::uint8_t interfaceNumber) override;
  IOReturn controlRequest(DeviceId device, const ControlSetup &setup, void *data, std::uint32_t timeoutMs,
                          std::uint32_t *done) override;
  IOReturn transfer(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t *size,
                    std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) override;
  IOReturn submit(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t size,
                  Completion done) override;
  IOReturn abort(DeviceId device, std::uint8_t endpointAddress) override;
  IOReturn clearHalt(DeviceId device, std::uint8_t endpointAddress) override;
  void setListener(BusListener *listener) override;
  CFRunLoopSourceRef eventSource() override;

 private:
  // The attachment, or nullptr when the id is unknown or the device has gone.
  std::shared_ptr<LibusbDevice> present(DeviceId device);
  // The attachment, also when departed but still open; nullptr when the id is unknown.
  std::shared_ptr<LibusbDevice> known(DeviceId device);
  // An attachment for a device not known yet, described before the bus's lock is taken.
  std::shared_ptr<LibusbDevice> newAttachment(libusb_device *device);
  // Records the attachment unless its device is known already; the id of the device's attachment.
  DeviceId recordLocked(const std::shared_ptr<LibusbDevice> &attachment);
  // Reads libusb's device list, records attachments new to the bus, and returns those listed.
  std::vector<DeviceId> refresh();
  // Takes a departed attachment that nothing holds open out of the bus, to be destroyed once
  // the lock is given back (its destruction calls into libusb).
  std::shared_ptr<LibusbDevice> forgetIfClosedLocked(DeviceId device);
  void forgetIfClosed(DeviceId device);
  std::shared_ptr<LibusbDevice> departLocked(std::map<libusb_device *, DeviceId>::iterator present);
  void arrived(libusb_device *device);
  void left(libusb_device *device);

  libusb_context *context_;
  bool giveKernelDriversBack_ = true;
  std::atomic<DeviceId> nextId_{1};
  // Taken inside libusb's hot-plug callbacks: never held across a call into libusb, nor while
  // a device's own lock is taken.
  std::mutex mutex_;
  // Location IDs for paths the nibble form cannot hold, kept for the bus's life. It has a lock of
  // its own, since devices are described outside the bus's lock.
  linuxusb::LocationIds locations_;
  // Every attachment still known: present ones, and departed ones that are still open.
  std::map<DeviceId, std::shared_ptr<LibusbDevice>> attachments_;
  // The attachments present now, by libusb's device (one libusb device per attachment).
  std::map<libusb_device *, DeviceId> present_;
  // Attachments the listener has been told of (or that were there when the bus started).
  std::set<DeviceId> announced_;
  std::atomic<BusListener *> listener_{nullptr};

  std::unique_ptr<LibusbEvents> events_;
  std::unique_ptr<AsyncTransfers> transfers_;
  std::unique_ptr<LibusbHotplug> hotplug_;
};

}  // namespace ostrel::platform::libusbbus

#endif
