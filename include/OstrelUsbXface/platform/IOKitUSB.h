/**
 * @file IOKitUSB.h
 * @brief The USB service registry and its user clients, as the library and its callers use them:
 * registry matching and iterators, plug-ins with COM-style reference counting, the device and
 * interface user clients (tables of function pointers whose first argument is the client
 * itself), and notification ports. The names, argument order, status codes and ownership are
 * those of the real services; only the operations that are used are present.
 *
 * Ownership: IOIteratorNext returns a service the caller releases with IOObjectRelease;
 * IOServiceGetMatchingServices and IOServiceAddMatchingNotification consume the matching
 * dictionary; a plug-in or user client starts with one reference, QueryInterface and AddRef
 * add one, Release gives one back; the last Release of a user client that is still open closes
 * it first.
 *
 * The registry presents the devices of the bus the program chose (BusSelection.h): one
 * "IOUSBDevice" service per device and one "IOUSBInterface" service per interface of its active
 * configuration, ordered by location ID, then interface number. A pipe reference of 0 or out of
 * range, a NULL buffer or a length larger than the buffer is refused with a status, never
 * written through; a failed call writes nothing through its out-pointers (a read's in/out size
 * is left as it was). Services of a bus that is no longer in use answer `kIOReturnNoDevice`.
 *
 * Threads: the registry may be called from any thread; one user client is used by one thread at
 * a time. Asynchronous completions and notifications are delivered on the run loop their source
 * was added to.
 *
 * C99 or later, or C++.
 */
#ifndef OSTREL_PLATFORM_IOKITUSB_H
#define OSTREL_PLATFORM_IOKITUSB_H

#include "OstrelUsbXface/platform/CoreFoundation.h"

OSTREL_EXTERN_C_BEGIN

typedef SInt32 kern_return_t;            /**< the status of a registry call */
typedef kern_return_t IOReturn;          /**< a status: kIOReturnSuccess (0) or a failure code below */
typedef UInt32 mach_port_t;              /**< a port; only kIOMasterPortDefault is used */
typedef mach_port_t io_object_t;         /**< a registry object (service or iterator); 0 is none */
typedef io_object_t io_iterator_t;       /**< an iterator over services; 0 is none */
typedef io_object_t io_service_t;        /**< a service: one device or one interface; 0 is none */
typedef io_object_t io_registry_entry_t; /**< a registry entry: here always a service */
typedef char io_name_t[128];             /**< a plane's name, such as kIOServicePlane */
typedef SInt32 HRESULT;                  /**< the result of QueryInterface: S_OK or an E_ code */
typedef UInt32 ULONG;                    /**< a reference count */
typedef void *LPVOID;                    /**< an untyped pointer */
typedef CFUUIDBytes REFIID;              /**< an interface ID, passed as its 16 bytes */
typedef int boolean_t;                   /**< 0 false, non-zero true */

/** @brief The default main port, the first argument of the registry calls. */
#define kIOMasterPortDefault ((mach_port_t)0)
/** @brief The same as kIOMasterPortDefault. */
#define kIOMainPortDefault kIOMasterPortDefault

/* ---- status codes ---- */
/** @brief Success. */
#define kIOReturnSuccess ((IOReturn)0)
/** @brief A general failure; the library gives it for a write without an opened interface, an OUT pipe or data, and for
 * an event source without a current interface. */
