/*
 * Answers the bus's calls on one simulated USB device out of tables built once from its
 * description. The constructor makes one script per endpoint address and works out which alternate
 * setting each interface starts in; claims and alternate changes then refresh a bit mask of usable
 * endpoints. A control request passes through controlRequest, which gets the answer first
 * (descriptor, controller write or printer class request) and then records the outcome. What no
 * branch recognises ends as a stall. Port status and reset counts live in the same object, so
 * later requests see what earlier calls changed.
 */
#include "bus/sim/SimulatedDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "bus/sim/Descriptors.h"

namespace ostrel::sim::detail {
namespace {

// With the USB bit layout (direction in bit 7, type in bits 5 and 6, recipient in the low bits)
// this is 0x80. The vendor value below is 0x40, and the three class values are 0xA1, 0x21 and
// 0x23.
constexpr std::uint8_t kStandardDeviceToHost = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
constexpr std::uint8_t kVendorHostToDevice = USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice);
// The device's own vendor request: write its controller's memory.
constexpr std::uint8_t kControllerWrite = 0xA0;
// The printer class's requests: to the interface (in, out) or to "other" (out).
constexpr std::uint8_t kClassInterfaceIn = USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface);
constexpr std::uint8_t kClassInterfaceOut = USBmakebmRequestType(kUSBOut, kUSBClass, kUSBInterface);
constexpr std::uint8_t kClassOtherOut = USBmakebmRequestType(kUSBOut, kUSBClass, kUSBOther);

// The slot of an endpoint address in the lookup table: 0 to 15 OUT, 16 to 31 IN. Addresses with
// the reserved bits set have none.
constexpr std::uint8_t kReservedAddressBits = 0x70;
// Bit 7 of an address is its direction and the low four bits its number: 0x02 goes to slot 2, 0x81
// to slot 17. Callers test the reserved bits first, because they are dropped here and 0x12 would
// otherwise share slot 2.
std::size_t slotOf(std::uint8_t address) { return (address & 0x0F) | ((address & 0x80) != 0 ? 16 : 0); }

}  // namespace

// The initialisers of info_ and alternates_ read description_, so description_ must stay declared
// before them in the class. The parameter has been moved from by then, which is why they use the
// member.
SimulatedDevice::SimulatedDevice(Device description)
    : description_(std::move(description)),
      info_(deviceInfo(description_)),
      alternates_(alternatesByInterface(description_)) {
  // An address in several alternates has one script, made from the alternate presented.
  for (const platform::InterfaceInfo &interface : info_.interfaces) {
    // try_emplace keeps the first entry for an address. Running this loop before the one over the
    // full description is what lets the presented alternate's packet size and interval win; the
    // second loop adds only addresses not yet known.
    for (const platform::EndpointInfo &endpoint : interface.endpoints) {
      endpoints_.try_emplace(endpoint.address, Endpoint{endpoint.address, endpoint.transferType, endpoint.maxPacketSize,
                                                        endpoint.interval});
    }
  }
  for (const Interface &interface : description_.interfaces) {
    for (const Endpoint &endpoint : interface.endpoints) endpoints_.try_emplace(endpoint.address, endpoint);
  }
  // The table stores pointers to map values. They stay valid because std::map does not move its
  // nodes and nothing is inserted or erased after the constructor. An address with reserved bits
  // gets no slot and is found through the map instead.
  for (auto &[address, script] : endpoints_) {
    if ((address & kReservedAddressBits) == 0) byAddress_[slotOf(address)] = &script;
  }
  // Each group must hold at least one alternate, since front() supplies the interface number.
  // Every group gets an entry here, which the at() calls in noteCurrentSlots and
  // inCurrentAlternate depend on, so this loop has to come before noteCurrentSlots.
  for (const auto &alternates : alternates_) {
    const auto zero = std::find_if(alternates.begin(), alternates.end(),
                                   [](const platform::InterfaceInfo &a) { return a.alternateSetting == 0; });
    currentAlternates_[alternates.front().number] =
        (zero != alternates.end() ? *zero : alternates.front()).alternateSetting;
  }
  noteCurrentSlots();
}

