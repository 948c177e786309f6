// Everything `record` writes and `list -v` shows of one device, read from the device itself:
// its device and configuration descriptors, its strings in every language it lists, and for each
// printer interface its device ID and port status. Read through the library (a device object
// placed at the device's registry entry, interface objects at its children), so that a simulated
// printer recorded from a real one shows exactly the same.
#ifndef OSTREL_USB_TOOL_DEVICEANSWERS_H
#define OSTREL_USB_TOOL_DEVICEANSWERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Hex.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct StringAnswer {
  std::uint8_t index = 0;
  std::uint16_t language = 0;
  Bytes descriptor;  // as the device answered it
};

struct InterfaceAnswers {
  std::uint8_t number = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t alternateSetting = 0;  // the one the system presents, which the answers are of
  std::string kernelDriver;           // the one the system says is bound; empty: none
  // The printer class's answers, for interfaces of class 7: the whole answer to GET_DEVICE_ID,
  // and the port status byte; the status says why one is missing.
  std::optional<Bytes> deviceIdAnswer;
  IOReturn deviceIdStatus = kIOReturnSuccess;
  bool portStatusAsked = false;
  std::optional<std::uint8_t> portStatus;
  IOReturn portStatusStatus = kIOReturnSuccess;
};

struct DeviceAnswers {
  // What the registry tells without asking the device.
  std::uint32_t location = 0;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::optional<std::uint8_t> speed;          // kUSBDeviceSpeedLow...
  std::optional<std::uint8_t> deviceAddress;  // on its bus
  // What the device answered.
  Bytes deviceDescriptor;
  IOReturn deviceDescriptorStatus = kIOReturnSuccess;
  // The first configuration, whole: as the device answers it, or as the bus read it when the
  // device came where the answer is the beginning of that (a wTotalLength shorter than the
  // descriptors it heads, or more than one request carries).
  Bytes configuration;
  IOReturn configurationStatus = kIOReturnSuccess;
  std::vector<std::uint16_t> languages;
  IOReturn languagesStatus = kIOReturnSuccess;
  std::vector<StringAnswer> strings;  // by index, then by language
  std::vector<InterfaceAnswers> interfaces;
  // The parts the device did not answer because it let a request time out or left (and was asked
  // nothing more), in order: "deviceDescriptor", "configuration", "languages", "strings",
  // "printerInterfaces". Empty for a device that answered, or refused, every request.
  std::vector<std::string> notAnswered;
  bool left = false;  // a request found the device gone
};

// The string indices the device's descriptors name, each once, in order.
std::vector<std::uint8_t> stringIndicesOf(const Bytes &deviceDescriptor, const Bytes &configuration);

// Asking a printer its port status opens the interface, which on Linux detaches the kernel's
// printer driver for that while; the device ID is asked without opening it.
enum class PortStatus { asked, leftUnasked };

// Reads the device behind the registry entry; whatever it refuses is left out, with the status.
// After its first timeout the device is asked nothing more (DeviceAsking.h); one found silent
// already (`answering` false) is asked nothing at all.
DeviceAnswers readDeviceAnswers(io_service_t device, PortStatus portStatus, bool answering = true);

// The text of a string descriptor (UTF-16LE after its two header bytes, up to bLength), as UTF-8.
std::string stringText(const Bytes &descriptor);

}  // namespace ostrel::tool

#endif
