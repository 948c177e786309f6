// What a program (a test, the tool) tells the platform layer: which bus the registry uses,
// and the diagnostics that tests read: the log of platform calls, fault injection, and counts
// of the objects still alive. The library itself never calls any of this.
#ifndef OSTREL_PLATFORM_PLATFORMCONTROL_H
#define OSTREL_PLATFORM_PLATFORMCONTROL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform {

// Makes the registry use real devices through libusb. A program that chooses no bus gets this
// one at its first registry call. Returns kIOReturnSuccess, or the status that libusb's start
// was turned into (the registry then sees no devices).
OSTREL_PLATFORM_API IOReturn useLibusbBus();

// One call of a platform operation, as the registry saw it.
//  name:   the operation's own name: "IOServiceMatching", "IOServiceGetMatchingServices",
//          "IOIteratorNext", "IOIteratorReset", "IOObjectRelease", "IOCreatePlugInInterfaceForService",
//          "QueryInterface", "AddRef", "Release", a user-client member such as "USBInterfaceOpen",
//          "GetPipeProperties", "ReadPipeTO", "DeviceRequest", "CreateInterfaceIterator",
//          "IONotificationPortCreate", "IOServiceAddMatchingNotification", "IONotificationPortDestroy",
//          and "sleep" for the clock seam of tests.
//  args:   the call's integer arguments in declaration order, pointers left out; an in/out size
//          is logged with its value on entry. DeviceRequest logs bmRequestType, bRequest, wValue,
//          wIndex, wLength; the interface's ControlRequest logs its pipe reference, then the same. "sleep" logs its seconds. A simulated transfer that timed out in
//          virtual time shows it in its arguments (the timeouts) and its status.
//  text:   a string argument, if any (the class name of IOServiceMatching, the notification type).
//  status: what the call returned (0 for calls that return no status).
struct PlatformCall {
  std::string name;
  std::vector<std::int64_t> args;
  std::string text;
  IOReturn status = kIOReturnSuccess;
};

// The log is off until enabled; while on, every registry and user-client call is appended.
OSTREL_PLATFORM_API void setCallLogEnabled(bool enabled);
OSTREL_PLATFORM_API std::vector<PlatformCall> callLog();
OSTREL_PLATFORM_API void clearCallLog();
// Lets a seam outside the platform (the sleep of tests) appear in the same log.
OSTREL_PLATFORM_API void recordCall(const PlatformCall &call);

// Which calls of an operation fail: calls number skip+1 up to skip+times (counted from the
// injection); times 0 means every call from skip+1 on.
struct FaultSchedule {
  unsigned skip = 0;
  unsigned times = 1;
  static FaultSchedule next() { return {0, 1}; }
  static FaultSchedule nth(unsigned k) { return {k - 1, 1}; }
  static FaultSchedule always() { return {0, 0}; }
};

// Makes the named operation (a name as in PlatformCall) return status instead of doing its
// work, on the scheduled calls. Operations that return an object rather than a status
// (IOServiceMatching, IONotificationPortCreate, the CoreFoundation Create functions such as
// "CFDataCreateMutable", "CFStringCreateMutable", "CFArrayCreateMutable", "CFNumberCreate")
// return NULL instead. A failed call writes nothing through its out-pointers, except
// CreateInterfaceAsyncEventSource, which leaves its out-variable NULL on every failure.
OSTREL_PLATFORM_API void injectFault(const std::string &operation, IOReturn status,
                                     FaultSchedule schedule = FaultSchedule::next());
OSTREL_PLATFORM_API void clearFaults();

// While paused (pauses nest: each pauseFaults needs its resumeFaults), every call does its work:
// no injected fault fires, and the calls count neither against a schedule nor as fault points.
// A test pauses to look at the state a faulted run left, or around its own platform calls.
OSTREL_PLATFORM_API void pauseFaults();
OSTREL_PLATFORM_API void resumeFaults();

// The calls that an injected fault could make fail, counted per operation while counting is on
// (paused calls excepted): what a sweep learns from one clean run of a scenario before it fails
// each of those calls in turn. The names are those injectFault takes, so the counts also hold
// the CoreFoundation Create functions that the call log leaves out. In the order of each
// operation's first call; counting starts empty and clearFaultPoints empties it again.
struct FaultPoint {
  std::string operation;
  unsigned calls = 0;
};
OSTREL_PLATFORM_API void setFaultPointCountingEnabled(bool enabled);
OSTREL_PLATFORM_API std::vector<FaultPoint> faultPoints();
OSTREL_PLATFORM_API void clearFaultPoints();

// Objects of the platform that are alive now, for leak checks in tests.
struct LiveObjects {
  std::size_t ioObjects = 0;    // services and iterators not yet released with IOObjectRelease
  std::size_t plugIns = 0;      // plug-in interfaces not yet released
  std::size_t userClients = 0;  // device and interface user clients not yet released
  std::size_t cfObjects = 0;    // CoreFoundation objects, interned constants excluded
};
OSTREL_PLATFORM_API LiveObjects liveObjects();

// The reference count of a plug-in or user client (its address as the library holds it), or 0
// when no such object is alive.
OSTREL_PLATFORM_API ULONG referenceCount(const void *plugInOrUserClient);

}  // namespace ostrel::platform

#endif