// Rebuilds the mask from zero instead of patching it, so endpoints of the alternate just left drop
// out. Call it after any change to currentAlternates_, or inCurrentAlternate answers from the old
// setting. An interface whose current alternate has endpoints 0x02 and 0x81 contributes bits 2 and
// 17.
void SimulatedDevice::noteCurrentSlots() {
  currentSlots_ = 0;
  for (const auto &alternates : alternates_) {
    const std::uint8_t current = currentAlternates_.at(alternates.front().number);
    for (const platform::InterfaceInfo &alternate : alternates) {
      if (alternate.alternateSetting != current) continue;
      for (const platform::EndpointInfo &endpoint : alternate.endpoints) {
        if ((endpoint.address & kReservedAddressBits) == 0)
          currentSlots_ |= std::uint32_t{1} << slotOf(endpoint.address);
      }
    }
  }
}

// Returns false and changes nothing when the interface is unknown or does not list the setting, so
// currentAlternates_ only ever names an alternate that exists.
bool SimulatedDevice::selectAlternate(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
  for (const auto &alternates : alternates_) {
    if (alternates.front().number != interfaceNumber) continue;
    const bool listed = std::any_of(alternates.begin(), alternates.end(), [&](const platform::InterfaceInfo &a) {
      return a.alternateSetting == alternateSetting;
    });
    if (listed) {
      currentAlternates_[interfaceNumber] = alternateSetting;
      noteCurrentSlots();
    }
    return listed;
  }
  return false;
}

std::optional<std::uint8_t> SimulatedDevice::currentAlternate(std::uint8_t interfaceNumber) const {
  auto found = currentAlternates_.find(interfaceNumber);
  if (found == currentAlternates_.end()) return std::nullopt;
  return found->second;
}

bool SimulatedDevice::inCurrentAlternate(std::uint8_t endpointAddress) const {
  // The shift binds tighter than the mask, so this tests the single bit of the endpoint's slot.
  // Addresses with reserved bits have no bit and take the slower walk below.
  if ((endpointAddress & kReservedAddressBits) == 0) return (currentSlots_ >> slotOf(endpointAddress) & 1) != 0;
  for (const auto &alternates : alternates_) {
    const std::uint8_t current = currentAlternates_.at(alternates.front().number);
    for (const platform::InterfaceInfo &alternate : alternates) {
      if (alternate.alternateSetting != current) continue;
      for (const platform::EndpointInfo &endpoint : alternate.endpoints)
        if (endpoint.address == endpointAddress) return true;
    }
  }
  return false;
}

EndpointScript *SimulatedDevice::endpoint(std::uint8_t address) {
  if ((address & kReservedAddressBits) == 0) return byAddress_[slotOf(address)];
  auto found = endpoints_.find(address);
  return found == endpoints_.end() ? nullptr : &found->second;
}

const EndpointScript *SimulatedDevice::endpoint(std::uint8_t address) const {
  // Casting const away is sound here because the other overload only looks up and modifies
  // nothing.
  return const_cast<SimulatedDevice *>(this)->endpoint(address);
}

// The pointers come in ascending address order and refer to the device's own scripts, so they must
// not outlive the device.
std::vector<EndpointScript *> SimulatedDevice::endpoints() {
  std::vector<EndpointScript *> all;
  for (auto &[address, script] : endpoints_) all.push_back(&script);
  return all;
}

IOReturn SimulatedDevice::open() {
  // Asking refuses() uses up one attempt of a counted hold. After holdDevice(2), two opens fail
  // and the third succeeds. Opens are counted, so several may be outstanding, each needing its own
  // close.
  if (deviceHold_.refuses()) return kIOReturnExclusiveAccess;
  ++openCount_;
  return kIOReturnSuccess;
}

IOReturn SimulatedDevice::close() {
  if (openCount_ == 0) return kIOReturnNotOpen;
  --openCount_;
  return kIOReturnSuccess;
}

