// libusb's hot-plug notifications, where the platform has them. The callbacks run inside libusb's
// event handling (the bus's run-loop source, or a synchronous transfer waiting for its end).
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBHOTPLUG_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBHOTPLUG_H

#include <libusb.h>

#include <functional>

namespace ostrel::platform::libusbbus {

class LibusbHotplug {
 public:
  using Handler = std::function<void(libusb_device *device)>;
  // Registers for arrivals and departures of every device; does nothing without the capability.
  LibusbHotplug(libusb_context *context, Handler arrived, Handler left);
  ~LibusbHotplug();
  LibusbHotplug(const LibusbHotplug &) = delete;
  LibusbHotplug &operator=(const LibusbHotplug &) = delete;

  bool registered() const { return registered_; }

 private:
  static int LIBUSB_CALL event(libusb_context *context, libusb_device *device, libusb_hotplug_event event, void *self);

  libusb_context *context_;
  Handler arrived_;
  Handler left_;
  libusb_hotplug_callback_handle callback_ = 0;
  bool registered_ = false;
};

}  // namespace ostrel::platform::libusbbus

#endif
