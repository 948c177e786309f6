// The printer class's requests through an interface handle: port status, soft reset and the
// device ID, each a class request to the interface on the default pipe.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceIdObject.h"
#include "DeviceIdParser.h"
#include "InterfaceRequests.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

using ostrel::printer::InterfaceRequests;

namespace {

constexpr UInt8 kClassInterfaceIn = USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface);
// As much as the kernel's printer driver asks for; a longer ID is asked for again.
constexpr UInt16 kFirstDeviceIdRequest = 1024;
constexpr std::size_t kLongestControlTransfer = 0xFFFF;

IOUSBDevRequest classRequest(UInt8 requestType, UInt8 request, UInt16 index, void *data, UInt16 length) {
  IOUSBDevRequest setup;
  std::memset(&setup, 0, sizeof setup);
  setup.bmRequestType = requestType;
  setup.bRequest = request;
  setup.wValue = 0;
  setup.wIndex = index;
  setup.wLength = length;
  setup.pData = data;
  return setup;
}

// GET_DEVICE_ID names the interface in the high byte and its alternate in the low one.
IOReturn readDeviceId(InterfaceRequests &requests, std::vector<std::uint8_t> &answer) {
  UInt8 number = 0;
  UInt8 alternate = 0;
  if (IOReturn status = requests.interfaceNumber(&number)) return status;
  if (IOReturn status = requests.alternateSetting(&alternate)) return status;
  const auto index = static_cast<UInt16>((number << 8) | alternate);
  std::size_t asked = kFirstDeviceIdRequest;
  for (;;) {
    std::vector<std::uint8_t> received(asked, 0);
    IOUSBDevRequest request =
        classRequest(kClassInterfaceIn, kUsbPrinterGetDeviceId, index, received.data(), static_cast<UInt16>(asked));
    const IOReturn status = requests.send(request);
    // A printer that refuses the longer request still gave the first part of its ID.
    if (status != kIOReturnSuccess) return answer.empty() ? status : kIOReturnSuccess;
    received.resize(request.wLenDone);
    answer = std::move(received);
    // A full answer that says it is longer has more to give.
    if (answer.size() < asked) return kIOReturnSuccess;
    const std::size_t wanted =
        std::min(ostrel::printer::lengthBeyond(answer.data(), answer.size()), kLongestControlTransfer);
    if (wanted <= asked) return kIOReturnSuccess;
    asked = wanted;
  }
}

}  // namespace

extern "C" {

IOReturn UsbPrinterGetPortStatus(UsbInterfaceHandle handle, UsbPrinterPortStatus *status) {
  InterfaceRequests requests(*handle);
  UInt8 number = 0;
  if (IOReturn result = requests.interfaceNumber(&number)) return result;
  UInt8 byte = 0;
  IOUSBDevRequest request = classRequest(kClassInterfaceIn, kUsbPrinterGetPortStatus, number, &byte, 1);
  if (IOReturn result = requests.send(request)) return result;
  if (request.wLenDone < 1) return kIOReturnUnderrun;
  status->raw = byte;
  status->paperEmpty = (byte & kUsbPrinterPaperEmpty) != 0;
  status->selected = (byte & kUsbPrinterSelected) != 0;
  status->noError = (byte & kUsbPrinterNoError) != 0;
  return kIOReturnSuccess;
}

IOReturn UsbPrinterSoftReset(UsbInterfaceHandle handle, UInt8 *requestTypeUsed) {
  if (requestTypeUsed != nullptr) *requestTypeUsed = 0;
  InterfaceRequests requests(*handle);
  UInt8 number = 0;
  if (IOReturn result = requests.interfaceNumber(&number)) return result;
  IOReturn result = kIOReturnSuccess;
  for (UInt8 requestType : {UInt8{kUsbPrinterSoftResetToInterface}, UInt8{kUsbPrinterSoftResetToOther}}) {
    IOUSBDevRequest request = classRequest(requestType, kUsbPrinterSoftResetRequest, number, nullptr, 0);
    result = requests.send(request);
    if (result == kIOReturnSuccess) {
      if (requestTypeUsed != nullptr) *requestTypeUsed = requestType;
      break;
    }
    // Only a printer that refuses this form is asked in the other.
    if (result != kIOUSBPipeStalled) return result;
  }
  if (result != kIOReturnSuccess) return result;
  // The printer's ends of its pipes are back at their first state; the host's are put there too.
  return requests.clearBulkPipes();
}

IOReturn UsbPrinterGetDeviceId(UsbInterfaceHandle handle, UsbPrinterDeviceIdHandle *deviceId) {
  *deviceId = nullptr;
  std::vector<std::uint8_t> answer;
  {
    InterfaceRequests requests(*handle);
    if (IOReturn result = readDeviceId(requests, answer)) return result;
  }
  if (answer.size() < 2) return kIOReturnUnderrun;
  *deviceId = CreateUsbPrinterDeviceId(answer.data(), static_cast<UInt32>(answer.size()));
  return *deviceId != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
}

}  // extern "C"