IOReturn SimulatedDevice::claim(std::uint8_t interfaceNumber) {
  // The number is checked before the hold is consulted, so a claim of an interface that does not
  // exist neither uses up a held attempt nor creates an entry in interfaceHolds_.
  bool exists = std::any_of(description_.interfaces.begin(), description_.interfaces.end(),
                            [&](const Interface &interface) { return interface.number == interfaceNumber; });
  if (!exists) return kIOReturnBadArgument;
  // Every attempt counts against a hold, whether or not the interface is free otherwise.
  if (interfaceHolds_[interfaceNumber].refuses()) return kIOReturnExclusiveAccess;
  // insert reports false when the number is already in the set, so a second claim without a
  // release in between is refused and leaves the current alternate alone.
  if (!claimed_.insert(interfaceNumber).second) return kIOReturnExclusiveAccess;
  for (const platform::InterfaceInfo &interface : info_.interfaces)
    if (interface.number == interfaceNumber) selectAlternate(interfaceNumber, interface.alternateSetting);
  if (recorder_) recorder_->controlLine("claim interface " + std::to_string(interfaceNumber));
  return kIOReturnSuccess;
}

IOReturn SimulatedDevice::release(std::uint8_t interfaceNumber) {
  // Only the claim is dropped. The interface stays in its current alternate until another
  // selection, and the next successful claim selects the presented one again.
  if (claimed_.erase(interfaceNumber) == 0) return kIOReturnNotOpen;
  if (recorder_) recorder_->controlLine("release interface " + std::to_string(interfaceNumber));
  return kIOReturnSuccess;
}

// Writes into description_, where printerRequest reads the status at each request. The field is
// optional, so an interface that stalled status requests for lack of a value starts answering them
// once one is set here.
void SimulatedDevice::setPortStatus(std::uint8_t interfaceNumber, std::uint8_t portStatus) {
  for (Interface &interface : description_.interfaces)
    if (interface.number == interfaceNumber) interface.portStatus = portStatus;
}

// "soft-reset interface 0 (0x21): taken"; other requests by their setup fields. Requests that
// only ask (descriptors, the device ID, the port status) are left out: a backend polls them.
void SimulatedDevice::recordRequest(const platform::ControlSetup &setup, IOReturn status) const {
  if (!recorder_ || (setup.bmRequestType & 0x80) != 0 /* device to host */) return;
  char line[128];
  const char *outcome = status == kIOReturnSuccess ? "taken" : status == kIOUSBPipeStalled ? "stalled" : "failed";
  // Both the interface and the "other" form count as a soft reset; the request type printed in the
  // line tells them apart. The interface number is the low byte of wIndex, the same byte
  // printerRequest uses.
  if (setup.bRequest == kUsbPrinterSoftResetRequest &&
      (setup.bmRequestType == kClassInterfaceOut || setup.bmRequestType == kClassOtherOut)) {
    std::snprintf(line, sizeof line, "soft-reset interface %u (0x%02x): %s", static_cast<unsigned>(setup.wIndex & 0xFF),
                  static_cast<unsigned>(setup.bmRequestType), outcome);
  } else {
    // The fields have bounded widths, so the longest line, with a five-digit wLength, is about 70
    // characters and fits the buffer.
    std::snprintf(line, sizeof line, "request 0x%02x 0x%02x wValue 0x%04x wIndex 0x%04x wLength %u: %s",
                  static_cast<unsigned>(setup.bmRequestType), static_cast<unsigned>(setup.bRequest),
                  static_cast<unsigned>(setup.wValue), static_cast<unsigned>(setup.wIndex),
                  static_cast<unsigned>(setup.wLength), outcome);
  }
  recorder_->controlLine(line);
}

std::optional<Packet> SimulatedDevice::descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language) const {
  switch (type) {
    case kUSBDeviceDesc:
      if (index != 0) return std::nullopt;
      return deviceDescriptor(description_);
    case kUSBConfDesc:
      if (index != 0) return std::nullopt;  // one configuration
      return configurationDescriptor(description_);
    case kUSBStringDesc:
      // An override comes before the generated strings, index 0 included, so a script can replace
      // the language list too. It is returned whatever language was asked for.
      if (auto raw = stringOverrides_.find(index); raw != stringOverrides_.end()) return raw->second;
      if (index == 0) return languageListDescriptor(description_);
      return stringDescriptorFor(description_, index, language);
    default:
      return std::nullopt;
  }
}

IOReturn SimulatedDevice::controlRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done) {
  // The answer has to come first because the recorded line states its outcome.
  const IOReturn status = answerRequest(setup, data, done);
  recordRequest(setup, status);
  return status;
}

