/*
 * Turns libusb's arrival and departure events into calls of two handlers. The constructor
 * registers the static event() with this object as its user data, event() casts that pointer back
 * and picks the handler, and the destructor removes the registration. The object therefore has to
 * stay at its address while registered.
 */
#include "LibusbHotplug.h"

#include <utility>

namespace ostrel::platform::libusbbus {

LibusbHotplug::LibusbHotplug(libusb_context *context, Handler arrived, Handler left)
    : context_(context), arrived_(std::move(arrived)), left_(std::move(left)) {
  // registered_ stays false here, which also keeps the destructor from deregistering a handle it
  // never got.
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
  const auto events =
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  // No LIBUSB_HOTPLUG_ENUMERATE: the devices present now come from the device list.
  registered_ =
      libusb_hotplug_register_callback(context_, events, static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHotplug::event, this,
                                       &callback_) == LIBUSB_SUCCESS;
}

LibusbHotplug::~LibusbHotplug() {
  if (registered_) libusb_hotplug_deregister_callback(context_, callback_);
}

int LIBUSB_CALL LibusbHotplug::event(libusb_context *, libusb_device *device, libusb_hotplug_event event, void *self) {
  auto *hotplug = static_cast<LibusbHotplug *>(self);
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
    hotplug->arrived_(device);
  else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
    hotplug->left_(device);
  return 0;  // stay registered
}

}  // namespace ostrel::platform::libusbbus
