/**
 * @file BusSelection.h
 * @brief Choosing from C which bus the registry uses: real devices, the built-in sample printer,
 * or a simulated bus described in a JSON file.
 *
 * The library itself never chooses a bus and reads no environment variable or configuration
 * file: the program does, once, before its first call of the library (typically at the top of
 * `main`). A program that chooses nothing gets the libusb bus at its first registry call.
 *
 * C++ programs can do the same, and script the simulated devices, through
 * `OstrelUsbXface/platform/SimulatedBus.h` and `OstrelUsbXface/platform/PlatformControl.h`.
 *
 * Threads: each function may be called from any thread, but a change of bus while other threads
 * are inside the library makes the services they hold stale (their calls then fail with
 * `kIOReturnNoDevice`). Choose the bus before the first handle is created.
 *
 * A search that finds nothing means two things on the bus of real devices: no printer is attached,
 * or the machine's USB cannot be reached at all (a container given none of the host's devices).
 * OstrelBusGetReach() tells them apart.
 *
 * These functions live in `libOstrelPlatform`; `#include <OstrelUsbXface/platform/BusSelection.h>`.
 * C99 or later, or C++.
 */
#ifndef OSTREL_PLATFORM_BUSSELECTION_H
#define OSTREL_PLATFORM_BUSSELECTION_H

#include <stddef.h>

#include "OstrelUsbXface/platform/IOKitUSB.h"

OSTREL_EXTERN_C_BEGIN

/**
 * @brief Makes the registry reach the USB devices of this machine through libusb.
 *
 * Services of a bus used before become stale. A program that never chooses a bus gets this one
 * at its first registry call, so calling this is only needed to learn whether libusb started,
 * or to come back from a simulated bus.
 *
 * @return `kIOReturnSuccess` when libusb started. Otherwise the status libusb's start was turned
 *   into (`kIOReturnNoMemory`, `kIOReturnNotPrivileged`, `kIOReturnError`, ...), or
 *   `kIOReturnUnsupported` in a build without libusb; the registry then sees no devices at all,
 *   and every search finds nothing.
 */
OSTREL_PLATFORM_API IOReturn OstrelBusUseLibusb(void);

/**
 * @brief Makes the registry see one simulated device only: the built-in sample printer.
 *
 * The sample printer has vendor ID 0x3A5C, product ID 0x0101, serial number "OST0001", and two
 * interfaces: interface 0 of class 7 (printer) with bulk OUT 0x01 and bulk IN 0x82, and
 * interface 1 of class 255 (vendor-specific) with bulk OUT 0x03 and bulk IN 0x84, all with
 * 64-byte packets. A write to 0x01 that starts with "ID?" is answered on 0x82 with
 * "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;", one that starts with "STATUS?" with "READY", and
 * anything else is echoed back. The vendor request 0xA0 writes the controller's memory.
 *
 * The bus runs in virtual time: a read that finds no data fails with `kIOUSBTransactionTimeout`
 * at once instead of waiting for its timeout, so tests of timeouts run without delay. (The same
 * printer in real time: load its JSON description, shown in docs/simulator.md, with
 * `"realTime": true` through OstrelBusUseSimulatedFile().)
 *
 * Services of a bus used before become stale; each call installs a fresh sample printer.
 *
 * @return `kIOReturnSuccess`, or `kIOReturnNoMemory` when the bus could not be made (the bus in
 *   use is then unchanged).
 */
OSTREL_PLATFORM_API IOReturn OstrelBusUseSamplePrinter(void);