#define kIOReturnError ((IOReturn)0xE00002BC)
/** @brief Memory ran out. */
#define kIOReturnNoMemory ((IOReturn)0xE00002BD)
/** @brief The system ran out of resources (not produced by this platform). */
#define kIOReturnNoResources ((IOReturn)0xE00002BE)
/** @brief No such device: nothing was found, the device has left, or its service belongs to a bus no longer in use. */
#define kIOReturnNoDevice ((IOReturn)0xE00002C0)
/** @brief Permission denied: the user may not reach the device. */
#define kIOReturnNotPrivileged ((IOReturn)0xE00002C1)
/** @brief An argument was refused (no such endpoint, interface or pipe, a length too large). */
#define kIOReturnBadArgument ((IOReturn)0xE00002C2)
/** @brief Another client holds the device or interface; opening is retried on this status. */
#define kIOReturnExclusiveAccess ((IOReturn)0xE00002C5)
/** @brief The operation is not supported (a transfer type, a plug-in or notification type, a build without libusb). */
#define kIOReturnUnsupported ((IOReturn)0xE00002C7)
/** @brief An internal error of the USB system (not produced by this platform). */
#define kIOReturnInternalError ((IOReturn)0xE00002C9)
/** @brief An input/output error on the bus. */
#define kIOReturnIOError ((IOReturn)0xE00002CA)
/** @brief The device or interface is not open. */
#define kIOReturnNotOpen ((IOReturn)0xE00002CD)
/** @brief The USB system is busy (not produced by this platform). */
#define kIOReturnBusy ((IOReturn)0xE00002D5)
/** @brief An operation timed out (not produced by this platform; transfers give kIOUSBTransactionTimeout). */
#define kIOReturnTimeout ((IOReturn)0xE00002D6)
/** @brief The operation is not permitted (not produced by this platform). */
#define kIOReturnNotPermitted ((IOReturn)0xE00002E2)
/** @brief Fewer bytes than expected (not produced by this platform). */
#define kIOReturnUnderrun ((IOReturn)0xE00002E7)
/** @brief The device sent more than was asked for, or a read reached the library's bound. */
#define kIOReturnOverrun ((IOReturn)0xE00002E8)
/** @brief The transfer was aborted (closing an interface aborts what is pending on its IN pipe). */
#define kIOReturnAborted ((IOReturn)0xE00002EB)
/** @brief The device does not respond; a timed read treats it as a stall. */
#define kIOReturnNotResponding ((IOReturn)0xE00002ED)
/** @brief The endpoint stalled; the library clears the stall (stall recovery). */
#define kIOUSBPipeStalled ((IOReturn)0xE000404F)
/** @brief The transfer timed out; the library clears the pipe (stall recovery). */
#define kIOUSBTransactionTimeout ((IOReturn)0xE0004051)
/** @brief An asynchronous transfer without the interface's event source. */
#define kIOUSBNoAsyncPortErr ((IOReturn)0xE000405F)
/** @brief No such pipe on the interface (a pipe reference of 0 or above the endpoint count). */
#define kIOUSBUnknownPipeErr ((IOReturn)0xE0004061)

/* COM results of QueryInterface */
/** @brief QueryInterface succeeded. */
#define S_OK ((HRESULT)0)
/** @brief The object has no interface of that ID. */
#define E_NOINTERFACE ((HRESULT)0x80000004)
/** @brief A NULL out-pointer. */
#define E_POINTER ((HRESULT)0x80000005)

