/**
 * @file PlatformControl.h
 * @brief What a program (a test, the tool) tells the platform layer: which bus the registry
 * uses, chosen from the table of buses the platform knows, and the simulator's test hooks that
 * tests read: the log of platform calls, fault injection, and counts of the objects still alive.
 * The library itself never calls any of this.
 *
 * The test hooks are part of the platform library's API (its ABI version OSTREL_1.0) as much as
 * the simulated bus (SimulatedBus.h) is: they are how a driver's tests check call order, make
 * any platform call fail, and find leaks. They work on every bus, the libusb one included, and
 * cost nothing while off. The table of buses (busKinds(), useBus()) came with OSTREL_1.1. C
 * programs choose the bus with BusSelection.h.
 *
 * Threads: every function here may be called from any thread; the log and the faults are
 * process-wide.
 */
#ifndef OSTREL_PLATFORM_PLATFORMCONTROL_H
#define OSTREL_PLATFORM_PLATFORMCONTROL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"

/** @brief The platform layer's program-facing API: the bus choice and the simulator's test hooks. */
namespace ostrel::platform {

/** @brief The names of the buses in the table of every build (the rows of busKinds()). */
inline constexpr const char kLibusbBus[] = "libusb";         ///< real devices through libusb
inline constexpr const char kSamplePrinterBus[] = "sample";  ///< the built-in sample printer
inline constexpr const char kSimulatedFileBus[] = "sim";     ///< a simulated bus that a JSON file describes

/** @brief What a bus of the table needs to be made, besides its name. */
enum class BusNeed : std::uint8_t {
  nothing,   ///< nothing: the bus is built into the platform (the sample printer)
  filePath,  ///< the path of the file that describes the bus, given to useBus() (a simulated bus)
  libusb,    ///< libusb in the build (BusKind::inThisBuild) and the USB devices of the system
};

/**
 * @brief One bus a program can choose: a row of the platform's table of buses.
 *
 * The strings are the platform's own and live as long as the program.
 */
struct BusKind {
  /** How useBus() names it: kLibusbBus, kSamplePrinterBus, kSimulatedFileBus. */
  const char *name = "";
  /**
   * What choosing it does, one sentence a program's help can show for its option ("Use a
   * simulated USB bus described by this JSON file (its format: `man 5 ostrel-usb-simulator`)").
   */
  const char *summary = "";
  /**
   * How a message names the bus in use: "real USB devices", "the built-in sample printer", "the
   * simulated bus" (a program adds " in " and the path for a bus made from a file).
   */
  const char *shownAs = "";
  /** What it needs besides its name. */
  BusNeed need = BusNeed::nothing;
  /** false when this build left out what it needs (a build without libusb). */
  bool inThisBuild = true;
  /** The bus the registry uses when the program chooses none (the libusb bus). */
  bool isDefault = false;
};

/**
 * @brief The buses a program can choose, in the table's order, the default first.
 * @return every row; the same list for the life of the program.
 */
OSTREL_PLATFORM_API const std::vector<BusKind> &busKinds();
/**
 * @brief One row of the table.
 * @param name the bus's name (BusKind::name).
 * @return the row, or NULL when no bus has that name.
 */
OSTREL_PLATFORM_API const BusKind *findBusKind(const std::string &name);

/** @brief How useBus() makes the bus it installs. */
struct BusSettings {
  /**
   * A simulated bus waits its timeouts out in real time, whatever its description says: a
   * person watching a tool expects a timeout of 2000 ms to take two seconds. false leaves the
   * bus as described (the sample printer in virtual time; a JSON file's "realTime").
   */
  bool simulatedInRealTime = false;
  /**
   * The libusb bus gives an interface whose kernel driver it detached to open it back to that
   * driver when it releases it. false leaves the driver detached, for printers that misbehave
   * when the kernel's printer driver takes them again after a job (the print server's
   * no-reattach quirk). Other buses have no kernel drivers.
   */
  bool giveKernelDriversBack = true;
};

/**
 * @brief Makes the registry use a bus of the table (C: BusSelection.h).
 *
 * Services of the bus used before become stale, except when nothing could be made: then the
 * bus in use stays.
 * @param name the bus's name (BusKind::name).
 * @param argument what the bus needs (BusKind::need): the file's path for BusNeed::filePath,
 *   empty for the others.
 * @param settings how the bus is made.
 * @param message where to put, on failure, what went wrong in words a person can act on (for a
 *   JSON file, what is wrong and where); may be NULL; untouched on success.
 * @return `kIOReturnSuccess` when the bus is installed;
 *   `kIOReturnBadArgument` when no bus has that name, an argument is given to a bus that takes
 *   none, or the file cannot be read or is no valid description (the bus in use is then
 *   unchanged);
 *   for the libusb bus, the status that libusb's start was turned into (`kIOReturnNoMemory`,
 *   `kIOReturnNotPrivileged`, `kIOReturnError`, ...), or `kIOReturnUnsupported` in a build
 *   without libusb: the registry then sees no devices at all;
 *   `kIOReturnNoMemory` when memory ran out (the bus in use is then unchanged).
 */
OSTREL_PLATFORM_API IOReturn useBus(const std::string &name, const std::string &argument = {},
                                    const BusSettings &settings = {}, std::string *message = nullptr);

/**
 * @brief Makes the registry use real devices through libusb (C: OstrelBusUseLibusb()); the same
 * as useBus(kLibusbBus).
 *
 * A program that chooses no bus gets this one at its first registry call. Services of the bus
 * used before become stale.
 * @return `kIOReturnSuccess`, or the status that libusb's start was turned into (the registry
 *   then sees no devices).
 */
OSTREL_PLATFORM_API IOReturn useLibusbBus();

/** @brief One call of a platform operation in the call log, as the registry saw it. */
struct PlatformCall {
  /**
   * The operation's own name: "IOServiceMatching", "IOServiceGetMatchingServices",
   * "IOIteratorNext", "IOIteratorReset", "IOObjectRelease", "IOCreatePlugInInterfaceForService",
   * "QueryInterface", "AddRef", "Release", a user-client member such as "USBInterfaceOpen",
   * "GetPipeProperties", "ReadPipeTO", "DeviceRequest", "CreateInterfaceIterator",
   * "IONotificationPortCreate", "IOServiceAddMatchingNotification", "IONotificationPortDestroy",
   * and "sleep" for the clock seam of tests.
   */
  std::string name;
  /**
   * The call's integer arguments in declaration order, pointers left out; an in/out size is
   * logged with its value on entry. DeviceRequest logs bmRequestType, bRequest, wValue, wIndex,
   * wLength. "sleep" logs its seconds. A simulated transfer that timed out in virtual time shows
   * it in its arguments (the timeouts) and its status.
   */
  std::vector<std::int64_t> args;
  /** A string argument, if any (the class name of IOServiceMatching, the notification type). */
  std::string text;
  /** What the call returned (0 for calls that return no status). */
  IOReturn status = kIOReturnSuccess;
};

/**
 * @brief Turns the call log on or off. It is off until enabled; while on, every registry and
 * user-client call is appended.
 * @param enabled true to log.
 */
OSTREL_PLATFORM_API void setCallLogEnabled(bool enabled);
/**
 * @brief The calls logged so far, oldest first.
 * @return a copy of the log.
 */
OSTREL_PLATFORM_API std::vector<PlatformCall> callLog();
/** @brief Empties the call log. */
OSTREL_PLATFORM_API void clearCallLog();
/**
 * @brief Appends a call of the program's own (the sleep seam of tests) to the log, while it is on.
 * @param call the call to log.
 */
OSTREL_PLATFORM_API void recordCall(const PlatformCall &call);

/**
 * @brief Which calls of an operation an injected fault makes fail: calls number skip + 1 up to
 * skip + times, counted from the injection; times 0 means every call from skip + 1 on.
 */
struct FaultSchedule {
  /** Calls that succeed first. */
  unsigned skip = 0;
  /** Calls that fail after them; 0 means every call from then on. */
  unsigned times = 1;
  /** @brief The next call fails. @return the schedule. */
  static FaultSchedule next() { return {0, 1}; }
  /** @brief The k-th call from now fails (k from 1). @param k which call. @return the schedule. */
  static FaultSchedule nth(unsigned k) { return {k - 1, 1}; }
  /** @brief Every call fails until clearFaults(). @return the schedule. */
  static FaultSchedule always() { return {0, 0}; }
};

/**
 * @brief Makes the named operation return a status instead of doing its work, on the scheduled
 * calls.
 *
 * Operations that return an object rather than a status (IOServiceMatching,
 * IONotificationPortCreate, the CoreFoundation Create functions such as "CFDataCreateMutable",
 * "CFStringCreateMutable", "CFArrayCreateMutable", "CFNumberCreate") return NULL instead. A
 * failed call writes nothing through its out-pointers, except CreateInterfaceAsyncEventSource,
 * which leaves its out-variable NULL on every failure.
 * @param operation the operation's name, as in PlatformCall::name ("ReadPipeTO",
 *   "USBInterfaceOpen", "CFDataCreateMutable", ...).
 * @param status the status the failed calls return (ignored for operations that return NULL).
 * @param schedule which calls fail, counted from this call on.
 */
OSTREL_PLATFORM_API void injectFault(const std::string &operation, IOReturn status,
                                     FaultSchedule schedule = FaultSchedule::next());
/** @brief Removes every injected fault. */
OSTREL_PLATFORM_API void clearFaults();

/**
 * @brief Pauses fault injection. While paused (pauses nest: each pauseFaults() needs its
 * resumeFaults()), every call does its work: no injected fault fires, and the calls count
 * neither against a schedule nor as fault points. A test pauses to look at the state a faulted
 * run left, or around its own platform calls.
 */
OSTREL_PLATFORM_API void pauseFaults();
/** @brief Ends one pauseFaults(). */
OSTREL_PLATFORM_API void resumeFaults();

/**
 * @brief The calls of one operation that an injected fault could make fail, counted while
 * counting is on (paused calls excepted).
 *
 * What a sweep learns from one clean run of a scenario before it fails each of those calls in
 * turn. The names are those injectFault() takes, so the counts also hold the CoreFoundation
 * Create functions that the call log leaves out.
 */
struct FaultPoint {
  std::string operation;  ///< the operation's name, as injectFault() takes it
  unsigned calls = 0;     ///< how many calls of it were counted
};
/**
 * @brief Turns the counting of fault points on or off.
 * @param enabled true to count, false to stop counting (what was counted stays).
 */
OSTREL_PLATFORM_API void setFaultPointCountingEnabled(bool enabled);
/**
 * @brief The fault points counted so far, in the order of each operation's first call.
 * @return one entry per operation called.
 */
OSTREL_PLATFORM_API std::vector<FaultPoint> faultPoints();
/** @brief Empties the fault points counted so far. */
OSTREL_PLATFORM_API void clearFaultPoints();

/** @brief Counts of the platform's objects alive now, for leak checks in tests. */
struct LiveObjects {
  std::size_t ioObjects = 0;    ///< services and iterators not yet released with IOObjectRelease
  std::size_t plugIns = 0;      ///< plug-in interfaces not yet released
  std::size_t userClients = 0;  ///< device and interface user clients not yet released
  std::size_t cfObjects = 0;    ///< CoreFoundation objects, interned constants excluded
};
/**
 * @brief Counts the platform's objects alive now: a test that ends with the counts it started
 * with gave back everything it made.
 * @return the counts.
 */
OSTREL_PLATFORM_API LiveObjects liveObjects();

/**
 * @brief The reference count of a plug-in or user client.
 * @param plugInOrUserClient its address, as the library holds it (the `**` pointer).
 * @return the count, or 0 when no such object is alive.
 */
OSTREL_PLATFORM_API ULONG referenceCount(const void *plugInOrUserClient);

}  // namespace ostrel::platform

#endif
