// Devices that arrive or leave, reported through the registry's notifications (first match or
// terminated) on a notification port of its own, on the current thread's run loop: for a watch
// that the library's arrival monitor, which takes one vendor and product, cannot make (a class,
// a vendor alone, every device), and for departures.
#ifndef OSTREL_USB_TOOL_REGISTRYWATCH_H
#define OSTREL_USB_TOOL_REGISTRYWATCH_H

#include <cstdint>
#include <functional>
#include <optional>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

class RegistryWatch {
 public:
  enum class Event { arrival, departure };
  // Armed when made: every device of that vendor and product (each may be left open) that arrives,
  // or leaves, from now on is handed to onDevice (with its registry entry, which still tells who it
  // was after it left) while the run loop runs. Arming an arrival watch hands over the devices
  // there already, before the constructor returns. armed() is false when the system refused the
  // notification.
  RegistryWatch(Event event, std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product,
                std::function<void(io_service_t)> onDevice);
  ~RegistryWatch();
  RegistryWatch(const RegistryWatch &) = delete;
  RegistryWatch &operator=(const RegistryWatch &) = delete;

  bool armed() const { return iterator_ != 0; }

 private:
  static void changed(void *refCon, io_iterator_t iterator);
  void handOut();

  std::function<void(io_service_t)> onDevice_;
  IONotificationPortRef port_ = nullptr;
  io_iterator_t iterator_ = 0;
};

}  // namespace ostrel::tool

#endif
