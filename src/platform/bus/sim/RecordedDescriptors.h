// What the descriptors of a device recorded from a real one say, read from their bytes: identity
// from the device descriptor, and the interfaces of every alternate setting with their endpoints
// from the configuration descriptor. The JSON loader takes the registry's view of such a device
// from here, so that it always agrees with what the device answers over its default pipe.
#ifndef OSTREL_PLATFORM_BUS_SIM_RECORDEDDESCRIPTORS_H
#define OSTREL_PLATFORM_BUS_SIM_RECORDEDDESCRIPTORS_H

#include <optional>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::sim::detail {

// The identity fields of a device descriptor (18 bytes, type 1), in the order of the descriptor:
// the JSON keys they stand for and their values.
struct DescriptorField {
  const char *key;
  unsigned value;
  unsigned bits;
};
std::vector<DescriptorField> deviceDescriptorFields(const Packet &descriptor);
// Sets the identity fields of the device from them.
void takeIdentity(const Packet &descriptor, Device &device);

// The interface descriptors of the configuration, each with the endpoint descriptors that follow
// it, in order; descriptors of other types are passed over. Nothing, with the reason in
// *problem, when the bytes are no configuration descriptor, a descriptor's length would run past
// the end or is below 2, an interface or endpoint descriptor is too short, an endpoint comes
// before any interface, or an endpoint is one no description may hold (its address, or a bulk
// or interrupt endpoint of packet size 0).
std::optional<std::vector<Interface>> interfacesOfConfiguration(const Packet &configuration, std::string *problem);

// Where two lists of interfaces first differ, in words; empty when they are the same.
std::string firstDifference(const std::vector<Interface> &given, const std::vector<Interface> &listed);

}  // namespace ostrel::sim::detail

#endif
