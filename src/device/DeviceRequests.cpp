// Requests on the current device's default pipe: standard descriptors, the three strings built
// from string descriptors, and the vendor request that writes into the controller's memory.
#include <cstdio>
#include <cstring>

#include "OstrelUsbXface/OstrelUsbConfiguration.h"

namespace {

constexpr UInt8 kStandardDeviceToHost = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
constexpr UInt8 kVendorHostToDevice = USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice);
// The device's own vendor request: write its controller's memory.
constexpr UInt8 kControllerWrite = 0xA0;
constexpr UInt16 kEnglishUnitedStates = 0x0409;
// The register that holds the controller's processor in reset (1) or lets it run (0).
constexpr UInt16 kCpuControlRegister = 0x7F92;

constexpr std::size_t kStringBufferSize = 256;  // the largest bLength is 255
constexpr std::size_t kManufacturerIndexOffset = 14;
constexpr std::size_t kProductIndexOffset = 15;
constexpr std::size_t kSerialNumberIndexOffset = 16;

}  // namespace

UInt32 OstrelUsbConfiguration::GetDescriptor(UInt8 type, UInt16 index, UInt16 wIndex, void *buffer, UInt16 length) {
  IOUSBDevRequest request;
  std::memset(&request, 0, sizeof request);
  if (mDevice == nullptr) return 0;
  request.bmRequestType = kStandardDeviceToHost;
  request.bRequest = kUSBRqGetDescriptor;
  request.wValue = static_cast<UInt16>((type << 8) | index);
  request.wIndex = wIndex;
  request.wLength = length;
  request.pData = buffer;
  mStatus = (*mDevice)->DeviceRequest(mDevice, &request);
  // A failure shows in mStatus; the count is whatever the platform reports.
  return request.wLenDone;
}

UInt32 OstrelUsbConfiguration::GetStringDescriptor(UInt16 index, UInt16 languageId, void *buffer) {
  if (mDevice == nullptr) return 0;
  if (languageId == 0) languageId = kEnglishUnitedStates;
  // The header tells how long the whole descriptor is; a failed header read leaves it 0.
  UInt8 header[2] = {0, 0};
  GetDescriptor(kUSBStringDesc, index, languageId, header, sizeof header);
  const UInt8 length = header[0];
  if (length == 0) return 0;
  return GetDescriptor(kUSBStringDesc, index, languageId, buffer, length);
}

void OstrelUsbConfiguration::ProcessDeviceString(CFMutableStringRef string, UInt32 length, UInt8 *buffer) {
  // Code units start after the two header bytes, little-endian. An odd count leaves a last low
  // byte whose high byte never arrived: it counts as 0, and nothing past the count is read.
  for (UInt32 offset = 2; offset < length; offset += 2) {
    const UInt8 low = buffer[offset];
    const UInt8 high = offset + 1 < length ? buffer[offset + 1] : 0;
    const UniChar unit = static_cast<UniChar>(low | (high << 8));
    CFStringAppendCharacters(string, &unit, 1);
  }
}

namespace {

// The three string getters differ only in which index byte of the device descriptor they use.
void appendDeviceString(OstrelUsbConfiguration &device, UInt8 *deviceDescriptor, std::size_t indexOffset,
                        CFMutableStringRef string) {
  UInt8 buffer[kStringBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  // Only a whole descriptor of this device names its strings. After a failed or short read the
  // bytes are those of an earlier reading, perhaps of another device, so nothing is asked; no
  // stale index is kept for later either.
  const UInt32 length = device.GetDescriptor(kUSBDeviceDesc, 0, 0, deviceDescriptor, kUSBDeviceDescLength);
  if (device.GetStatus() != kIOReturnSuccess || length < kUSBDeviceDescLength) {
    std::memset(deviceDescriptor, 0, kUSBDeviceDescLength);
    return;
  }
  const UInt8 stringIndex = deviceDescriptor[indexOffset];
  if (stringIndex == 0) return;  // the device has no such string
  const UInt32 stringLength = device.GetStringDescriptor(stringIndex, 0, buffer);
  device.ProcessDeviceString(string, stringLength, buffer);
}

}  // namespace

void OstrelUsbConfiguration::GetDeviceSerialNumberString(CFMutableStringRef string) {
  appendDeviceString(*this, mDeviceDescriptor, kSerialNumberIndexOffset, string);
}

void OstrelUsbConfiguration::GetDeviceProductString(CFMutableStringRef string) {
  appendDeviceString(*this, mDeviceDescriptor, kProductIndexOffset, string);
}

void OstrelUsbConfiguration::GetDeviceManufacturerString(CFMutableStringRef string) {
  appendDeviceString(*this, mDeviceDescriptor, kManufacturerIndexOffset, string);
}

IOReturn OstrelUsbConfiguration::WriteToDevice(UInt16 address, UInt8 *data, UInt16 length) {
  IOUSBDevRequest request;
  std::memset(&request, 0, sizeof request);
  if (mDevice == nullptr) return mStatus;
  request.bmRequestType = kVendorHostToDevice;
  request.bRequest = kControllerWrite;
  request.wValue = address;
  request.wIndex = 0;
  request.wLength = length;
  request.pData = data;
  mStatus = (*mDevice)->DeviceRequest(mDevice, &request);
  return mStatus;
}

IOReturn OstrelUsbConfiguration::DownloadToDevice() {
  // Without a device nothing is written and nothing printed; the stored status says why, rather
  // than the success an earlier call may have left.
  if (mDevice == nullptr) {
    mStatus = kIOReturnNoDevice;
    return mStatus;
  }
  UInt8 holdInReset = 1;
  mStatus = WriteToDevice(kCpuControlRegister, &holdInReset, 1);
  if (mStatus != kIOReturnSuccess) {
    fprintf(stderr, "WriteToDevice reset returned err 0x%x\n", static_cast<unsigned>(mStatus));
    // A controller that refuses the reset is given up. When the client is a device list's, the
    // list keeps its reference and gives it back itself.
    if (mDevice != nullptr) {
      (*mDevice)->USBDeviceClose(mDevice);
      DropDevice();
    }
    return mStatus;
  }
  UInt8 run = 0;
  mStatus = WriteToDevice(kCpuControlRegister, &run, 1);
  // The device stays current here, open or closed as it was.
  if (mStatus != kIOReturnSuccess) printf("WriteToDevice run returned err 0x%x\n", static_cast<unsigned>(mStatus));
  return mStatus;
}