/**
 * @brief Makes the registry use the simulated bus that a JSON file describes.
 *
 * The format (devices, interfaces, endpoints, scripted answers, injected failures, `realTime`)
 * is described in docs/simulator.md and in the manual page ostrel-usb-simulator(5). Either the whole document is valid
 * and its bus is installed, or nothing changes.
 *
 * @param path the file's path (a NUL-terminated string).
 * @param message where to put, on failure, a message a person can read that says what is wrong
 *   and where (for example `devices[0]: unknown key "vendorID"`); NUL-terminated and cut to
 *   @p messageSize bytes. May be NULL. Left untouched on success.
 * @param messageSize the size in bytes of the block at @p message; 0 writes nothing.
 * @return `kIOReturnSuccess` when the bus is installed (services of the bus used before become
 *   stale); `kIOReturnBadArgument` when @p path is NULL, the file cannot be read, or the document
 *   is not a valid description (the bus in use is then unchanged); `kIOReturnNoMemory` when
 *   memory ran out.
 */
OSTREL_PLATFORM_API IOReturn OstrelBusUseSimulatedFile(const char *path, char *message, size_t messageSize);

/**
 * @brief Makes the registry use the bus of that name in the platform's table of buses, as the
 * three functions above do for theirs ("libusb", "sample", "sim").
 *
 * A bus that the platform adds later is chosen this way without a function of its own. The C++
 * API lists the table (busKinds() in PlatformControl.h): each bus's name, what it needs and a
 * line that says what it is.
 *
 * @param name the bus's name (a NUL-terminated string).
 * @param argument what the bus needs: the description's path for "sim", NULL or "" for the
 *   others.
 * @param message where to put, on failure, a message a person can read (NUL-terminated and cut
 *   to @p messageSize bytes); may be NULL. Left untouched on success.
 * @param messageSize the size in bytes of the block at @p message; 0 writes nothing.
 * @return `kIOReturnSuccess` when the bus is installed (services of the bus used before become
 *   stale); `kIOReturnBadArgument` when @p name is NULL or names no bus, or the argument does not
 *   suit the bus (a missing path, a path given to a bus that takes none, a file that is not a
 *   valid description); `kIOReturnUnsupported` when this build left the bus out; for "libusb",
 *   the status libusb's start was turned into; `kIOReturnNoMemory` when memory ran out. On
 *   failure the bus in use is unchanged, except for "libusb", whose failed start leaves the
 *   registry with no devices, as OstrelBusUseLibusb() does.
 */
OSTREL_PLATFORM_API IOReturn OstrelBusUse(const char *name, const char *argument, char *message, size_t messageSize);

/** @brief Whether the bus in use reaches devices at all, and if not, why (OstrelBusGetReach()). */
typedef enum OstrelBusReach {
  /** The bus reaches the devices there are: a search that finds nothing means none is attached. Every simulated bus
     reaches its devices. */
  kOstrelBusReachesDevices = 0,
  /** The machine has no USB device nodes (no /dev/bus/usb): it has no USB controller, or it is a container or a
     virtual machine given none of the host's USB devices. */
  kOstrelBusNoUsbOnThisMachine = 1,
  /** libusb did not start; OstrelBusUseLibusb() returns the status it gave. */
  kOstrelBusLibusbDidNotStart = 2,
  /** This build of the platform has no libusb, so no bus of real devices. */
  kOstrelBusWithoutLibusb = 3
} OstrelBusReach;

/**
 * @brief Says whether the bus in use reaches devices at all: tells "no printer is attached" from
 * "this machine's USB cannot be reached".
 *
 * When no bus was chosen yet, the default bus (libusb) is installed first, as at the first
 * registry call. The answer is the bus's as it was installed: a machine whose USB devices appear
 * later is seen once the bus is chosen again.
 *
 * @param message where to put, when the bus does not reach devices, a sentence a person can read
 *   that says why (for example `there is no /dev/bus/usb: no USB controller, or a container or
 *   virtual machine without the host's USB devices`); NUL-terminated and cut to @p messageSize
 *   bytes. May be NULL. Left untouched when the bus reaches devices.
 * @param messageSize the size in bytes of the block at @p message; 0 writes nothing.
 * @return kOstrelBusReachesDevices, or why not. Added with the platform's ABI version node
 *   OSTREL_1.2.
 */
OSTREL_PLATFORM_API OstrelBusReach OstrelBusGetReach(char *message, size_t messageSize);

OSTREL_EXTERN_C_END

#endif
