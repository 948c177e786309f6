/*
 * The USB service registry and its user clients, as the library and its callers use them:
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
 */
#ifndef OSTREL_PLATFORM_IOKITUSB_H
#define OSTREL_PLATFORM_IOKITUSB_H

#include "OstrelUsbXface/platform/CoreFoundation.h"

OSTREL_EXTERN_C_BEGIN

typedef SInt32 kern_return_t;
typedef kern_return_t IOReturn;
typedef UInt32 mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_service_t;
typedef io_object_t io_registry_entry_t;
typedef char io_name_t[128];
typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void *LPVOID;
typedef CFUUIDBytes REFIID;
typedef int boolean_t;

#define kIOMasterPortDefault ((mach_port_t)0)
#define kIOMainPortDefault kIOMasterPortDefault

/* ---- status codes ---- */
#define kIOReturnSuccess ((IOReturn)0)
#define kIOReturnError ((IOReturn)0xE00002BC)
#define kIOReturnNoMemory ((IOReturn)0xE00002BD)
#define kIOReturnNoResources ((IOReturn)0xE00002BE)
#define kIOReturnNoDevice ((IOReturn)0xE00002C0)
#define kIOReturnNotPrivileged ((IOReturn)0xE00002C1)
#define kIOReturnBadArgument ((IOReturn)0xE00002C2)
#define kIOReturnExclusiveAccess ((IOReturn)0xE00002C5)
#define kIOReturnUnsupported ((IOReturn)0xE00002C7)
#define kIOReturnInternalError ((IOReturn)0xE00002C9)
#define kIOReturnIOError ((IOReturn)0xE00002CA)
#define kIOReturnNotOpen ((IOReturn)0xE00002CD)
#define kIOReturnBusy ((IOReturn)0xE00002D5)
#define kIOReturnTimeout ((IOReturn)0xE00002D6)
#define kIOReturnNotPermitted ((IOReturn)0xE00002E2)
#define kIOReturnUnderrun ((IOReturn)0xE00002E7)
#define kIOReturnOverrun ((IOReturn)0xE00002E8)
#define kIOReturnAborted ((IOReturn)0xE00002EB)
#define kIOReturnNotResponding ((IOReturn)0xE00002ED)
#define kIOUSBPipeStalled ((IOReturn)0xE000404F)
#define kIOUSBTransactionTimeout ((IOReturn)0xE0004051)
#define kIOUSBNoAsyncPortErr ((IOReturn)0xE000405F)
#define kIOUSBUnknownPipeErr ((IOReturn)0xE0004061)

/* COM results of QueryInterface */
#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_POINTER ((HRESULT)0x80000005)

/* ---- USB values ---- */
enum { kUSBOut = 0, kUSBIn = 1, kUSBNone = 2, kUSBAnyDirn = 3 };
enum { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3, kUSBAnyType = 0xFF };
enum { kUSBDeviceDesc = 1, kUSBConfDesc = 2, kUSBStringDesc = 3, kUSBInterfaceDesc = 4, kUSBEndpointDesc = 5 };
enum { kUSBRqGetDescriptor = 6 };
enum {
  kUSBDeviceSpeedLow = 0,
  kUSBDeviceSpeedFull = 1,
  kUSBDeviceSpeedHigh = 2,
  kUSBDeviceSpeedSuper = 3,
  kUSBDeviceSpeedSuperPlus = 4,
  kUSBDeviceSpeedUnknown = 0xFF
};
#define kIOUSBFindInterfaceDontCare ((UInt16)0xFFFF)

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kIOUSBInterfaceClassName "IOUSBInterface"
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOTerminatedNotification "IOServiceTerminate"
#define kIOServicePlane "IOService"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"
/*
 * What the registry also tells of a device entry: its bus number and device address (numbers;
 * absent when the bus has none), its speed (a number, kUSBDeviceSpeed...), bcdUSB (a number),
 * its device node (a string, e.g. "/dev/bus/usb/001/007"; absent when it has none) and the
 * descriptor of its active configuration with every alternate setting (data; absent when it has
 * none). An interface entry has bAlternateSetting, bInterfaceSubClass, bInterfaceProtocol and
 * bNumEndpoints beside bInterfaceNumber and bInterfaceClass, and the kernel driver bound to it
 * when the device was found (a string; absent when none is).
 */
#define kUSBDevicePropertyBusNumber "USB Bus Number"
#define kUSBDevicePropertyAddress "USB Address"
#define kUSBDevicePropertySpeed "Device Speed"
#define kUSBDevicePropertyUSBVersion "bcdUSB"
#define kUSBDevicePropertyNode "Device Node"
#define kUSBDevicePropertyConfiguration "Configuration Descriptor"
#define kUSBInterfacePropertyKernelDriver "Kernel Driver"

