#include "Inventory.h"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

#include "CfObjects.h"
#include "DeviceAsking.h"
#include "ListedDevices.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

template <typename T>
std::optional<T> narrowed(std::optional<SInt32> number) {
  if (!number) return std::nullopt;
  return static_cast<T>(*number);
}

// The registry's device entries by identity and location, each in registry order, for the
// devices a device object cannot reach through an interface (those without interfaces).
class UnpairedDevices {
 public:
  UnpairedDevices() {
    for (IoOwned &service : deviceServices()) {
      const Key key{narrowed<std::uint16_t>(numberProperty(service.get(), kUSBVendorID)).value_or(0),
                    narrowed<std::uint16_t>(numberProperty(service.get(), kUSBProductID)).value_or(0),
                    locationOf(service.get()).value_or(0)};
      entries_[key].push_back(std::move(service));
    }
  }

  // The first entry of that identity and location not handed out yet, or none.
  IoOwned take(std::uint16_t vendor, std::uint16_t product, std::uint32_t location) {
    auto found = entries_.find({vendor, product, location});
    if (found == entries_.end() || found->second.empty()) return IoOwned();
    IoOwned service = std::move(found->second.front());
    found->second.pop_front();
    return service;
  }

  // The entry a device object reached through its interfaces is no other device's. (The
  // registry names a live entry by one handle, whoever asks.)
  void forget(std::uint16_t vendor, std::uint16_t product, std::uint32_t location, io_object_t service) {
    auto found = entries_.find({vendor, product, location});
    if (found == entries_.end()) return;
    std::erase_if(found->second, [service](const IoOwned &entry) { return entry.get() == service; });
  }

 private:
  using Key = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>;
  std::map<Key, std::deque<IoOwned>> entries_;
};

void readRegistryDetails(DeviceEntry &entry, io_registry_entry_t service) {
  entry.busNumber = narrowed<std::uint8_t>(numberProperty(service, kUSBDevicePropertyBusNumber));
  entry.deviceAddress = narrowed<std::uint8_t>(numberProperty(service, kUSBDevicePropertyAddress));
  entry.speed = narrowed<std::uint8_t>(numberProperty(service, kUSBDevicePropertySpeed));
  entry.usbVersion = narrowed<std::uint16_t>(numberProperty(service, kUSBDevicePropertyUSBVersion));
  entry.node = stringProperty(service, kUSBDevicePropertyNode);
  const Bytes configuration = dataProperty(service, kUSBDevicePropertyConfiguration);
  entry.configured = !configuration.empty();
  entry.alternates = alternatesIn(configuration);
  entry.interfaces = interfacesOf(service);
}

// The device's three strings as it answers them, until it lets a request time out.
void readStrings(UsbConfigurationHandle device, DeviceEntry &entry) {
  DeviceAsking asking;
  asking.ask("serialNumber", [&] {
    IOReturn status = kIOReturnSuccess;
    entry.serial = serialNumberOf(device, &status);
    return status;
  });
  asking.ask("product", [&] {
    const CfOwned<CFMutableStringRef> product = makeMutableString();
    UsbConfigurationGetProductString(device, product.get());
    entry.productName = utf8Of(product.get());
    return device->GetStatus();
  });
  asking.ask("manufacturer", [&] {
    // The manufacturer string has no C function; the class has it.
    const CfOwned<CFMutableStringRef> manufacturer = makeMutableString();
    device->GetDeviceManufacturerString(manufacturer.get());
    entry.manufacturer = utf8Of(manufacturer.get());
    return device->GetStatus();
  });
  entry.answering = asking.answering();
  entry.notAnswered = asking.notAnswered();
}

// The strings a silent device did not answer, as the system shows them without asking it.
void takeUnansweredStrings(DeviceEntry &entry, io_registry_entry_t service) {
  struct Shown {
    const char *part;
    const char *key;
    std::string DeviceEntry::*field;
  };
  static constexpr Shown kShown[] = {{"serialNumber", "USB Serial Number", &DeviceEntry::serial},
                                     {"product", "USB Product Name", &DeviceEntry::productName},
                                     {"manufacturer", "USB Vendor Name", &DeviceEntry::manufacturer}};
  for (const Shown &shown : kShown) {
    if (std::find(entry.notAnswered.begin(), entry.notAnswered.end(), shown.part) != entry.notAnswered.end())
      entry.*shown.field = stringProperty(service, shown.key);
  }
}

// One device, read through the device list's cursor.
DeviceEntry readDevice(UsbConfigurationHandle device, const InterfaceClasses &classes, UnpairedDevices &unpaired) {
  DeviceEntry entry;
  UsbConfigurationGetVendorId(device, &entry.vendor);
  UsbConfigurationGetProductId(device, &entry.product);
  UsbConfigurationGetDeviceClass(device, &entry.deviceClass);
  readStrings(device, entry);

  // The device's own location first: a device without interfaces has one too. It reads 0 when
  // the device does not tell it; the registry entry may then.
  UInt32 own = 0;
  UsbConfigurationGetLocationID(device, &own);
  IoOwned service = deviceServiceOf(*device, classes);
  entry.location = own != 0 ? own : service ? locationOf(service.get()).value_or(0) : 0;
  // A device without interfaces is reached by its identity and location instead: the registry
  // lists the devices in the order the device list does.
  if (service) {
    unpaired.forget(entry.vendor, entry.product, entry.location, service.get());
  } else {
    service = unpaired.take(entry.vendor, entry.product, entry.location);
  }
  if (service) {
    readRegistryDetails(entry, service.get());
    takeUnansweredStrings(entry, service.get());
    entry.service = std::make_shared<const IoOwned>(std::move(service));
  }
  return entry;
}

// The device as the filter sees it: what the device list and the registry told of it.
DeviceFacts factsOf(const DeviceEntry &device) {
  DeviceFacts facts{device.vendor,
                    device.product,
                    device.location,
                    device.busNumber,
                    device.deviceAddress,
                    {device.deviceClass},
                    [&device] { return std::optional<std::string>(device.serial); }};
  for (const InterfaceEntry &interface : device.interfaces) facts.classes.push_back(interface.interfaceClass);
  return facts;
}

}  // namespace

std::vector<DeviceEntry> takeInventory(const Selection &filter) {
  const std::uint16_t vendor = filter.vendor.value_or(0);
  const std::uint16_t product = filter.vendor ? filter.product.value_or(0) : 0;
  const ListedDevices listed(vendor, product);
  TOOL_TRACE("the device list for vendor 0x%04x product 0x%04x holds %u devices", vendor, product, listed.count());
  const InterfaceClasses classes;
  UnpairedDevices unpaired;
  std::vector<DeviceEntry> devices;
  listed.visit([&](UsbConfigurationHandle device) {
    devices.push_back(readDevice(device, classes, unpaired));
    return true;
  });
  std::erase_if(devices, [&filter](const DeviceEntry &device) { return !selects(filter, factsOf(device)); });
  return devices;
}

}  // namespace ostrel::tool