/* ---- USB values ---- */
/** @brief The direction of a pipe, as GetPipeProperties reports it. */
enum {
  kUSBOut = 0 /**< host to device */,
  kUSBIn = 1 /**< device to host */,
  kUSBNone = 2 /**< none */,
  kUSBAnyDirn = 3 /**< any */
};
/** @brief The transfer type of a pipe. */
enum {
  kUSBControl = 0 /**< control */,
  kUSBIsoc = 1 /**< isochronous */,
  kUSBBulk = 2 /**< bulk */,
  kUSBInterrupt = 3 /**< interrupt */,
  kUSBAnyType = 0xFF /**< any */
};
/** @brief Descriptor types of GET_DESCRIPTOR, and the bDescriptorType of each descriptor. */
enum {
  kUSBDeviceDesc = 1 /**< device */,
  kUSBConfDesc = 2 /**< configuration */,
  kUSBStringDesc = 3 /**< string */,
  kUSBInterfaceDesc = 4 /**< interface */,
  kUSBEndpointDesc = 5 /**< endpoint */,
  kUSBDeviceQualifierDesc = 6 /**< device qualifier */,
  kUSBInterfaceAssociationDesc = 11 /**< interface association */
};
/** @brief The lengths of the standard descriptors, in bytes. */
enum {
  kUSBDeviceDescLength = 18 /**< device */,
  kUSBConfDescLength = 9 /**< configuration */,
  kUSBInterfaceDescLength = 9 /**< interface */,
  kUSBEndpointDescLength = 7 /**< endpoint */
};
/** @brief Standard request codes (bRequest). */
enum {
  kUSBRqGetStatus = 0 /**< GET_STATUS */,
  kUSBRqClearFeature = 1 /**< CLEAR_FEATURE */,
  kUSBRqSetFeature = 3 /**< SET_FEATURE */,
  kUSBRqSetAddress = 5 /**< SET_ADDRESS */,
  kUSBRqGetDescriptor = 6 /**< GET_DESCRIPTOR */,
  kUSBRqSetDescriptor = 7 /**< SET_DESCRIPTOR */,
  kUSBRqGetConfig = 8 /**< GET_CONFIGURATION */,
  kUSBRqSetConfig = 9 /**< SET_CONFIGURATION */,
  kUSBRqGetInterface = 10 /**< GET_INTERFACE */,
  kUSBRqSetInterface = 11 /**< SET_INTERFACE */,
  kUSBRqSyncFrame = 12 /**< SYNCH_FRAME */
};
/** @brief The feature selector of a halted endpoint (CLEAR_FEATURE to an endpoint). */
enum { kUSBFeatureEndpointStall = 0 };
/** @brief The type of a request, bits 5 and 6 of bmRequestType. */
enum { kUSBStandard = 0 /**< standard */, kUSBClass = 1 /**< class */, kUSBVendor = 2 /**< vendor */ };
/** @brief The recipient of a request, bits 0 to 4 of bmRequestType. */
enum {
  kUSBDevice = 0 /**< the device */,
  kUSBInterface = 1 /**< an interface */,
  kUSBEndpoint = 2 /**< an endpoint */,
  kUSBOther = 3 /**< other */
};
/**
 * @brief The bmRequestType of a request from its direction (kUSBOut, kUSBIn), type (kUSBStandard,
 * kUSBClass, kUSBVendor) and recipient (kUSBDevice, kUSBInterface, kUSBEndpoint, kUSBOther).
 */
#define USBmakebmRequestType(direction, type, recipient) \
  ((UInt8)((((direction)&1) << 7) | (((type)&3) << 5) | ((recipient)&0x1F)))

/** @brief Device classes (bDeviceClass) that the library and its tools tell apart. */
enum {
  kUSBCompositeClass = 0 /**< each interface says its class */,
  kUSBHubClass = 9 /**< hub */,
  kUSBMiscellaneousClass = 0xEF /**< miscellaneous (interface associations) */,
  kUSBVendorSpecificClass = 0xFF /**< vendor-specific */
};
/** @brief Interface classes (bInterfaceClass). */
enum {
  kUSBAudioInterfaceClass = 1 /**< audio */,
  kUSBCommunicationControlInterfaceClass = 2 /**< communications */,
  kUSBHIDInterfaceClass = 3 /**< human interface device */,
  kUSBImageInterfaceClass = 6 /**< still image */,
  kUSBPrintingInterfaceClass = 7 /**< printer */,
  kUSBMassStorageInterfaceClass = 8 /**< mass storage */,
  kUSBHubInterfaceClass = 9 /**< hub */,
  kUSBCommunicationDataInterfaceClass = 10 /**< CDC data */,
  kUSBVideoInterfaceClass = 14 /**< video */,
  kUSBApplicationSpecificInterfaceClass = 0xFE /**< application-specific */,
  kUSBVendorSpecificInterfaceClass = 0xFF /**< vendor-specific */
};
/** @brief The printer class's subclass and protocols (bInterfaceSubClass, bInterfaceProtocol). */
enum { kUSBPrintingSubClass = 1 /**< printers */ };
enum {
  kUSBPrintingProtocolUnidirectional = 1 /**< data to the printer only */,
  kUSBPrintingProtocolBidirectional = 2 /**< data both ways */,
  kUSBPrintingProtocolIEEE1284_4 = 3 /**< IEEE 1284.4 (several logical channels) */,
  kUSBPrintingProtocolIPPOverUSB = 4 /**< IPP over USB */
};
/** @brief The speed a device runs at, as the registry's "Device Speed" property reports it. */
enum {
  kUSBDeviceSpeedLow = 0 /**< low speed, 1.5 Mbit/s */,
  kUSBDeviceSpeedFull = 1 /**< full speed, 12 Mbit/s */,
  kUSBDeviceSpeedHigh = 2 /**< high speed, 480 Mbit/s */,
  kUSBDeviceSpeedSuper = 3 /**< SuperSpeed, 5 Gbit/s */,
  kUSBDeviceSpeedSuperPlus = 4 /**< SuperSpeed+, 10 Gbit/s or more */,
  kUSBDeviceSpeedUnknown = 0xFF /**< not known */
};
/** @brief A field of IOUSBFindInterfaceRequest that matches any value. */
#define kIOUSBFindInterfaceDontCare ((UInt16)0xFFFF)

