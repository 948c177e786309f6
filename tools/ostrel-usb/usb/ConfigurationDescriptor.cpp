/*
 * Reads a raw configuration descriptor in one walk and groups its endpoints under the alternate
 * settings they follow. The string indices come from the same bytes, using that walk for the
 * interfaces' share.
 */
#include "ConfigurationDescriptor.h"

#include "OstrelUsbXface/platform/UsbDescriptors.h"

namespace ostrel::tool {

std::vector<AlternateDescription> alternatesIn(const Bytes &configuration) {
  std::vector<AlternateDescription> alternates;
  usb::DescriptorWalk walk(configuration.data(), configuration.size());
  for (usb::Descriptor descriptor; walk.next(descriptor);) {
    if (const auto interface = usb::interfaceDescriptor(descriptor)) {
      alternates.push_back({interface->number,
                            interface->alternateSetting,
                            interface->interfaceClass,
                            interface->interfaceSubClass,
                            interface->interfaceProtocol,
                            interface->stringIndex,
                            {}});
    } else if (const auto endpoint = usb::endpointDescriptor(descriptor); endpoint && !alternates.empty()) {
      // An endpoint belongs to the interface descriptor last seen; one that comes before any
      // interface has no owner and is dropped.
      alternates.back().endpoints.push_back(
          {endpoint->address, endpoint->transferType, endpoint->maxPacketSize, endpoint->interval});
    }
  }
  return alternates;
}

std::vector<std::uint8_t> stringIndicesIn(const Bytes &configuration) {
  std::vector<std::uint8_t> indices;
  // iConfiguration is byte 6, so a shorter answer does not hold it. Zeros and duplicates stay in
  // the list; stringIndicesOf filters them out.
  if (configuration.size() >= 7) indices.push_back(configuration[6]);
  for (const AlternateDescription &alternate : alternatesIn(configuration)) indices.push_back(alternate.stringIndex);
  return indices;
}

}  // namespace ostrel::tool
