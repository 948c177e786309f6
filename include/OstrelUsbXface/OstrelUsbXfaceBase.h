// The abstract root of the two service objects: a cursor over registry services of one kind.
#ifndef OSTREL_USBXFACE_BASE_H
#define OSTREL_USBXFACE_BASE_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

class OSTREL_USB_API OstrelUsbXface {
 public:
  OstrelUsbXface();
  virtual ~OstrelUsbXface();
  OstrelUsbXface(const OstrelUsbXface &) = delete;
  OstrelUsbXface &operator=(const OstrelUsbXface &) = delete;

  virtual IOReturn Open() = 0;
  virtual void Close() = 0;

  IOReturn GetStatus();
  io_iterator_t GetIterator();
  io_service_t GetUsbHandleForDevice();
  IOReturn WaitForDeviceToOpen(SInt16 retryCount);

 protected:
  IOReturn mStatus;
  CFMutableDictionaryRef mMatchingDict;
  io_iterator_t mIterator;
  IOCFPlugInInterface **mPlugIn;
  SInt32 mScore;
  io_service_t mService;
  UInt16 mVendorId;
  UInt16 mProductId;
};

#endif