/** @brief The registry class of USB devices, for IOServiceMatching(). */
#define kIOUSBDeviceClassName "IOUSBDevice"
/** @brief The registry class of USB interfaces, for IOServiceMatching(). */
#define kIOUSBInterfaceClassName "IOUSBInterface"
/** @brief The notification type of a service's first match: an arrival. */
#define kIOFirstMatchNotification "IOServiceFirstMatch"
/** @brief The notification type of a service's termination: a departure. */
#define kIOTerminatedNotification "IOServiceTerminate"
/** @brief The registry plane in which devices are the parents of their interfaces. */
#define kIOServicePlane "IOService"
/** @brief The matching key and property of the vendor ID. */
#define kUSBVendorID "idVendor"
/** @brief The matching key and property of the product ID. */
#define kUSBProductID "idProduct"
/* What the registry also tells of a device entry, without asking the device. An interface entry
 * also has bAlternateSetting, bInterfaceSubClass, bInterfaceProtocol and bNumEndpoints beside
 * bInterfaceNumber and bInterfaceClass. */
/** @brief A device's bus number (a number; absent when the bus has none). */
#define kUSBDevicePropertyBusNumber "USB Bus Number"
/** @brief A device's address on its bus (a number; absent when the bus has none). */
#define kUSBDevicePropertyAddress "USB Address"
/** @brief A device's speed (a number, kUSBDeviceSpeedLow...). */
#define kUSBDevicePropertySpeed "Device Speed"
/** @brief A device's bcdUSB (a number). */
#define kUSBDevicePropertyUSBVersion "bcdUSB"
/** @brief A device's node (a string, e.g. "/dev/bus/usb/001/007"; absent when it has none). */
#define kUSBDevicePropertyNode "Device Node"
/** @brief The descriptor of a device's active configuration, every alternate setting included
 *  (data; absent when the device is not configured). */
#define kUSBDevicePropertyConfiguration "Configuration Descriptor"
/** @brief The kernel driver bound to an interface when the device was found (a string; absent
 *  when none is). */
#define kUSBInterfacePropertyKernelDriver "Kernel Driver"

/* ---- plug-in and user-client type IDs (constant UUIDs) ---- */
/** @brief The plug-in type of a device user client, for IOCreatePlugInInterfaceForService(). */
#define kIOUSBDeviceUserClientTypeID                                                                                 \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5, 0x4F, 0x00, 0x0A, 0x27, \
                                 0x05, 0x28, 0x61)
/** @brief The plug-in type of an interface user client, for IOCreatePlugInInterfaceForService(). */
#define kIOUSBInterfaceUserClientTypeID                                                                              \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x2D, 0x97, 0x86, 0xC6, 0x9E, 0xF3, 0x11, 0xD4, 0xAD, 0x51, 0x00, 0x0A, 0x27, \
                                 0x05, 0x28, 0x61)
/** @brief The interface type of a plug-in, for IOCreatePlugInInterfaceForService(). */
#define kIOCFPlugInInterfaceID                                                                                       \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, 0x50, 0xE4, \
                                 0xC6, 0x42, 0x6F)
/** @brief The ID a plug-in's QueryInterface takes for an IOUSBDeviceInterface. */
#define kIOUSBDeviceInterfaceID                                                                                      \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45, 0x00, 0x0A, 0x27, \
                                 0x05, 0x28, 0x61)
/** @brief The ID a plug-in's QueryInterface takes for an IOUSBInterfaceInterface190. */
#define kIOUSBInterfaceInterfaceID190                                                                                \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x8F, 0xDB, 0x84, 0x55, 0x74, 0xA6, 0x11, 0xD6, 0x97, 0xB1, 0x00, 0x30, 0x65, \
                                 0xD3, 0x60, 0x8E)