IOReturn SimulatedDevice::answerRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done) {
  *done = 0;
  // Past this check, a null data pointer implies wLength is 0. The handlers below rely on that
  // when they copy.
  if (setup.wLength > 0 && data == nullptr) return kIOReturnBadArgument;
  if (setup.bmRequestType == kStandardDeviceToHost && setup.bRequest == kUSBRqGetDescriptor) {
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2. wIndex carries the language.
    auto bytes = descriptor(static_cast<std::uint8_t>(setup.wValue >> 8),
                            static_cast<std::uint8_t>(setup.wValue & 0xFF), setup.wIndex);
    // A request the device does not know stalls the default pipe; the stall ends with the request.
    if (!bytes) return kIOUSBPipeStalled;
    // The shortest of three lengths wins: 255 bytes asked for, 18 available and a limit of 8 give
    // 8. A shortened answer is still a success, and the caller learns the length from done. A
    // limit of 0 means none, and the limit applies to descriptors only.
    std::size_t count = std::min<std::size_t>(setup.wLength, bytes->size());
    if (controlLimit_ != 0) count = std::min<std::size_t>(count, controlLimit_);
    if (count > 0) std::memcpy(data, bytes->data(), count);
    *done = static_cast<std::uint32_t>(count);
    return kIOReturnSuccess;
  }
  if (setup.bmRequestType == kVendorHostToDevice && setup.bRequest == kControllerWrite) {
    return vendorWrite(setup, data, done);
  }
  if (auto answered = printerRequest(setup, data, done)) return *answered;
  return kIOUSBPipeStalled;
}

void SimulatedDevice::failVendorRequests(IOReturn status, unsigned count) {
  // A success status cancels pending failures whatever the count, so vendorWrite never returns
  // success without having written.
  vendorFailure_ = status;
  vendorFailuresLeft_ = status == kIOReturnSuccess ? 0 : count;
}

IOReturn SimulatedDevice::vendorWrite(const platform::ControlSetup &setup, const void *data, std::uint32_t *done) {
  // A scripted failure comes before the range check and leaves memory and the write log untouched;
  // done keeps the 0 set by answerRequest.
  if (vendorFailuresLeft_ > 0) {
    --vendorFailuresLeft_;
    return vendorFailure_;
  }
  // The controller's memory ends at 64 KiB; a write that would run past it is refused whole.
  if (std::size_t{setup.wValue} + setup.wLength > kControllerMemorySize) return kIOReturnBadArgument;
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  Packet written(bytes, bytes + setup.wLength);
  if (controllerMemory_.empty()) controllerMemory_.resize(kControllerMemorySize);
  std::copy(written.begin(), written.end(), controllerMemory_.begin() + setup.wValue);
  // The bytes are moved into the log, so this must follow the copy into memory. The log keeps
  // writes in order, including ones that a later write to the same address replaces in memory.
  controllerWrites_.emplace_back(setup.wValue, std::move(written));
  *done = setup.wLength;
  return kIOReturnSuccess;
}

const Interface *SimulatedDevice::printerAlternate(std::uint8_t interfaceNumber,
                                                   std::optional<std::uint8_t> alternateSetting) const {
  const std::optional<std::uint8_t> current = currentAlternate(interfaceNumber);
  const Interface *fallback = nullptr;
  for (const Interface &interface : description_.interfaces) {
    if (interface.number != interfaceNumber || interface.interfaceClass != kUSBPrintingInterfaceClass) continue;
    // An exact match returns at once, while the first printer alternate is only remembered. If the
    // interface is in alternate 1 and only alternate 0 is of the printer class, alternate 0 is
    // returned.
    if (interface.alternateSetting == alternateSetting.value_or(current.value_or(0))) return &interface;
    if (fallback == nullptr) fallback = &interface;
  }
  return fallback;
}

