// The library's three string getters (manufacturer, product, serial number) on a device whose
// string descriptors are arbitrary bytes and whose control transfers may end after any count.
// The text must be exactly what the bytes the device sent spell, two bytes a code unit after the
// header, nothing read beyond what arrived.
//
// Input: one byte, the transfer limit (0: none), then three strings, each a length byte and that
// many bytes of descriptor (cut short where the input ends): manufacturer, product, serial number.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

using ostrel::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
// The index the simulator gives each string.
constexpr std::uint8_t kIndices[] = {1, 2, 3};

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes bytes(std::size_t count) {
    count = std::min(count, size_ - at_);
    Bytes taken(data_ + at_, data_ + at_ + count);
    at_ += count;
    return taken;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A transfer of `asked` bytes from an answer of these bytes, under the limit (0: none).
std::size_t transferred(std::size_t asked, const Bytes &answer, std::uint32_t limit) {
  std::size_t count = std::min(asked, answer.size());
  return limit == 0 ? count : std::min<std::size_t>(count, limit);
}

// The text the getter builds: the header's bLength bounds the second request, and the code units
// are those of the bytes that second request moved; a last odd byte has a high byte of 0.
std::u16string expectedText(const Bytes &descriptor, std::uint32_t limit) {
  // A device descriptor that arrives short gives no index to ask for: no string at all.
  if (limit != 0 && limit < kUSBDeviceDescLength) return {};
  if (transferred(2, descriptor, limit) == 0 || descriptor[0] == 0) return {};
  const std::size_t count = transferred(descriptor[0], descriptor, limit);
  std::u16string text;
  for (std::size_t offset = 2; offset < count; offset += 2) {
    const std::uint8_t high = offset + 1 < count ? descriptor[offset + 1] : 0;
    text.push_back(static_cast<char16_t>(descriptor[offset] | (high << 8)));
  }
  return text;
}

std::u16string unitsOf(CFStringRef string) {
  std::u16string text(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
  if (!text.empty()) {
    CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), reinterpret_cast<UniChar *>(text.data()));
  }
  return text;
}

ostrel::sim::Device printer() {
  ostrel::sim::Device device;
  device.vendorId = kVendor;
  device.productId = kProduct;
  device.manufacturer = "M";
  device.product = "P";
  device.serialNumber = "S";
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input input(data, size);
  const std::uint32_t limit = input.byte();
  Bytes descriptors[3];
  for (Bytes &descriptor : descriptors) descriptor = input.bytes(input.byte());

  // A bus of its own for each input: a departed device's records stay as long as its bus.
  auto bus = std::make_shared<ostrel::sim::SimulatedBus>();
  ostrel::sim::useSimulatedBus(bus);
  const ostrel::sim::DeviceId id = bus->attach(printer());
  for (std::size_t i = 0; i < 3; ++i) bus->setStringDescriptor(id, kIndices[i], descriptors[i]);
  if (limit != 0) bus->limitControlTransfers(id, limit);

  {
    OstrelUsbConfiguration device(kVendor, kProduct);
    using Getter = void (OstrelUsbConfiguration::*)(CFMutableStringRef);
    const Getter getters[] = {&OstrelUsbConfiguration::GetDeviceManufacturerString,
                              &OstrelUsbConfiguration::GetDeviceProductString,
                              &OstrelUsbConfiguration::GetDeviceSerialNumberString};
    for (std::size_t i = 0; i < 3; ++i) {
      CFMutableStringRef text = CFStringCreateMutable(kCFAllocatorDefault, 0);
      require(text != nullptr, "a mutable string can be made");
      (device.*getters[i])(text);
      const std::u16string units = unitsOf(text);
      require(units.size() <= 127, "a string descriptor holds at most 127 code units");
      require(units == expectedText(descriptors[i], limit), "the text is the code units the device sent");
      CFRelease(text);
    }
  }
  ostrel::sim::useSimulatedBus(nullptr);
  return 0;
}
