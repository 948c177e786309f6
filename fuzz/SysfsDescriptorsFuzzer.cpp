// The libusb bus reading a device as Linux describes it in sysfs, where the descriptors and the
// serial number are whatever the device sent: the device's "descriptors" and "serial" attributes
// are the input, in a umockdev testbed made in this process, and libusb and the bus run their
// real code on them. Every program using the bus meets such a device while it lists devices, so
// the listing must survive any bytes, and what it reports must be what the bytes say.
//
// Input: one byte n, n bytes of the serial attribute, then the descriptors attribute. Descriptors
// on which libusb itself never returns are passed over (see stopsLibusbForEver).
//
// umockdev's preload has to be in the process from its start; a run without it starts the
// program again with it (after the sanitizer runtime, when that is a library of its own).
#include <dlfcn.h>
#include <link.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

using ostrel::fuzz::require;

constexpr const char *kPreload = "libumockdev-preload.so.0";
// Port 2 of bus 1's root hub.
constexpr UInt32 kLocation = 0x01200000;

UMockdevTestbed *testbed = nullptr;
std::string devicePath;

bool preloaded() {
  void *preload = dlopen(kPreload, RTLD_NOW | RTLD_NOLOAD);
  if (preload == nullptr) return false;
  dlclose(preload);
  return true;
}

// The path of a shared sanitizer runtime loaded in this process, or "" (clang links its own in).
std::string sharedAddressSanitizer() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info *info, std::size_t, void *result) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libasan.so") != nullptr) {
          *static_cast<std::string *>(result) = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

[[noreturn]] void restartWithPreload(char **argv) {
  std::string preload = sharedAddressSanitizer();
  preload += (preload.empty() ? "" : ":") + std::string(kPreload);
  if (const char *before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0') {
    preload += std::string(":") + before;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("cannot start again under umockdev's preload");
  std::exit(1);
}

void addDevice() {
  GError *error = nullptr;
  const char *record =
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/002\n"
      "E: BUSNUM=001\nE: DEVNUM=002\nE: PRODUCT=3a5c/101/100\n"
      "A: busnum=1\nA: devnum=2\nA: speed=480\nA: bConfigurationValue=1\n"
      "A: serial=OST0001\\n\n"
      "H: descriptors=12010002000000405C3A010100010102030109021900010100C0010904000001070102000705810240000000\n";
  if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
    std::fprintf(stderr, "umockdev cannot add the device: %s\n", error != nullptr ? error->message : "?");
    std::exit(1);
  }
  devicePath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
}

std::string stdString(CFStringRef text) {
  std::vector<char> buffer(static_cast<std::size_t>(CFStringGetLength(text)) * 4 + 1);
  if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) return {};
  return buffer.data();
}

CFTypeRef property(io_service_t service, const char *name) {
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  CFTypeRef value = IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0);
  CFRelease(key);
  return value;
}

SInt32 numberProperty(io_service_t service, const char *name) {
  SInt32 number = -1;
  if (CFTypeRef value = property(service, name)) {
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
    CFRelease(value);
  }
  return number;
}

std::vector<io_service_t> services(const char *className) {
  std::vector<io_service_t> found;
  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator) != kIOReturnSuccess) {
    return found;
  }
  while (io_service_t service = IOIteratorNext(iterator)) found.push_back(service);
  IOObjectRelease(iterator);
  return found;
}

// Whether libusb 1.0.26 would never finish reading these descriptors. In a device of several
// configurations it finds where each configuration ends by stepping from 9 bytes past its start,
// one descriptor length at a time, to the next configuration descriptor; a length of 0 on the way
// keeps it stepping on the spot for ever, inside libusb_init, before the bus can look at anything.
// (The kernel ends a configuration in sysfs at its first descriptor shorter than 2 bytes, but a
// configuration descriptor longer than 9 bytes can still hold a 0 there.) The steps follow
// libusb's own, and its checks that end the reading with an error end this walk too.
bool stopsLibusbForEver(const std::vector<std::uint8_t> &descriptors) {
  if (descriptors.size() < kUSBDeviceDescLength) return false;
  const unsigned configurations = descriptors[17];
  std::size_t start = kUSBDeviceDescLength;
  for (unsigned index = 0; index + 1 < configurations; ++index) {
    const std::size_t remaining = descriptors.size() - start;
    if (remaining < kUSBConfDescLength || descriptors[start + 1] != kUSBConfDesc ||
        descriptors[start] < kUSBConfDescLength ||
        (descriptors[start + 2] | descriptors[start + 3] << 8) < kUSBConfDescLength) {
      return false;
    }
    std::size_t at = start + kUSBConfDescLength;
    for (;;) {
      const std::size_t left = descriptors.size() - at;
      if (left < 2) return false;
      if (descriptors[at + 1] == kUSBConfDesc) break;
      if (left < descriptors[at]) return false;
      if (descriptors[at] == 0) return true;
      at += descriptors[at];
    }
    start = at;
  }
  return false;
}

// The serial number as the bus reports it: the attribute's first line, as far as it is text.
std::string serialLine(const std::string &attribute) {
  return attribute.substr(0, std::min(attribute.find('\n'), attribute.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (!preloaded()) restartWithPreload(*argv);
  testbed = umockdev_testbed_new();
  require(umockdev_in_mock_environment(), "the testbed is in place");
  addDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::size_t serialLength = size > 0 ? std::min<std::size_t>(data[0], size - 1) : 0;
  std::vector<std::uint8_t> serialBytes(data + (size > 0 ? 1 : 0), data + (size > 0 ? 1 + serialLength : 0));
  std::vector<std::uint8_t> descriptors(data + (size > 0 ? 1 + serialLength : 0), data + size);
  if (stopsLibusbForEver(descriptors)) return -1;  // not kept in the corpus either
  const std::string serial(serialBytes.begin(), serialBytes.end());
  // umockdev's interface takes the bytes as writable, though it only copies them.
  umockdev_testbed_set_attribute_binary(testbed, devicePath.c_str(), "serial", serialBytes.data(), serialBytes.size());
  umockdev_testbed_set_attribute_binary(testbed, devicePath.c_str(), "descriptors", descriptors.data(),
                                        descriptors.size());

  // A new bus reads the device afresh: its libusb context enumerates it.
  ostrel::platform::useLibusbBus();
  for (io_service_t device : services(kIOUSBDeviceClassName)) {
    require(descriptors.size() >= kUSBDeviceDescLength, "a device is listed only with a whole device descriptor");
    require(numberProperty(device, kUSBVendorID) == (descriptors[8] | descriptors[9] << 8),
            "the vendor ID is the device descriptor's");
    require(numberProperty(device, kUSBProductID) == (descriptors[10] | descriptors[11] << 8),
            "the product ID is the device descriptor's");
    require(static_cast<UInt32>(numberProperty(device, "locationID")) == kLocation, "the location is the port's");
    if (CFTypeRef value = property(device, "USB Serial Number")) {
      require(descriptors[16] != 0, "only a device with a serial number string has one");
      require(stdString(static_cast<CFStringRef>(value)) == serialLine(serial), "the serial number is sysfs's");
      CFRelease(value);
    }
    IOObjectRelease(device);
  }
  for (io_service_t interface : services(kIOUSBInterfaceClassName)) {
    require(numberProperty(interface, "bInterfaceNumber") >= 0, "an interface has a number");
    numberProperty(interface, "bInterfaceClass");
    IOObjectRelease(interface);
  }
  // The buses share libusb's default context, which reads its devices once: only when the last
  // bus is gone does the next one start a context that reads them again.
  ostrel::sim::useSimulatedBus(nullptr);
  return 0;
}