std::optional<IOReturn> SimulatedDevice::printerRequest(const platform::ControlSetup &setup, void *data,
                                                        std::uint32_t *done) {
  const bool toInterface = setup.bmRequestType == kClassInterfaceIn || setup.bmRequestType == kClassInterfaceOut;
  const bool toOther = setup.bmRequestType == kClassOtherOut;
  // An empty optional means "not a printer class request", whereas a stall returned below is a
  // final answer. answerRequest tells the two apart.
  if (!toInterface && !toOther) return std::nullopt;
  // Handled before the number is taken from wIndex, because this request puts the interface in the
  // high byte and the others in the low byte.
  if (setup.bmRequestType == kClassInterfaceIn && setup.bRequest == kUsbPrinterGetDeviceId)
    return deviceIdRequest(setup, data, done);
  const auto number = static_cast<std::uint8_t>(setup.wIndex & 0xFF);
  const Interface *interface = printerAlternate(number, std::nullopt);
  if (interface == nullptr) return kIOUSBPipeStalled;
  if (setup.bmRequestType == kClassInterfaceIn && setup.bRequest == kUsbPrinterGetPortStatus) {
    if (!interface->portStatus) return kIOUSBPipeStalled;
    // With wLength 0 the request succeeds with no bytes; data may be null then, so it must not be
    // written.
    if (setup.wLength > 0) {
      *static_cast<std::uint8_t *>(data) = *interface->portStatus;
      *done = 1;
    }
    return kIOReturnSuccess;
  }
  if (setup.bRequest == kUsbPrinterSoftResetRequest && setup.bmRequestType != kClassInterfaceIn)
    return softResetRequest(*interface, number, toInterface ? SoftReset::interfaceForm : SoftReset::otherForm);
  return kIOUSBPipeStalled;
}

IOReturn SimulatedDevice::deviceIdRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done) {
  // The interface in the high byte, the alternate in the low one.
  const auto number = static_cast<std::uint8_t>(setup.wIndex >> 8);
  const auto alternate = static_cast<std::uint8_t>(setup.wIndex & 0xFF);
  // printerAlternate may fall back to another alternate, so the result need not be the one asked
  // for. If it has no answer of its own, the loop takes the first printer alternate of the
  // interface that has one. wIndex 0x0102 asks for interface 1, alternate 2.
  const Interface *exact = printerAlternate(number, alternate);
  const Interface *answering = exact != nullptr && !exact->deviceIdAnswer.empty() ? exact : nullptr;
  for (const Interface &interface : description_.interfaces) {
    if (answering != nullptr) break;
    if (interface.number == number && interface.interfaceClass == kUSBPrintingInterfaceClass &&
        !interface.deviceIdAnswer.empty())
      answering = &interface;
  }
  if (answering == nullptr) return kIOUSBPipeStalled;
  const std::size_t count = std::min<std::size_t>(setup.wLength, answering->deviceIdAnswer.size());
  if (count > 0) std::memcpy(data, answering->deviceIdAnswer.data(), count);
  *done = static_cast<std::uint32_t>(count);
  return kIOReturnSuccess;
}

IOReturn SimulatedDevice::softResetRequest(const Interface &interface, std::uint8_t number, SoftReset form) {
  // An interface set to one form stalls the other, and a stalled reset neither drops packets nor
  // counts in softResets_.
  const bool accepted = interface.softReset == SoftReset::eitherForm || interface.softReset == form;
  if (!accepted) return kIOUSBPipeStalled;
  // The printer flushes its buffers: what waited to be read is gone.
  for (const Interface &alternate : description_.interfaces) {
    // Goes through each alternate of the interface, not just the current one, so packets queued on
    // an IN endpoint of another setting are dropped as well. OUT endpoints are left as they are.
    if (alternate.number != number) continue;
    for (const Endpoint &endpoint : alternate.endpoints) {
      if (EndpointScript *script = this->endpoint(endpoint.address); script != nullptr && script->isIn())
        script->dropQueued();
    }
  }
  ++softResets_[number];
  return kIOReturnSuccess;
}

unsigned SimulatedDevice::softResets(std::uint8_t interfaceNumber) const {
  auto found = softResets_.find(interfaceNumber);
  return found == softResets_.end() ? 0 : found->second;
}

void SimulatedDevice::setResponder(std::uint8_t outEndpoint, ResponderBinding binding) {
  // A binding without a responder removes the entry, so each stored binding has one to call.
  if (binding.respond) {
    responders_[outEndpoint] = std::move(binding);
  } else {
    responders_.erase(outEndpoint);
  }
}

std::optional<ResponderBinding> SimulatedDevice::responder(std::uint8_t outEndpoint) const {
  auto found = responders_.find(outEndpoint);
  if (found == responders_.end()) return std::nullopt;
  // Returns a copy, whose shared pointer keeps the responder alive even if setResponder replaces
  // or removes the binding meanwhile.
  return found->second;
}

}  // namespace ostrel::sim::detail
