// The departures of devices with a given vendor and product, reported through the registry's
// terminated notification on a notification port of its own, on the current thread's run loop.
#ifndef OSTREL_USB_TOOL_DEPARTUREWATCH_H
#define OSTREL_USB_TOOL_DEPARTUREWATCH_H

#include <cstdint>
#include <functional>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

class DepartureWatch {
 public:
  // Armed when made: every matching device that leaves from now on is handed to onDeparture
  // (with its registry entry, which still tells who it was) while the run loop runs. armed() is
  // false when the system refused the notification.
  DepartureWatch(std::uint16_t vendor, std::uint16_t product, std::function<void(io_service_t)> onDeparture);
  ~DepartureWatch();
  DepartureWatch(const DepartureWatch &) = delete;
  DepartureWatch &operator=(const DepartureWatch &) = delete;

  bool armed() const { return iterator_ != 0; }

 private:
  static void departed(void *refCon, io_iterator_t iterator);
  void handOut();

  std::function<void(io_service_t)> onDeparture_;
  IONotificationPortRef port_ = nullptr;
  io_iterator_t iterator_ = 0;
};

}  // namespace ostrel::tool

#endif