/* ---- callbacks ---- */
/**
 * @brief The completion of an asynchronous transfer, called on the run loop that holds the
 * interface's event source.
 * @param refcon as given at submission.
 * @param result the transfer's status.
 * @param arg0 the bytes moved, as a pointer-sized value.
 */
typedef void (*IOAsyncCallback1)(void *refcon, IOReturn result, void *arg0);
/**
 * @brief A matching notification, called on the run loop that holds the notification port's
 * source.
 * @param refcon as given when the notification was added.
 * @param iterator the matching services; step it to its end (which arms the notification
 *   again), releasing each service, and do not release it.
 */
typedef void (*IOServiceMatchingCallback)(void *refcon, io_iterator_t iterator);

/* ---- requests ---- */
/** @brief A control request on the default pipe (the device user client's DeviceRequest). */
typedef struct {
  UInt8 bmRequestType; /**< direction, type and recipient */
  UInt8 bRequest;      /**< request code */
  UInt16 wValue;       /**< request value */
  UInt16 wIndex;       /**< request index */
  UInt16 wLength;      /**< bytes of the data stage */
  void *pData;         /**< the caller's buffer of the data stage */
  UInt32 wLenDone;     /**< set by the platform: bytes of the data stage actually transferred */
} IOUSBDevRequest;

/** @brief Which interfaces a device's interface iterator yields; kIOUSBFindInterfaceDontCare matches any. */
typedef struct {
  UInt16 bInterfaceClass;    /**< interface class */
  UInt16 bInterfaceSubClass; /**< interface subclass */
  UInt16 bInterfaceProtocol; /**< interface protocol */
  UInt16 bAlternateSetting;  /**< alternate setting */
} IOUSBFindInterfaceRequest;

/* ---- the COM-style tables ---- */
/**
 * @brief The first members of every table: a reserved pointer, then QueryInterface (an
 * interface by its ID, with a reference added), AddRef and Release (both return the new count).
 */
#define OSTREL_IUNKNOWN_MEMBERS                                   \
  void *_reserved;                                                \
  HRESULT (*QueryInterface)(void *self, REFIID iid, LPVOID *ppv); \
  ULONG (*AddRef)(void *self);                                    \
  ULONG (*Release)(void *self)

/**
 * @brief A plug-in: QueryInterface it for a user client (kIOUSBDeviceInterfaceID or
 * kIOUSBInterfaceInterfaceID190), then Release it. Called as `(*plugIn)->Member(plugIn, ...)`.
 */
typedef struct IOCFPlugInInterfaceStruct {
  OSTREL_IUNKNOWN_MEMBERS; /**< QueryInterface, AddRef, Release */
  UInt16 version;          /**< the table's version */
  UInt16 revision;         /**< the table's revision */
} IOCFPlugInInterface;

/**
 * @brief The device user client: one USB device as a whole. Called as
 * `(*device)->Member(device, ...)`; each member returns a status and writes its value through
 * its out-pointer only on success.
 */
typedef struct IOUSBDeviceStruct {
  OSTREL_IUNKNOWN_MEMBERS;               /**< QueryInterface, AddRef, Release; the last Release closes an open device */
  IOReturn (*USBDeviceOpen)(void *self); /**< opens the device (not exclusive on Linux); kIOReturnExclusiveAccess when
                                            this client has it open already */
  IOReturn (*USBDeviceClose)(void *self);                  /**< closes it; kIOReturnNotOpen when it was not open */
  IOReturn (*GetDeviceClass)(void *self, UInt8 *devClass); /**< bDeviceClass */
  IOReturn (*GetDeviceSubClass)(void *self, UInt8 *devSubClass);     /**< bDeviceSubClass */
  IOReturn (*GetDeviceProtocol)(void *self, UInt8 *devProtocol);     /**< bDeviceProtocol */
  IOReturn (*GetDeviceVendor)(void *self, UInt16 *devVendor);        /**< idVendor */
  IOReturn (*GetDeviceProduct)(void *self, UInt16 *devProduct);      /**< idProduct */
  IOReturn (*GetDeviceReleaseNumber)(void *self, UInt16 *devRelNum); /**< bcdDevice */
  IOReturn (*GetLocationID)(void *self, UInt32 *locationID);         /**< the USB location ID */
  IOReturn (*DeviceRequest)(
      void *self, IOUSBDevRequest *req); /**< a control request; standard requests also on a device that is not open */
  IOReturn (*CreateInterfaceIterator)(
      void *self, IOUSBFindInterfaceRequest *req,
      io_iterator_t *iter); /**< an iterator over the device's matching interface services, the caller's to release */
} IOUSBDeviceInterface;