/* ---- plug-in and user-client type IDs (constant UUIDs) ---- */
#define kIOUSBDeviceUserClientTypeID                                                                          \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5, 0x4F, 0x00, 0x0A, \
                                 0x27, 0x05, 0x28, 0x61)
#define kIOUSBInterfaceUserClientTypeID                                                                       \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x2D, 0x97, 0x86, 0xC6, 0x9E, 0xF3, 0x11, 0xD4, 0xAD, 0x51, 0x00, 0x0A, \
                                 0x27, 0x05, 0x28, 0x61)
#define kIOCFPlugInInterfaceID                                                                                \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, 0x50, \
                                 0xE4, 0xC6, 0x42, 0x6F)
#define kIOUSBDeviceInterfaceID                                                                               \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45, 0x00, 0x0A, \
                                 0x27, 0x05, 0x28, 0x61)
#define kIOUSBInterfaceInterfaceID190                                                                         \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x8F, 0xDB, 0x84, 0x55, 0x74, 0xA6, 0x11, 0xD6, 0x97, 0xB1, 0x00, 0x30, \
                                 0x65, 0xD3, 0x60, 0x8E)

/* ---- callbacks ---- */
/* refcon as given at submission, the transfer's status, the bytes moved as a pointer-sized value */
typedef void (*IOAsyncCallback1)(void *refcon, IOReturn result, void *arg0);
typedef void (*IOServiceMatchingCallback)(void *refcon, io_iterator_t iterator);

/* ---- requests ---- */
typedef struct {
  UInt8 bmRequestType;
  UInt8 bRequest;
  UInt16 wValue;
  UInt16 wIndex;
  UInt16 wLength;
  void *pData;
  UInt32 wLenDone; /* set by the platform: bytes of the data stage actually transferred */
} IOUSBDevRequest;

typedef struct {
  UInt16 bInterfaceClass;
  UInt16 bInterfaceSubClass;
  UInt16 bInterfaceProtocol;
  UInt16 bAlternateSetting;
} IOUSBFindInterfaceRequest;

/* ---- the COM-style tables ---- */
#define OSTREL_IUNKNOWN_MEMBERS                                  \
  void *_reserved;                                               \
  HRESULT (*QueryInterface)(void *self, REFIID iid, LPVOID *ppv); \
  ULONG (*AddRef)(void *self);                                   \
  ULONG (*Release)(void *self)

typedef struct IOCFPlugInInterfaceStruct {
  OSTREL_IUNKNOWN_MEMBERS;
  UInt16 version;
  UInt16 revision;
} IOCFPlugInInterface;

typedef struct IOUSBDeviceStruct {
  OSTREL_IUNKNOWN_MEMBERS;
  IOReturn (*USBDeviceOpen)(void *self);
  IOReturn (*USBDeviceClose)(void *self);
  IOReturn (*GetDeviceClass)(void *self, UInt8 *devClass);
  IOReturn (*GetDeviceSubClass)(void *self, UInt8 *devSubClass);
  IOReturn (*GetDeviceProtocol)(void *self, UInt8 *devProtocol);
  IOReturn (*GetDeviceVendor)(void *self, UInt16 *devVendor);
  IOReturn (*GetDeviceProduct)(void *self, UInt16 *devProduct);
  IOReturn (*GetDeviceReleaseNumber)(void *self, UInt16 *devRelNum);
  IOReturn (*GetLocationID)(void *self, UInt32 *locationID);
  IOReturn (*DeviceRequest)(void *self, IOUSBDevRequest *req);
  IOReturn (*CreateInterfaceIterator)(void *self, IOUSBFindInterfaceRequest *req, io_iterator_t *iter);
} IOUSBDeviceInterface;

