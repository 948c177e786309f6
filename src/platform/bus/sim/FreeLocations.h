// Location IDs for the devices of a JSON file that give none. Each such device gets a location of
// its own, so that no two devices of a file share one unless the file says so: the root ports of
// bus 0x14 first (0x14100000, 0x14200000, ... 0x14F00000), then those of bus 0x15 and on up to
// bus 0xFF, in the file's order, which the bus's listing by location keeps. Past those 3,540
// the locations go one hub deeper (0x14110000, 0x14120000, ...), and deeper again, up to six
// hubs. A location that a device of the file names itself is never handed out.
#ifndef OSTREL_PLATFORM_BUS_SIM_FREELOCATIONS_H
#define OSTREL_PLATFORM_BUS_SIM_FREELOCATIONS_H

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace ostrel::sim::detail {

class FreeLocations {
 public:
  explicit FreeLocations(std::set<std::uint32_t> taken) : taken_(std::move(taken)) {}

  // The next location nobody has; none when every location of the form is taken.
  std::optional<std::uint32_t> next();

 private:
  std::set<std::uint32_t> taken_;
  std::uint64_t candidate_ = 0;  // position in the order above
};

}  // namespace ostrel::sim::detail

#endif