/**
 * @brief The interface user client: one USB interface, its pipes and transfers. Called as
 * `(*interface)->Member(interface, ...)`. Pipe references run from 1 to the endpoint count;
 * timeouts are in milliseconds (0: none of that kind).
 */
typedef struct IOUSBInterfaceStruct190 {
  OSTREL_IUNKNOWN_MEMBERS; /**< QueryInterface, AddRef, Release; the last Release closes an open interface */
  IOReturn (*CreateInterfaceAsyncEventSource)(
      void *self,
      CFRunLoopSourceRef
          *source); /**< the run-loop source of the interface's asynchronous completions, owned by the interface */
  CFRunLoopSourceRef (*GetInterfaceAsyncEventSource)(void *self); /**< that source, or NULL before it was made */
  IOReturn (*USBInterfaceOpen)(
      void *self); /**< claims the interface; kIOReturnExclusiveAccess while another client holds it */
  IOReturn (*USBInterfaceClose)(void *self); /**< gives it back; kIOReturnNotOpen when it was not open */
  IOReturn (*GetInterfaceClass)(void *self, UInt8 *intfClass);        /**< bInterfaceClass */
  IOReturn (*GetInterfaceSubClass)(void *self, UInt8 *intfSubClass);  /**< bInterfaceSubClass */
  IOReturn (*GetInterfaceProtocol)(void *self, UInt8 *intfProtocol);  /**< bInterfaceProtocol */
  IOReturn (*GetDeviceVendor)(void *self, UInt16 *devVendor);         /**< the device's idVendor */
  IOReturn (*GetDeviceProduct)(void *self, UInt16 *devProduct);       /**< the device's idProduct */
  IOReturn (*GetDeviceReleaseNumber)(void *self, UInt16 *devRelNum);  /**< the device's bcdDevice */
  IOReturn (*GetInterfaceNumber)(void *self, UInt8 *intfNumber);      /**< bInterfaceNumber */
  IOReturn (*GetAlternateSetting)(void *self, UInt8 *intfAltSetting); /**< the alternate setting presented */
  IOReturn (*GetNumEndpoints)(void *self,
                              UInt8 *intfNumEndpoints);      /**< the endpoint count, the highest pipe reference */
  IOReturn (*GetLocationID)(void *self, UInt32 *locationID); /**< the device's USB location ID */
  IOReturn (*GetPipeProperties)(void *self, UInt8 pipeRef, UInt8 *direction, UInt8 *number, UInt8 *transferType,
                                UInt16 *maxPacketSize,
                                UInt8 *interval); /**< a pipe's direction (kUSBOut, kUSBIn), endpoint number, transfer
                                                     type, packet size in bytes and interval */
  IOReturn (*GetPipeStatus)(void *self, UInt8 pipeRef); /**< whether the pipe exists on an open interface
                                                           (kIOUSBUnknownPipeErr, kIOReturnNotOpen otherwise) */
  IOReturn (*AbortPipe)(void *self,
                        UInt8 pipeRef); /**< ends the pipe's pending asynchronous transfers with kIOReturnAborted */
  IOReturn (*ClearPipeStallBothEnds)(void *self,
                                     UInt8 pipeRef); /**< clears a halt of the pipe on the device and the host */
  IOReturn (*ReadPipeTO)(
      void *self, UInt8 pipeRef, void *buf, UInt32 *size, UInt32 noDataTimeout,
      UInt32 completionTimeout); /**< a timed read; *size is in/out: bytes asked for in, bytes received out (left
                                    unchanged on failure); kIOUSBTransactionTimeout at whichever timeout comes first */
  IOReturn (*WritePipeTO)(void *self, UInt8 pipeRef, void *buf, UInt32 size, UInt32 noDataTimeout,
                          UInt32 completionTimeout); /**< a timed write of size bytes */
  IOReturn (*ReadPipeAsync)(void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                            void *refcon); /**< submits a read of up to size bytes; the callback is called once, on the
                                              event source's run loop; buf stays the caller's until then */
  IOReturn (*WritePipeAsync)(void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                             void *refcon); /**< submits a write; completes as ReadPipeAsync does */
  /** A control request on the device's default pipe (pipeRef 0) for the open interface, such as
   * a class request addressed to it; wLenDone as for DeviceRequest. A closed interface gives
   * kIOReturnNotOpen, except for a printer interface's GET_DEVICE_ID (bmRequestType 0xA1,
   * bRequest 0, the interface's number in wIndex's high byte), which anyone may send, as on
   * Linux. Another pipe reference names no control pipe that is served: kIOReturnUnsupported
   * for a pipe of the open interface, else kIOUSBUnknownPipeErr. */
  IOReturn (*ControlRequest)(void *self, UInt8 pipeRef, IOUSBDevRequest *req);
} IOUSBInterfaceInterface190;

