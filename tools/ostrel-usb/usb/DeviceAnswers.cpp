#include "DeviceAnswers.h"

#include <algorithm>
#include <memory>

#include "CfObjects.h"
#include "ConfigurationDescriptor.h"
#include "DeviceAsking.h"
#include "OstrelUsbXface/platform/UsbDescriptors.h"
#include "PrinterDeviceId.h"
#include "RegistryEntries.h"

namespace ostrel::tool {
namespace {

constexpr UInt16 kLongestStringDescriptor = 255;
// The most bytes one control transfer carries (wLength is 16 bits).
constexpr std::size_t kMostControlBytes = 0xFFFF;

// One GET_DESCRIPTOR through the device object; the bytes received, or none with the status.
IOReturn readDescriptor(OstrelUsbConfiguration &device, UInt8 type, UInt8 index, UInt16 language, UInt16 length,
                        Bytes &bytes) {
  bytes.assign(length, 0);
  const UInt32 received = device.GetDescriptor(type, index, language, bytes.data(), length);
  const IOReturn status = device.GetStatus();
  bytes.resize(status == kIOReturnSuccess ? std::min<UInt32>(received, length) : 0);
  return status;
}

constexpr const char *kPrinterInterfaces = "printerInterfaces";

void readPrinterAnswers(OstrelUsbInterface &interface, InterfaceAnswers &details, PortStatus portStatus,
                        DeviceAsking &asking) {
  // The object's own user client: the library has no getter for the alternate it is in.
  if (IOUSBInterfaceInterface190 **client = interface.GetDeviceInterface()) {
    UInt8 alternate = 0;
    if ((*client)->GetAlternateSetting(client, &alternate) == kIOReturnSuccess) details.alternateSetting = alternate;
  }
  UsbPrinterDeviceIdHandle raw = nullptr;
  details.deviceIdStatus = asking.ask(kPrinterInterfaces, [&] { return UsbPrinterGetDeviceId(&interface, &raw); });
  if (raw != nullptr) {
    const OwnedDeviceId deviceId(raw);
    details.deviceIdAnswer = answerOf(deviceId.get());
  }
  if (portStatus == PortStatus::leftUnasked) return;
  details.portStatusAsked = true;
  UsbPrinterPortStatus status{};
  details.portStatusStatus =
      asking.ask(kPrinterInterfaces, [&] { return UsbPrinterGetPortStatus(&interface, &status); });
  if (details.portStatusStatus == kIOReturnSuccess) details.portStatus = status.raw;
}

// The device's interfaces, each through an interface object standing at that child entry.
std::vector<InterfaceAnswers> readInterfaces(io_service_t device, PortStatus portStatus, DeviceAsking &asking) {
  std::vector<InterfaceAnswers> interfaces;
  for (const InterfaceEntry &entry : interfacesOf(device)) {
    InterfaceAnswers details;
    details.number = entry.number;
    details.interfaceClass = entry.interfaceClass;
    details.kernelDriver = entry.kernelDriver;
    interfaces.push_back(details);
  }
  io_iterator_t children = 0;
  if (IORegistryEntryGetChildIterator(device, kIOServicePlane, &children) != kIOReturnSuccess) return interfaces;
  // The object owns the iterator and steps over the children in the same order.
  OstrelUsbInterface walker(0, 0, 0);
  IOUSBInterfaceInterface190 **current = walker.Initialize(children);
  for (InterfaceAnswers &details : interfaces) {
    if (current == nullptr) break;
    if (details.interfaceClass == kUSBPrintingInterfaceClass) readPrinterAnswers(walker, details, portStatus, asking);
    current = walker.GetNextInterface();
  }
  return interfaces;
}

// The bytes a descriptor cut off at the end of an answer needs, or none when every descriptor of
// the answer is whole (or one could never end).
std::optional<std::size_t> lengthToEndTheLastDescriptor(const Bytes &answer) {
  usb::DescriptorWalk walk(answer.data(), answer.size());
  for (usb::Descriptor descriptor; walk.next(descriptor);) {}
  if (walk.end() != usb::WalkEnd::pastTheEnd) return std::nullopt;
  return walk.offset() + answer[walk.offset()];
}

// A wTotalLength shorter than the descriptors it heads cuts the last of them short: asked again
// for as many bytes as that one needs, the device sends the rest of it, as far as it has it. A
// device that refuses, or has no more, keeps its first answer.
void readUncutConfiguration(OstrelUsbConfiguration &device, DeviceAnswers &details, DeviceAsking &asking) {
  for (std::optional<std::size_t> needed = lengthToEndTheLastDescriptor(details.configuration);
       needed && *needed <= kMostControlBytes; needed = lengthToEndTheLastDescriptor(details.configuration)) {
    Bytes longer;
    const IOReturn status = asking.ask("configuration", [&] {
      return readDescriptor(device, kUSBConfDesc, 0, 0, static_cast<UInt16>(*needed), longer);
    });
    if (status != kIOReturnSuccess || longer.size() <= details.configuration.size()) return;
    details.configuration = std::move(longer);
  }
}

// The configuration the bus keeps in place of the device's answer, when the answer is only the
// beginning of it.
void takeWholeConfiguration(io_service_t service, DeviceAnswers &details) {
  if (details.configurationStatus != kIOReturnSuccess) return;
  Bytes held = dataProperty(service, kUSBDevicePropertyConfiguration);
  if (held.size() > details.configuration.size() &&
      std::equal(details.configuration.begin(), details.configuration.end(), held.begin()))
    details.configuration = std::move(held);
}

// The device descriptor and the whole first configuration.
void readDescriptors(OstrelUsbConfiguration &device, io_service_t service, DeviceAnswers &details,
                     DeviceAsking &asking) {
  details.deviceDescriptorStatus = asking.ask("deviceDescriptor", [&] {
    return readDescriptor(device, kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength, details.deviceDescriptor);
  });
  // The configuration's header says how long the whole is.
  Bytes header;
  details.configurationStatus = asking.ask(
      "configuration", [&] { return readDescriptor(device, kUSBConfDesc, 0, 0, kUSBConfDescLength, header); });
  if (details.configurationStatus == kIOReturnSuccess && header.size() >= 4) {
    const auto total = static_cast<UInt16>(header[2] | (header[3] << 8));
    details.configurationStatus = asking.ask("configuration", [&] {
      return readDescriptor(device, kUSBConfDesc, 0, 0, std::max<UInt16>(total, kUSBConfDescLength),
                            details.configuration);
    });
  }
  if (details.configurationStatus == kIOReturnSuccess) readUncutConfiguration(device, details, asking);
  takeWholeConfiguration(service, details);
}

// The languages the device lists, then each string its descriptors name in each of them.
void readStrings(OstrelUsbConfiguration &device, DeviceAnswers &details, DeviceAsking &asking) {
  Bytes languages;
  details.languagesStatus = asking.ask(
      "languages", [&] { return readDescriptor(device, kUSBStringDesc, 0, 0, kLongestStringDescriptor, languages); });
  // Which strings there are, and in which languages, is known only from what it answered.
  asking.notAnsweredIfSilent("strings");
  const std::size_t listed = std::min<std::size_t>(languages.size(), languages.empty() ? 0 : languages[0]);
  for (std::size_t at = 2; at + 1 < listed; at += 2)
    details.languages.push_back(static_cast<std::uint16_t>(languages[at] | (languages[at + 1] << 8)));
  for (std::uint8_t index : stringIndicesOf(details.deviceDescriptor, details.configuration)) {
    for (std::uint16_t language : details.languages) {
      Bytes descriptor;
      const IOReturn status = asking.ask("strings", [&] {
        return readDescriptor(device, kUSBStringDesc, index, language, kLongestStringDescriptor, descriptor);
      });
      if (status == kIOReturnSuccess && !descriptor.empty())
        details.strings.push_back({index, language, std::move(descriptor)});
    }
  }
}

}  // namespace

std::vector<std::uint8_t> stringIndicesOf(const Bytes &deviceDescriptor, const Bytes &configuration) {
  std::vector<std::uint8_t> indices;
  auto add = [&indices](std::uint8_t index) {
    if (index != 0 && std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  };
  // iManufacturer, iProduct and iSerialNumber, the last three bytes of the device descriptor.
  if (deviceDescriptor.size() >= kUSBDeviceDescLength) {
    add(deviceDescriptor[14]);
    add(deviceDescriptor[15]);
    add(deviceDescriptor[16]);
  }
  for (std::uint8_t index : stringIndicesIn(configuration)) add(index);
  return indices;
}

DeviceAnswers readDeviceAnswers(io_service_t service, PortStatus portStatus, bool answering) {
  DeviceAnswers details;
  details.location = locationOf(service).value_or(0);
  details.manufacturer = stringProperty(service, "USB Vendor Name");
  details.product = stringProperty(service, "USB Product Name");
  details.serialNumber = stringProperty(service, "USB Serial Number");
  if (const auto speed = numberProperty(service, kUSBDevicePropertySpeed))
    details.speed = static_cast<std::uint8_t>(*speed);
  if (const auto address = numberProperty(service, kUSBDevicePropertyAddress))
    details.deviceAddress = static_cast<std::uint8_t>(*address);

  std::unique_ptr<OstrelUsbConfiguration> device = deviceObjectAt(service);
  if (device == nullptr) {
    details.deviceDescriptorStatus = details.configurationStatus = details.languagesStatus = kIOReturnNoDevice;
    return details;
  }
  DeviceAsking asking(answering);
  readDescriptors(*device, service, details, asking);
  readStrings(*device, details, asking);
  device.reset();  // lets the device go before its interfaces are opened
  details.interfaces = readInterfaces(service, portStatus, asking);
  details.notAnswered = asking.notAnswered();
  details.left = asking.left();
  return details;
}

std::string stringText(const Bytes &descriptor) {
  const std::size_t end = descriptor.empty() ? 0 : std::min<std::size_t>(descriptor[0], descriptor.size());
  const CfOwned<CFMutableStringRef> text = makeMutableString();
  for (std::size_t at = 2; at + 1 < end; at += 2) {
    const UniChar unit = static_cast<UniChar>(descriptor[at] | (descriptor[at + 1] << 8));
    CFStringAppendCharacters(text.get(), &unit, 1);
  }
  return utf8Of(text.get());
}

}  // namespace ostrel::tool
