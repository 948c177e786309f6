/**
 * @file UsbDescriptors.h
 * @brief Walking the bytes of a configuration descriptor, as a device sends it (and as the
 * registry's "Configuration Descriptor" of a device holds it): the descriptors one after the
 * other, and the fields of its interface and endpoint descriptors.
 *
 * The bytes come from a device and are never trusted: the walk checks every descriptor's
 * bLength against the bytes that are left and stops at one that would run past them or could
 * never end (bLength below 2), saying which; nothing past that point is read. A descriptor's
 * fields are read only when it is long enough to hold them.
 *
 * Header-only and C++17; nothing here needs a library to link.
 *
 * @code
 * ostrel::usb::DescriptorWalk walk(bytes.data(), bytes.size());
 * for (ostrel::usb::Descriptor descriptor; walk.next(descriptor);) {
 *   if (auto interface = ostrel::usb::interfaceDescriptor(descriptor)) { ... }
 *   else if (auto endpoint = ostrel::usb::endpointDescriptor(descriptor)) { ... }
 * }
 * if (walk.end() != ostrel::usb::WalkEnd::complete) { ... the bytes at walk.offset() are bad ... }
 * @endcode
 */
#ifndef OSTREL_PLATFORM_USBDESCRIPTORS_H
#define OSTREL_PLATFORM_USBDESCRIPTORS_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "OstrelUsbXface/platform/IOKitUSB.h"

/** @brief The USB descriptors as bytes: reading them without trusting them. */
namespace ostrel::usb {

/** @brief One descriptor among the bytes walked. */
struct Descriptor {
  std::size_t offset = 0;               ///< where it starts, in bytes from the first byte walked
  std::uint8_t length = 0;              ///< its bLength, 2 or more; every byte of it is there
  std::uint8_t type = 0;                ///< its bDescriptorType (kUSBInterfaceDesc, kUSBEndpointDesc, ...)
  const std::uint8_t *bytes = nullptr;  ///< its first byte (bLength); `length` bytes are readable
};

/** @brief Why a walk stopped. */
enum class WalkEnd : std::uint8_t {
  walking,     ///< it has not stopped yet
  complete,    ///< every byte belonged to a whole descriptor
  tooShort,    ///< the descriptor at offset() has a bLength below 2, so it could never end
  pastTheEnd,  ///< the descriptor at offset() runs past the bytes given (bLength more than are left)
};

/**
 * @brief Walks the descriptors of a block of bytes, the first at its start (for a configuration
 * descriptor, the configuration descriptor itself).
 *
 * The walker reads the bytes it was given while it is used; it copies nothing.
 */
class DescriptorWalk {
 public:
  /**
   * @brief A walk over `size` bytes from `bytes`.
   * @param bytes the first byte; may be NULL when size is 0.
   * @param size how many bytes there are.
   */
  DescriptorWalk(const std::uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  /**
   * @brief Steps to the next descriptor.
   * @param descriptor receives it.
   * @return true with the next whole descriptor; false once the walk has stopped (end() says
   *   why), and on every call after.
   */
  bool next(Descriptor &descriptor) {
    if (end_ != WalkEnd::walking) return false;
    if (offset_ >= size_) return stop(WalkEnd::complete);
    const std::uint8_t length = bytes_[offset_];
    if (length < 2) return stop(WalkEnd::tooShort);
    if (length > size_ - offset_) return stop(WalkEnd::pastTheEnd);
    descriptor.offset = offset_;
    descriptor.length = length;
    descriptor.type = bytes_[offset_ + 1];
    descriptor.bytes = bytes_ + offset_;
    offset_ += length;
    return true;
  }

  /** @brief Why the walk stopped. @return WalkEnd::walking until next() has returned false. */
  WalkEnd end() const { return end_; }
  /**
   * @brief Where the walk is: the offset of the descriptor next() gives next, or, once it has
   * stopped on a bad descriptor, that descriptor's offset.
   * @return an offset in bytes from the first byte walked.
   */
  std::size_t offset() const { return offset_; }

 private:
  bool stop(WalkEnd end) {
    end_ = end;
    return false;
  }

  const std::uint8_t *bytes_;
  std::size_t size_;
  std::size_t offset_ = 0;
  WalkEnd end_ = WalkEnd::walking;
};

/** @brief The fields of an interface descriptor (one alternate setting of an interface). */
struct InterfaceDescriptor {
  std::uint8_t number = 0;             ///< bInterfaceNumber
  std::uint8_t alternateSetting = 0;   ///< bAlternateSetting
  std::uint8_t endpointCount = 0;      ///< bNumEndpoints, as the descriptor says
  std::uint8_t interfaceClass = 0;     ///< bInterfaceClass
  std::uint8_t interfaceSubClass = 0;  ///< bInterfaceSubClass
  std::uint8_t interfaceProtocol = 0;  ///< bInterfaceProtocol
  std::uint8_t stringIndex = 0;        ///< iInterface (0: none)
};

/** @brief The fields of an endpoint descriptor. */
struct EndpointDescriptor {
  std::uint8_t address = 0;         ///< bEndpointAddress: the number, bit 7 set for IN
  std::uint8_t transferType = 0;    ///< bits 0 and 1 of bmAttributes: kUSBControl, kUSBIsoc, kUSBBulk, kUSBInterrupt
  std::uint16_t maxPacketSize = 0;  ///< bits 0 to 10 of wMaxPacketSize (bits 11 and 12 count extra transactions)
  std::uint8_t interval = 0;        ///< bInterval
};

/**
 * @brief The fields of an interface descriptor.
 * @param descriptor a descriptor of the walk.
 * @return its fields, or nullopt when it is no interface descriptor or is shorter than one
 *   (kUSBInterfaceDescLength bytes).
 */
inline std::optional<InterfaceDescriptor> interfaceDescriptor(const Descriptor &descriptor) {
  if (descriptor.type != kUSBInterfaceDesc || descriptor.length < kUSBInterfaceDescLength) return std::nullopt;
  const std::uint8_t *d = descriptor.bytes;
  InterfaceDescriptor fields;
  fields.number = d[2];
  fields.alternateSetting = d[3];
  fields.endpointCount = d[4];
  fields.interfaceClass = d[5];
  fields.interfaceSubClass = d[6];
  fields.interfaceProtocol = d[7];
  fields.stringIndex = d[8];
  return fields;
}

/**
 * @brief The fields of an endpoint descriptor.
 * @param descriptor a descriptor of the walk.
 * @return its fields, or nullopt when it is no endpoint descriptor or is shorter than one
 *   (kUSBEndpointDescLength bytes).
 */
inline std::optional<EndpointDescriptor> endpointDescriptor(const Descriptor &descriptor) {
  if (descriptor.type != kUSBEndpointDesc || descriptor.length < kUSBEndpointDescLength) return std::nullopt;
  const std::uint8_t *d = descriptor.bytes;
  EndpointDescriptor fields;
  fields.address = d[2];
  fields.transferType = static_cast<std::uint8_t>(d[3] & 0x03);
  fields.maxPacketSize = static_cast<std::uint16_t>((d[4] | (d[5] << 8)) & 0x07FF);
  fields.interval = d[6];
  return fields;
}

}  // namespace ostrel::usb

#endif
