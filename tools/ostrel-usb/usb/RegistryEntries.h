// A device's own registry entry and what it tells: its location and its interfaces, which are
// the entry's children in the service plane. Interfaces are paired with their device through
// that relation only: devices may share a location, and twins share their identity too.
#ifndef OSTREL_USB_TOOL_REGISTRYENTRIES_H
#define OSTREL_USB_TOOL_REGISTRYENTRIES_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// One io object (a service or an iterator) that the tool holds, released when it goes.
class IoOwned {
 public:
  explicit IoOwned(io_object_t object = 0) : object_(object) {}
  ~IoOwned() {
    if (object_ != 0) IOObjectRelease(object_);
  }
  IoOwned(IoOwned &&other) noexcept : object_(std::exchange(other.object_, 0)) {}
  IoOwned &operator=(IoOwned &&other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  IoOwned(const IoOwned &) = delete;
  IoOwned &operator=(const IoOwned &) = delete;

  io_object_t get() const { return object_; }
  explicit operator bool() const { return object_ != 0; }

 private:
  io_object_t object_;
};

// A number, string or data property of a registry entry; none (or empty) when the entry lacks it.
std::optional<SInt32> numberProperty(io_registry_entry_t entry, const char *key);
std::string stringProperty(io_registry_entry_t entry, const char *key);
std::vector<std::uint8_t> dataProperty(io_registry_entry_t entry, const char *key);

// An interface as the registry presents it: in the alternate setting opening it selects.
struct InterfaceEntry {
  std::uint8_t number = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::uint8_t alternateSetting = 0;
  std::string kernelDriver;  // empty: none bound
};

// The interface classes that the devices of each identity have, read once from the registry's
// interface entries. A device object can only reach its entry through one of its interfaces of a
// given class, so these are the classes to try.
class InterfaceClasses {
 public:
  InterfaceClasses();
  const std::set<std::uint8_t> &of(std::uint16_t vendor, std::uint16_t product) const;

 private:
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::set<std::uint8_t>> classes_;
};

// The registry entry of the device that a device object stands at: the parent of the first of
// its interfaces that the object finds. None for a device without interfaces (the class offers
// no getter for its own entry). Moves the object's embedded interface.
IoOwned deviceServiceOf(OstrelUsbConfiguration &device, const InterfaceClasses &classes);

// A device object standing at this very device entry (never one found by identity or location,
// which another device may share); none when the device cannot be reached. The object owns the
// user client.
std::unique_ptr<OstrelUsbConfiguration> deviceObjectAt(io_service_t service);

// Every device entry of the registry, in registry order.
std::vector<IoOwned> deviceServices();

// What a device's entry tells.
std::optional<std::uint32_t> locationOf(io_registry_entry_t device);
// Its interfaces, in interface-number order.
std::vector<InterfaceEntry> interfacesOf(io_registry_entry_t device);

}  // namespace ostrel::tool

#endif