typedef struct IOUSBInterfaceStruct190 {
  OSTREL_IUNKNOWN_MEMBERS;
  IOReturn (*CreateInterfaceAsyncEventSource)(void *self, CFRunLoopSourceRef *source);
  CFRunLoopSourceRef (*GetInterfaceAsyncEventSource)(void *self);
  IOReturn (*USBInterfaceOpen)(void *self);
  IOReturn (*USBInterfaceClose)(void *self);
  IOReturn (*GetInterfaceClass)(void *self, UInt8 *intfClass);
  IOReturn (*GetInterfaceSubClass)(void *self, UInt8 *intfSubClass);
  IOReturn (*GetInterfaceProtocol)(void *self, UInt8 *intfProtocol);
  IOReturn (*GetDeviceVendor)(void *self, UInt16 *devVendor);
  IOReturn (*GetDeviceProduct)(void *self, UInt16 *devProduct);
  IOReturn (*GetDeviceReleaseNumber)(void *self, UInt16 *devRelNum);
  IOReturn (*GetInterfaceNumber)(void *self, UInt8 *intfNumber);
  IOReturn (*GetAlternateSetting)(void *self, UInt8 *intfAltSetting);
  IOReturn (*GetNumEndpoints)(void *self, UInt8 *intfNumEndpoints);
  IOReturn (*GetLocationID)(void *self, UInt32 *locationID);
  IOReturn (*GetPipeProperties)(void *self, UInt8 pipeRef, UInt8 *direction, UInt8 *number, UInt8 *transferType,
                                UInt16 *maxPacketSize, UInt8 *interval);
  IOReturn (*GetPipeStatus)(void *self, UInt8 pipeRef);
  IOReturn (*AbortPipe)(void *self, UInt8 pipeRef);
  IOReturn (*ClearPipeStallBothEnds)(void *self, UInt8 pipeRef);
  /* size is in/out: bytes asked for in, bytes received out (left unchanged on failure). */
  IOReturn (*ReadPipeTO)(void *self, UInt8 pipeRef, void *buf, UInt32 *size, UInt32 noDataTimeout,
                         UInt32 completionTimeout);
  IOReturn (*WritePipeTO)(void *self, UInt8 pipeRef, void *buf, UInt32 size, UInt32 noDataTimeout,
                          UInt32 completionTimeout);
  IOReturn (*ReadPipeAsync)(void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                            void *refcon);
  IOReturn (*WritePipeAsync)(void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                             void *refcon);
} IOUSBInterfaceInterface190;

/* ---- registry ---- */
typedef struct IONotificationPort *IONotificationPortRef;

/* A dictionary that matches every service of the class, or NULL. The caller owns it. */
OSTREL_PLATFORM_API CFMutableDictionaryRef IOServiceMatching(const char *name);
/* Consumes one reference of matching, also on failure. */
OSTREL_PLATFORM_API kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                                               io_iterator_t *existing);
OSTREL_PLATFORM_API io_object_t IOIteratorNext(io_iterator_t iterator);
OSTREL_PLATFORM_API void IOIteratorReset(io_iterator_t iterator);
OSTREL_PLATFORM_API boolean_t IOIteratorIsValid(io_iterator_t iterator);
OSTREL_PLATFORM_API kern_return_t IOObjectRetain(io_object_t object);
OSTREL_PLATFORM_API kern_return_t IOObjectRelease(io_object_t object);
/* Writes the registry class name ("IOUSBDevice", "IOUSBInterface", ...) into a 128-byte buffer. */
OSTREL_PLATFORM_API kern_return_t IOObjectGetClass(io_object_t object, char className[128]);
/* The service's property (e.g. "idVendor", "idProduct", "locationID", "USB Serial Number"), or NULL. */
OSTREL_PLATFORM_API CFTypeRef IORegistryEntryCreateCFProperty(io_service_t entry, CFStringRef key,
                                                             CFAllocatorRef allocator, UInt32 options);
/*
 * The service plane's relation: a device is the parent of the interfaces of its active
 * configuration, and they are its children, in interface-number order. The parent comes
 * retained for the caller; a device has no parent here (kIOReturnNoDevice, as for an interface
 * whose device has left), and *parent is then 0. The children come in a new iterator, empty for
 * an interface or a device that has left. Another plane than kIOServicePlane, or an object that
 * is no service, is refused with kIOReturnBadArgument. The out-value is 0 after every failure
 * of the call's own.
 */
OSTREL_PLATFORM_API kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                                               io_registry_entry_t *parent);
OSTREL_PLATFORM_API kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                                                 io_iterator_t *iterator);
/* *theInterface stays NULL on failure. */
OSTREL_PLATFORM_API kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                                    CFUUIDRef interfaceType,
                                                                    IOCFPlugInInterface ***theInterface,
                                                                    SInt32 *theScore);
OSTREL_PLATFORM_API IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
OSTREL_PLATFORM_API CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
OSTREL_PLATFORM_API void IONotificationPortDestroy(IONotificationPortRef notify);
/* Consumes matching. The notification is armed once *notification has been iterated to its end. */
OSTREL_PLATFORM_API kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                                                   const char *notificationType,
                                                                   CFDictionaryRef matching,
                                                                   IOServiceMatchingCallback callback,
                                                                   void *refCon, io_iterator_t *notification);

OSTREL_EXTERN_C_END

#endif
