/*
 * Registers for the termination of devices matching a vendor and product, and passes each one to a
 * callback from the run loop. Construction stops at the first step that fails, leaving the
 * iterator at 0, and the destructor releases whatever was obtained by then.
 */
#include "DepartureWatch.h"

#include <utility>

namespace ostrel::tool {
namespace {

// The caller owns the returned dictionary. It retains the keys and numbers put into it, so the
// local references are released in each round.
CFMutableDictionaryRef devicesOf(std::uint16_t vendor, std::uint16_t product) {
  CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
  if (matching == nullptr) return nullptr;
  const SInt32 numbers[2] = {vendor, product};
  const char *keys[2] = {kUSBVendorID, kUSBProductID};
  for (int i = 0; i < 2; ++i) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &numbers[i]);
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, keys[i], kCFStringEncodingUTF8);
    if (number != nullptr && key != nullptr) CFDictionarySetValue(matching, key, number);
    if (key != nullptr) CFRelease(key);
    if (number != nullptr) CFRelease(number);
  }
  return matching;
}

}  // namespace

DepartureWatch::DepartureWatch(std::uint16_t vendor, std::uint16_t product,
                               std::function<void(io_service_t)> onDeparture)
    : onDeparture_(std::move(onDeparture)) {
  port_ = IONotificationPortCreate(kIOMasterPortDefault);
  if (port_ == nullptr) return;
  if (CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port_))
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFMutableDictionaryRef matching = devicesOf(vendor, product);
  if (matching == nullptr) return;
  io_iterator_t iterator = 0;
  // This call consumes the reference to matching, so it is not released here. The system keeps
  // this as a plain pointer, so the object must stay at its address while registered.
  if (IOServiceAddMatchingNotification(port_, kIOTerminatedNotification, matching, &DepartureWatch::departed, this,
                                       &iterator) != kIOReturnSuccess) {
    return;
  }
  iterator_ = iterator;
  // Nothing has left yet; stepping to the end arms the notification.
  handOut();
}

DepartureWatch::~DepartureWatch() {
  if (iterator_ != 0) IOObjectRelease(iterator_);
  if (port_ != nullptr) IONotificationPortDestroy(port_);
}

void DepartureWatch::departed(void *refCon, io_iterator_t) { static_cast<DepartureWatch *>(refCon)->handOut(); }

void DepartureWatch::handOut() {
  // The notification fires again only after the iterator has been emptied. The service is released
  // after the callback, which must retain it to keep it longer.
  while (io_service_t service = IOIteratorNext(iterator_)) {
    onDeparture_(service);
    IOObjectRelease(service);
  }
}

}  // namespace ostrel::tool
