// A count with its noun in the right number: "1 packet", "2 packets", "0 bytes".
#ifndef OSTREL_USB_TOOL_COUNTED_H
#define OSTREL_USB_TOOL_COUNTED_H

#include <cstdint>
#include <string>

namespace ostrel::tool {

inline std::string counted(std::uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace ostrel::tool

#endif
