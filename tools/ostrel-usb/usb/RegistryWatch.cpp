/*
 * Registers for IOKit matching notifications and passes each matched device to a callback. The
 * constructor builds the matching dictionary, registers, then drains the iterator once; later
 * notifications reach changed, which drains the same iterator through handOut. The iterator
 * doubles as the sign of success: it stays 0 when setup stops early.
 */
#include "RegistryWatch.h"

#include <utility>

namespace ostrel::tool {
namespace {

void setNumber(CFMutableDictionaryRef matching, const char *key, std::uint16_t value) {
  const SInt32 number = value;
  CFNumberRef object = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  // The dictionary retains what it stores, so both local references are released below whether or
  // not the pair was set.
  if (object != nullptr && name != nullptr) CFDictionarySetValue(matching, name, object);
  if (name != nullptr) CFRelease(name);
  if (object != nullptr) CFRelease(object);
}

CFMutableDictionaryRef devicesOf(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product) {
  CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
  if (matching == nullptr) return nullptr;
  if (vendor) setNumber(matching, kUSBVendorID, *vendor);
  if (product) setNumber(matching, kUSBProductID, *product);
  return matching;
}

}  // namespace

RegistryWatch::RegistryWatch(Event event, std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product,
                             std::function<void(io_service_t)> onDevice)
    : onDevice_(std::move(onDevice)) {
  port_ = IONotificationPortCreate(kIOMasterPortDefault);
  if (port_ == nullptr) return;
  if (CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port_))
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFMutableDictionaryRef matching = devicesOf(vendor, product);
  // From here the registration call consumes the dictionary, so no path releases it.
  if (matching == nullptr) return;
  const char *type = event == Event::arrival ? kIOFirstMatchNotification : kIOTerminatedNotification;
  io_iterator_t iterator = 0;
  // The raw this pointer is kept as the callback's context, so the object must stay at one address
  // while registered; copying is deleted.
  if (IOServiceAddMatchingNotification(port_, type, matching, &RegistryWatch::changed, this, &iterator) !=
      kIOReturnSuccess) {
    return;
  }
  iterator_ = iterator;
  // Stepping to the end arms the notification: the devices there already (none has left yet).
  handOut();
}

RegistryWatch::~RegistryWatch() {
  if (iterator_ != 0) IOObjectRelease(iterator_);
  if (port_ != nullptr) IONotificationPortDestroy(port_);
}

void RegistryWatch::changed(void *refCon, io_iterator_t) { static_cast<RegistryWatch *>(refCon)->handOut(); }

void RegistryWatch::handOut() {
  // Draining until 0 also re-arms the notification; stopping early would silence later events. The
  // service is released after the callback, so a callback that keeps it must retain it.
  while (io_service_t service = IOIteratorNext(iterator_)) {
    onDevice_(service);
    IOObjectRelease(service);
  }
}

}  // namespace ostrel::tool