/* ---- registry ---- */
/** @brief A notification port: delivers matching notifications through its run-loop source. */
typedef struct IONotificationPort *IONotificationPortRef;

/**
 * @brief A dictionary that matches every service of a registry class; add "idVendor" and
 * "idProduct" numbers to narrow it.
 * @param name kIOUSBDeviceClassName or kIOUSBInterfaceClassName.
 * @return a new dictionary, the caller's (consumed by the calls that take it), or NULL.
 */
OSTREL_PLATFORM_API CFMutableDictionaryRef IOServiceMatching(const char *name);
/**
 * @brief An iterator over the services that match a dictionary, in registry order.
 * @param mainPort kIOMasterPortDefault.
 * @param matching the dictionary; one reference is consumed, also on failure.
 * @param existing where to write the iterator, the caller's to release with IOObjectRelease().
 * @return kIOReturnSuccess, or kIOReturnBadArgument for a dictionary that matches no class.
 */
OSTREL_PLATFORM_API kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                                               io_iterator_t *existing);
/**
 * @brief Steps an iterator.
 * @param iterator the iterator.
 * @return the next service, retained for the caller (release it with IOObjectRelease()), or 0 at
 *   the end.
 */
OSTREL_PLATFORM_API io_object_t IOIteratorNext(io_iterator_t iterator);
/**
 * @brief Rewinds an iterator to its first service; 0 does nothing.
 * @param iterator the iterator.
 */
OSTREL_PLATFORM_API void IOIteratorReset(io_iterator_t iterator);
/**
 * @brief Whether an iterator's services are still those of the registry.
 * @param iterator the iterator.
 * @return true while valid.
 */
OSTREL_PLATFORM_API boolean_t IOIteratorIsValid(io_iterator_t iterator);
/**
 * @brief Adds a reference to a registry object.
 * @param object a service or iterator.
 * @return kIOReturnSuccess, or kIOReturnBadArgument for no such object.
 */
OSTREL_PLATFORM_API kern_return_t IOObjectRetain(io_object_t object);
/**
 * @brief Gives back one reference to a registry object.
 * @param object a service or iterator.
 * @return kIOReturnSuccess, or kIOReturnBadArgument for no such object.
 */
OSTREL_PLATFORM_API kern_return_t IOObjectRelease(io_object_t object);
/**
 * @brief The registry class name of an object ("IOUSBDevice", "IOUSBInterface", ...).
 * @param object the object.
 * @param className a 128-byte buffer.
 * @return kIOReturnSuccess, or kIOReturnBadArgument for no such object.
 */
OSTREL_PLATFORM_API kern_return_t IOObjectGetClass(io_object_t object, char className[128]);
/**
 * @brief A property of a service, readable without opening the device: "idVendor",
 * "idProduct", "locationID", "USB Serial Number", "USB Vendor Name", "USB Product Name", ...
 * @param entry the service.
 * @param key the property's name.
 * @param allocator kCFAllocatorDefault.
 * @param options 0.
 * @return a new object (CFNumberRef or CFStringRef), the caller's to release, or NULL.
 */
OSTREL_PLATFORM_API CFTypeRef IORegistryEntryCreateCFProperty(io_service_t entry, CFStringRef key,
                                                              CFAllocatorRef allocator, UInt32 options);
/**
 * @brief The parent of a registry entry in the service plane: an interface's device.
 *
 * A device is the parent of the interfaces of its active configuration. A device has no parent
 * here, and an interface whose device has left has none any more.
 * @param entry the entry (a service).
 * @param plane kIOServicePlane.
 * @param parent where to write the parent, retained for the caller (IOObjectRelease()); 0 after
 *   every failure.
 * @return kIOReturnSuccess; kIOReturnNoDevice for a device or an interface whose device has
 *   left; kIOReturnBadArgument for another plane or an object that is no service.
 */
OSTREL_PLATFORM_API kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                                                io_registry_entry_t *parent);
/**
 * @brief The children of a registry entry in the service plane: a device's interfaces.
 * @param entry the entry (a service).
 * @param plane kIOServicePlane.
 * @param iterator where to write a new iterator over the children, in interface-number order
 *   (empty for an interface or a device that has left), the caller's to release; 0 after every
 *   failure.
 * @return kIOReturnSuccess; kIOReturnBadArgument for another plane or an object that is no
 *   service.
 */
OSTREL_PLATFORM_API kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                                                  io_iterator_t *iterator);
/**
 * @brief Makes the plug-in through which a service's user client is reached.
 * @param service the service.
 * @param pluginType kIOUSBDeviceUserClientTypeID or kIOUSBInterfaceUserClientTypeID, fitting the
 *   service's class.
 * @param interfaceType kIOCFPlugInInterfaceID.
 * @param theInterface where to write the plug-in, the caller's to Release; stays NULL on failure.
 * @param theScore where to write the plug-in's score.
 * @return kIOReturnSuccess; kIOReturnUnsupported for a type that does not fit; kIOReturnNoDevice
 *   for a service that has gone; kIOReturnBadArgument for no such service.
 */
OSTREL_PLATFORM_API kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                                    CFUUIDRef interfaceType,
                                                                    IOCFPlugInInterface ***theInterface,
                                                                    SInt32 *theScore);
/**
 * @brief Makes a notification port.
 * @param mainPort kIOMasterPortDefault.
 * @return the port, destroyed with IONotificationPortDestroy(), or NULL.
 */
OSTREL_PLATFORM_API IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
/**
 * @brief The port's run-loop source: add it to a run loop to receive its notifications there.
 * @param notify the port.
 * @return the source, owned by the port.
 */
OSTREL_PLATFORM_API CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
/**
 * @brief Destroys a port and its source; its notifications end.
 * @param notify the port.
 */
OSTREL_PLATFORM_API void IONotificationPortDestroy(IONotificationPortRef notify);
/**
 * @brief Asks to be called back through a port when services that match a dictionary arrive
 * (kIOFirstMatchNotification) or leave (kIOTerminatedNotification).
 *
 * The notification is armed once the iterator has been stepped to its end; the first time that
 * is the caller's to do, since it starts out holding the matching services present already.
 * @param notifyPort the port.
 * @param notificationType kIOFirstMatchNotification or kIOTerminatedNotification.
 * @param matching the dictionary; its reference is consumed.
 * @param callback called on the port's run loop with @p refCon and the iterator.
 * @param refCon handed to the callback.
 * @param notification where to write the iterator, the caller's to release.
 * The iterator of a first-match notification starts with the services that match now, that of
 * a terminated notification empty; the callback then hands it the services that arrived (or
 * left) since. A service that left keeps its properties for the caller that holds it, and its
 * user clients answer kIOReturnNoDevice.
 * @return kIOReturnSuccess; kIOReturnUnsupported for another notification type;
 *   kIOReturnBadArgument for a bad port or dictionary.
 */
OSTREL_PLATFORM_API kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                                                   const char *notificationType,
                                                                   CFDictionaryRef matching,
                                                                   IOServiceMatchingCallback callback, void *refCon,
                                                                   io_iterator_t *notification);

OSTREL_EXTERN_C_END

#endif
