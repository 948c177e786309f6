/**
 * @file OstrelUsbInterface.h
 * @brief OstrelUsbInterface, one USB interface of an attached device: discovery, opening and
 * pipes, synchronous and asynchronous transfers.
 */
#ifndef OSTREL_USBINTERFACE_H
#define OSTREL_USBINTERFACE_H

#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

/**
 * @brief The callback of the data-object asynchronous read
 * (OstrelUsbInterface::RegisterAsyncReadCallback(AsyncReadCallback, CFMutableDataRef, void *)).
 *
 * Called on the thread whose run loop holds the interface's event source, while it runs that
 * run loop in the default mode.
 * @param status the transfer's status after stall recovery: `kIOReturnSuccess` when the read
 *   ended with a short (or empty) packet, or a cleared timeout or stall; otherwise the failure,
 *   for example `kIOReturnAborted` after OstrelUsbInterface::Close().
 * @param data the caller's data object: the bytes of the whole transfer (every full packet and
 *   the short one that ended it); none after a failure, a timeout or a stall.
 * @param refCon the caller's reference value from the registration, unchanged.
 */
typedef void (*AsyncReadCallback)(IOReturn status, CFMutableDataRef data, void *refCon);

/// The printer-class requests of OstrelUsbPrinterClass.h, which reach an interface object's user client.
namespace ostrel::printer {
class InterfaceRequests;
}

/**
 * @brief What the library's completion routine, OstrelUsbInterface::AsyncReadCompleted(), needs
 * of a read armed through the data-object overload.
 *
 * The object fills its own record (OstrelUsbInterface::mAsyncReadContext) at registration; a
 * completion works only with the record's copies, so later changes of the object's fields do not
 * reach a read already armed.
 */
struct AsyncReadContext {
  /** User client the read was submitted on, used for stall recovery and re-arming. */
  IOUSBInterfaceInterface190 **mUsbInterface;
  /** Pipe reference that is read; 0 means none. */
  UInt8 mPipeRef;
  /** Bytes each read asks for (the IN pipe's packet size); fewer end the transfer. */
  UInt32 mReadSize;
  /** Where the platform places the bytes (the object's read buffer). */
  UInt8 *mBuffer;
  /** The caller's data object; receives the transfer's bytes. Owned by the caller. */
  CFMutableDataRef mData;
  /** The caller's callback; NULL for none. */
  AsyncReadCallback mCallback;
  /** The caller's reference value, handed back to the callback. */
  void *mRefCon;
  // The library's own bookkeeping for the object's record, not part of what a completion
  // reports: reads submitted through the record that have not ended yet, and how many of them
  // Close has aborted (their completions are still on their way). A record filled by a caller
  // leaves both at 0.
  /** Reads submitted through the record that have not ended yet (the library's bookkeeping). */
  UInt32 mReadsInFlight;
  /** How many of those Close has aborted, their completions still on their way. */
  UInt32 mReadsAborted;
  /** @brief True while mData holds the full packets of a transfer that has not ended yet: the
   * next completion adds to them instead of emptying mData first. 0 in a record filled by a
   * caller. */
  bool mCollecting;
};

/**
 * @brief One USB interface of an attached device, reached through the platform's interface user
 * client.
 *
 * The object is a cursor over USB interface services: its searches and steps (FindInterface(),
 * FindNextInterface(), GetInterface(), GetNextInterface(), Initialize()) move its *current
 * interface*, releasing the user client of the one before without closing it. Close an open
 * interface before searching again.
 *
 * A typical life: construct with vendor ID, product ID and interface class (or use the C
 * functions of OstrelUsbXface.h), Open() (or WaitForDeviceToOpen()), Write() and Read(), Close(),
 * destroy. SendDataAndReturnResponse() does open, write, read and close in one call.
 *
 * Statuses: see OstrelUsbXface for #mStatus; docs/api.md has the table of every status and what
 * to do about it. Timeouts are in milliseconds, sizes in bytes.
 *
 * Threads and run loop: one thread at a time. The asynchronous reads and writes complete through
 * the interface's event source on the run loop of the thread that registered (or rearmed) them,
 * while that thread runs its run loop in the default mode.
 */
class OSTREL_USB_API OstrelUsbInterface : public OstrelUsbXface {
 public:
  /**
   * @brief Makes an object whose iterator runs over every USB interface service, and when all
   * three values are non-zero, stands it at the first interface with that identity
   * (FindInterface()).
   *
   * With a 0 among them no search is made and the object has no current interface until a
   * search or step.
   * @param vendorId vendor ID of the device; compared exactly.
   * @param productId product ID of the device; compared exactly.
   * @param interfaceClass `bInterfaceClass` of the interface, for example 7 (printer) or 255
   *   (vendor-specific).
   */
  OstrelUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
  /**
   * @brief Closes the current interface (as Close() does, whether or not it was open), releases
   * its user client, frees the read buffer, then releases the iterator and service.
   *
   * A read armed through the data-object overload is aborted by the close; its completion, if
   * the run loop delivers it later, no longer reaches the destroyed object. The event source is
   * not removed from the run loop: call DisarmAsyncReadCallback() first.
   */
  ~OstrelUsbInterface() override;

  /**
   * @brief Opens the current interface for exclusive use and prepares its pipes.
   *
   * Preparing the pipes finds the interface's first IN and first OUT pipe, clears their stalls
   * and allocates the read buffer of one IN packet. It is done for every interface except a
   * vendor-specific one (class 255) whose interface number is not 0, which is opened only. The
   * pipes are found again whenever the stored ones are not this interface's (after a step to
   * another interface); a repeated Open() of the same interface keeps them.
   *
   * A failed Open() leaves nothing claimed: when the open itself succeeded but what follows
   * failed, the interface is closed again before the failure is returned.
   * @return `kIOReturnSuccess` when the interface is open and its pipes ready (the status of the
   *   last platform call of the preparation); `kIOReturnNoDevice` without a current interface;
   *   `kIOReturnExclusiveAccess` while another client holds it (WaitForDeviceToOpen() retries on
   *   this one); otherwise the platform's failure. Also left in #mStatus.
   */
  IOReturn Open() override;
  /**
   * @brief Aborts what is pending on the IN pipe, clears the stalls of both pipes and gives the
   * interface back.
   *
   * The object keeps its current interface and its pipes and can be opened again. Without a
   * current interface nothing happens. An asynchronous read still pending completes with
   * `kIOReturnAborted`. The outcome, the status of giving the interface back, is in #mStatus.
   */
  void Close() override;

  // discovery
  /**
   * @brief Searches, from the first service, for the first interface with exactly this identity
   * and makes it the current interface.
   *
   * Comparisons are exact: 0 and 0xFFFF are no wildcards. The search ends at the first service
   * whose user client cannot be made, even if a later one would match (#mStatus then holds why).
   * An interface whose vendor ID, product ID or class cannot be read is passed over. With no
   * iterator it examines only the current service, once.
   * @param vendorId vendor ID of the device.
   * @param productId product ID of the device.
   * @param interfaceClass interface class (`bInterfaceClass`).
   * @return the new current interface's user client, owned by the object, or NULL when none
   *   matched.
   */
  IOUSBInterfaceInterface190 **FindInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
  /**
   * @brief Goes on from the current interface to the next one with the same vendor ID, product
   * ID and class.
   *
   * Without a current interface the key is the vendor and product ID read last, with class 0.
   * The iterator is not rewound: once it is exhausted, every call returns NULL until
   * FindInterface() or GetInterface() rewinds.
   * @return the new current interface's user client, owned by the object, or NULL.
   */
  IOUSBInterfaceInterface190 **FindNextInterface();
  /**
   * @brief Searches, from the first service, for the interface at a USB location ID and makes it
   * the current interface.
   * @param locationId the location ID: bus number in the top 8 bits, then one 4-bit nibble per
   *   hub port on the path.
   * @return the new current interface's user client, owned by the object, or NULL.
   */
  IOUSBInterfaceInterface190 **GetInterface(UInt32 locationId);
  /**
   * @brief Replaces the object's iterator with the one given, which the object then owns, and
   * steps to its first service.
   * @param iterator an iterator over interface services (the platform's `io_iterator_t`).
   * @return the new current interface's user client, or NULL when the iterator is empty.
   */
  IOUSBInterfaceInterface190 **Initialize(io_iterator_t iterator);
  /**
   * @brief One step of the cursor: releases the current interface's user client (without
   * closing it) and makes the next service's user client current, whatever its identity.
   * @return the new current interface's user client, or NULL at the end of the iterator or when
   *   the user client cannot be made (#mStatus then holds why).
   */
  IOUSBInterfaceInterface190 **GetNextInterface();
  /**
   * @brief Part of a step: makes the plug-in of the current service.
   * @return the plug-in, held only until GetDeviceInterface() queries it, or NULL.
   */
  IOCFPlugInInterface **GetIoHandleForService();
  /**
   * @brief Part of a step: queries the held plug-in for the interface user client and releases
   * the plug-in.
   *
   * Between steps no plug-in is held: the call then makes no platform call and returns the
   * current interface's user client, which is how a caller reaches it for transfers of its own on
   * the pipes (GetInPipeRef(), GetOutPipeRef()). The client stays the object's.
   * @return the user client that became current (or the current one), or NULL.
   */
  IOUSBInterfaceInterface190 **GetDeviceInterface();
  /**
   * @brief Reads the current interface's USB location ID.
   * @return the location ID, or 0 without a current interface (no platform call is made).
   */
  UInt32 GetLocationID();
  /**
   * @brief Reads the current interface's class (`bInterfaceClass`, not the device's class).
   * @return the class, or 0 without a current interface.
   */
  UInt8 GetDeviceClass();
  /**
   * @brief Reads the vendor ID of the device that carries the current interface.
   * @return the vendor ID; without a current interface the one read last (no platform call).
   */
  UInt16 GetDeviceVendor();
  /**
   * @brief Reads the product ID of the device that carries the current interface.
   * @return the product ID; without a current interface the one read last (no platform call).
   */
  UInt16 GetDeviceProduct();

  // opening and pipes
  /**
   * @brief Finds the first IN and the first OUT pipe of the current interface, clears their
   * stalls and allocates the read buffer; Open() calls it.
   *
   * Pipe references already taken are kept. Nothing is examined while #mStatus holds a failure.
   */
  void PreparePipes();
  /**
   * @brief Reads the current interface's endpoint count.
   * @return the count; 0 without a current interface, and 0 without asking while #mStatus holds
   *   a failure.
   */
  UInt8 GetNumberOfEndPoints();
  /**
   * @brief The IN pipe's transfer type.
   * @return `kUSBControl` 0, `kUSBIsoc` 1, `kUSBBulk` 2 or `kUSBInterrupt` 3; 0 before a pipe was
   *   found.
   */
  UInt8 GetTransferTypeForInPipe();
  /**
   * @brief The IN pipe's maximum packet size, the bytes each read asks for.
   * @return the size in bytes; 0 before an IN pipe was found.
   */
  UInt32 GetMaxPacketSizeForInPipe();
  /**
   * @brief The OUT pipe's transfer type.
   * @return the transfer type as for GetTransferTypeForInPipe(); 0 before a pipe was found.
   */
  UInt8 GetTransferTypeForOutPipe();
  /**
   * @brief The OUT pipe's maximum packet size.
   * @return the size in bytes; 0 before an OUT pipe was found.
   */
  UInt32 GetMaxPacketSizeForOutPipe();
  /**
   * @brief The IN pipe's reference, as the preparation took it (the lowest IN pipe of the
   * interface prepared), for a caller that transfers through the user client itself.
   *
   * Beside the packet sizes and transfer types: with it a caller can read packet by packet and
   * tell a stall, a timeout and an empty packet apart, where Read() clears the first two and
   * reports the clearing. No platform call.
   * @return 1 to the endpoint count of the interface prepared; 0 before an IN pipe was found.
   */
  UInt8 GetInPipeRef() const;
  /**
   * @brief The OUT pipe's reference, as the preparation took it; see GetInPipeRef().
   * @return 1 to the endpoint count of the interface prepared; 0 before an OUT pipe was found.
   */
  UInt8 GetOutPipeRef() const;

  // synchronous transfers

  /**
   * @brief The most bytes one Read() appends: 128 MiB, far above any answer a printer gives.
   *
   * It ends a device that never stops sending full packets. A Read() that stops there, with a
   * full packet last, leaves `kIOReturnOverrun` in #mStatus; the bytes up to the bound stay in
   * the data object. The asynchronous data read hands a transfer over at the same bound.
   */
  static constexpr UInt32 kReadByteLimit = 128u * 1024u * 1024u;
  /**
   * @brief The most packets a write's flush reads and discards: 64.
   *
   * A flush ends within this many transfers of at most 50 ms each (3.2 s), and discards at most
   * this many packets of the IN pipe's packet size.
   */
  static constexpr UInt32 kFlushPacketLimit = 64;

  /**
   * @brief Reads from the IN pipe, packet after packet, appending to a data object, until a
   * short packet, a failure, or the time budget is spent.
   *
   * The budget is cut into tries of at most 2000 ms of silence each: a budget above 2000 gives
   * budget / 2000 tries (the remainder is dropped), 2000 or less one try of that length. Only
   * silence in a row uses tries up: each packet that arrives restores them. A packet of exactly
   * the pipe's packet size means more may follow. A timeout or stall is cleared (stall recovery),
   * costs one try and, when the clearing succeeds, leaves #mStatus at 0. A zero-length packet
   * always ends the read, also on a pipe whose packet size is 0. The read also ends when it has
   * appended 128 MiB (kReadByteLimit), far above any printer's answer, so that a device that keeps
   * sending full packets cannot keep it reading for ever: when it stops there with a full packet
   * last, #mStatus holds `kIOReturnOverrun` and the bytes up to the bound stay in the data object.
   *
   * Makes no transfer while #mStatus holds a failure, or without a current interface, IN pipe,
   * read buffer or data object.
   * @param data the caller's data object; appended to, never emptied.
   * @param timeBudget the time budget in milliseconds, as described above.
   * @param completionTimeout the completion timeout of each transfer, in milliseconds (0: none).
   * @return the data object's length in bytes after the call (bytes it held before included), 0
   *   without a data object. The outcome is in #mStatus (GetStatus()).
   */
  CFIndex Read(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout);
  /**
   * @brief Empties the data object and makes one timed read of at most one packet into it.
   *
   * Unlike Read() it reads also while #mStatus holds a failure, and it counts
   * `kIOReturnNotResponding` as a stall. A timeout or stall whose clearing succeeds returns
   * `kIOReturnSuccess` with no bytes: look at the data object's length.
   * @param data the caller's data object; emptied first, then holds this read's bytes only.
   * @param noDataTimeout how long to wait for data, in milliseconds.
   * @param completionTimeout how long the whole transfer may take, in milliseconds (0: no limit).
   * @return `kIOReturnSuccess`; `kIOReturnNoDevice` without a current interface (also stored);
   *   the data object unchanged and #mStatus returned without a data object; otherwise the
   *   platform's failure (for example `kIOReturnOverrun` for a packet larger than the pipe's
   *   packet size) or a failed clearing's status. Also left in #mStatus.
   */
  IOReturn ReadTO(CFMutableDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout);
  /**
   * @brief Writes a data object's bytes to the OUT pipe in one timed transfer, then optionally
   * flushes the IN pipe.
   *
   * A timeout or stall is cleared (stall recovery) but the write is not repeated. The flush runs
   * only after a successful write and discards what the IN pipe holds (FlushInPipe()).
   * @param data the bytes to send (the caller's; not kept).
   * @param noDataTimeout how long the device may accept no data, in milliseconds.
   * @param completionTimeout how long the whole transfer may take, in milliseconds (0: no limit).
   * @param flush true to flush the IN pipe after a successful write.
   * @return `kIOReturnSuccess` when every byte went out (whatever the flush found);
   *   `kIOReturnError` without a current interface, OUT pipe or data object (nothing sent);
   *   `kIOReturnBadArgument` for more than 4 GiB - 1 bytes and `kIOReturnNoMemory` when the copy
   *   cannot be made (nothing sent); otherwise the transfer's failure, also after a clearing
   *   that succeeded (`kIOUSBTransactionTimeout`, `kIOUSBPipeStalled`), or a failed clearing's
   *   status. #mStatus holds the same, except after a successful clearing, where it holds 0 so
   *   that later calls are not blocked by a pipe that works again.
   */
  IOReturn Write(CFDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout, bool flush);
  /**
   * @brief Reads and discards what is waiting on the IN pipe: a Read() with a time budget of 0
   * and a completion timeout of 50 ms.
   *
   * It drains full packets until a short one, a timeout or a failure, and whatever the device
   * sends, ends within 64 transfers (kFlushPacketLimit) of at most 50 ms each, discarding at most
   * 64 packets. Like Read() it does nothing while #mStatus holds a failure; its statuses are left
   * in #mStatus.
   */
  void FlushInPipe();
  /**
   * @brief The library's main job in one call: opens the interface (waiting while another
   * client holds it), writes the request, reads the response and closes the interface.
   *
   * The write uses a no-data timeout of 5000 ms and a completion timeout of 50 ms; the read is a
   * Read() with the time budget given and a completion timeout of 50 ms, made only when the
   * write succeeded. The interface is closed whenever it was opened.
   * @param request the bytes to send.
   * @param response the caller's data object, appended to (pass an empty one to receive the
   *   response alone).
   * @param retryCount how many times to wait one second and retry the open while another client
   *   holds the interface (WaitForDeviceToOpen()).
   * @param timeBudget the response read's time budget in milliseconds (see Read()).
   * @return the open's failure (nothing else was done and nothing stays claimed); else, after
   *   closing: the write's failure when the request did not go out, `kIOReturnOverrun` when the
   *   response reached 128 MiB (see Read()), and otherwise the status of closing the interface. A
   *   device that does not answer gives `kIOReturnSuccess` with no response bytes: check the
   *   response's length when an answer is expected.
   */
  IOReturn SendDataAndReturnResponse(CFDataRef request, CFMutableDataRef response, SInt16 retryCount,
                                     UInt32 timeBudget);

  /**
   * @brief Reads from the IN pipe in one transfer of up to @p maxBytes, ending at a short packet
   * (an empty one included) or when @p maxBytes arrived: the multi-packet read of
   * OstrelUsbStream.h (UsbInterfaceReadPackets()).
   *
   * @p maxBytes is rounded down to a whole number of packets. On failure the buffer is left as it
   * was; a timeout or stall is cleared and the transfer's own status returned. Neither tests nor
   * changes #mStatus.
   * @param buffer at least @p maxBytes bytes.
   * @param maxBytes the most bytes; at least GetMaxPacketSizeForInPipe().
   * @param received receives the byte count, 0 on failure; may be NULL.
   * @param noDataTimeout how long the device may send nothing, in milliseconds (0: no bound).
   * @param completionTimeout how long the transfer may take, in milliseconds (0: no bound).
   * @return as UsbInterfaceReadPackets().
   */
  IOReturn ReadPackets(UInt8 *buffer, UInt32 maxBytes, UInt32 *received, UInt32 noDataTimeout,
                       UInt32 completionTimeout);
  /**
   * @brief The multi-packet read appending to a data object, left as it was on failure
   * (UsbInterfaceReadPacketsIntoData()).
   * @param data the caller's data object, appended to.
   * @param maxBytes the most bytes; at least GetMaxPacketSizeForInPipe().
   * @param noDataTimeout how long the device may send nothing, in milliseconds (0: no bound).
   * @param completionTimeout how long the transfer may take, in milliseconds (0: no bound).
   * @return as UsbInterfaceReadPacketsIntoData().
   */
  IOReturn ReadPackets(CFMutableDataRef data, UInt32 maxBytes, UInt32 noDataTimeout, UInt32 completionTimeout);

  // asynchronous transfers
  /**
   * @brief Makes the interface's event source, through which asynchronous completions arrive,
   * and keeps it in #mRunLoopSource; it is not added to any run loop here (see
   * RearmAsyncReadCallback()).
   * @param source where to put the source, which belongs to the interface (not released by the
   *   caller); NULL is written there on failure.
   * @return `kIOReturnSuccess`; `kIOReturnError` without a current interface (the variable is
   *   left alone); otherwise the platform's failure. Also left in #mStatus.
   */
  IOReturn GetRunLoopSource(CFRunLoopSourceRef *source);
  /**
   * @brief Arms a read of the IN pipe that keeps reading into a data object and calls back once
   * per transfer.
   *
   * Makes the event source, adds it to the calling thread's run loop in the default mode and
   * submits a read of one packet into the read buffer. The library's completion routine
   * (AsyncReadCompleted()) appends each packet to the data object and re-arms after every
   * completion whose status, after stall recovery, is 0. It calls the callback when a transfer
   * ends, with a packet shorter than the pipe's packet size (an empty one included) or a
   * failure: the data object then holds the whole transfer, every full packet and the short one.
   * The data object is emptied at the first completion after a callback (or after registering).
   * A transfer that reaches 128 MiB is handed over with `kIOReturnOverrun`. Reads stop at the
   * first completion whose status is not 0 (`kIOReturnAborted` after Close(), `kIOReturnOverrun`).
   * Each completion writes two diagnostic lines to standard error.
   *
   * A registration while a read of this object is still running takes that read over (it serves
   * the new data object, callback and reference value from its next completion on).
   * @param callback called on this thread, from the run loop, once per transfer.
   * @param data the caller's data object; must stay valid while the read is armed.
   * @param refCon handed back to the callback unchanged.
   * @return `kIOReturnSuccess` when the read is armed; #mStatus unchanged without a current
   *   interface (nothing done); otherwise the failure to make the source or to submit the read.
   *   Also left in #mStatus.
   */
  IOReturn RegisterAsyncReadCallback(AsyncReadCallback callback, CFMutableDataRef data, void *refCon);
  /**
   * @brief Arms one read of one packet of the IN pipe into the caller's buffer; the platform
   * calls the callback directly when it ends. Not re-armed.
   *
   * Makes the event source and adds it to the calling thread's run loop in the default mode.
   * @param callback called on this thread, from the run loop, with @p refCon, the status and the
   *   byte count (a pointer-sized value).
   * @param buffer at least GetMaxPacketSizeForInPipe() bytes; must stay valid until the
   *   completion (or until Close() has aborted the read).
   * @param refCon handed to the callback unchanged.
   * @return `kIOReturnSuccess` when the read is submitted; #mStatus unchanged without a current
   *   interface; otherwise the failure. Also left in #mStatus.
   */
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon);
  /**
   * @brief Arms one read of a chosen size into the caller's buffer, on the event source that
   * already exists; the platform calls the callback directly. Not re-armed.
   *
   * Makes no event source: it adds #mRunLoopSource (from GetRunLoopSource() or an earlier
   * registration), if there is one, to the calling thread's run loop. Refuses while #mStatus
   * holds a failure.
   * @param callback called with @p refCon, the status and the byte count.
   * @param buffer at least @p size bytes (or the packet size); must stay valid until the
   *   completion.
   * @param refCon handed to the callback unchanged.
   * @param size bytes to read; 0 or less means the IN pipe's packet size.
   * @return `kIOReturnSuccess` when the read is submitted; #mStatus unchanged, nothing done,
   *   without a current interface or while #mStatus holds a failure; otherwise the failure.
   */
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon, SInt32 size);
  /**
   * @brief Adds the interface's event source to the calling thread's run loop (default mode),
   * so that completions are delivered there again. Submits no read; does nothing without a
   * source.
   */
  void RearmAsyncReadCallback();
  /**
   * @brief Removes the interface's event source from the calling thread's run loop, so that
   * completions wait undelivered; the armed read is not cancelled (Close() aborts it). Does
   * nothing without a source.
   */
  void DisarmAsyncReadCallback();
  /**
   * @brief Submits a write of the caller's bytes to the OUT pipe; the platform calls the
   * callback directly when it ends.
   *
   * The completion is delivered only while the interface's event source is on the run loop
   * (after a read registration, or GetRunLoopSource() and RearmAsyncReadCallback()). A refused
   * submission with a timeout or stall is cleared (stall recovery). Read the submission's status
   * with GetStatus(). Without a current interface or OUT pipe nothing is submitted and #mStatus
   * is `kIOReturnError`, as for Write().
   * @param buffer the bytes; must stay valid until the completion.
   * @param size the byte count.
   * @param callback called with @p refCon, the status and the byte count.
   * @param refCon handed to the callback unchanged.
   */
  void WriteAsync(UInt8 *buffer, UInt32 size, IOAsyncCallback1 callback, void *refCon);
  /**
   * @brief The library's completion routine of the data-object read; the platform calls it, a
   * caller never needs to.
   * @param context the object's AsyncReadContext.
   * @param status the transfer's status.
   * @param byteCount the bytes moved, as a pointer-sized value.
   */
  static void AsyncReadCompleted(void *context, IOReturn status, void *byteCount);

 protected:
  friend class OstrelUsbConfiguration;
  // The printer class's requests go out through the object's user client.
  friend class ostrel::printer::InterfaceRequests;

  /** User client of the current interface; NULL means none. Owned (one reference). */
  IOUSBInterfaceInterface190 **mInterface;
  /** Pipe reference of the IN pipe; 0 means none. */
  UInt8 mInPipeRef;
  /** Pipe reference of the OUT pipe; 0 means none. */
  UInt8 mOutPipeRef;
  /** Transfer type of the IN pipe. */
  UInt8 mInTransferType;
  /** Maximum packet size of the IN pipe, in bytes. */
  UInt32 mInMaxPacketSize;
  /** Transfer type of the OUT pipe. */
  UInt8 mOutTransferType;
  /** Maximum packet size of the OUT pipe, in bytes. */
  UInt32 mOutMaxPacketSize;
  /** The interface's event source made last; NULL before one was made. */
  CFRunLoopSourceRef mRunLoopSource;
  /** Block of one IN packet that IN transfers read into. Owned. */
  UInt8 *mReadBuffer;
  /** The record the data-object asynchronous read hands to its completion routine. */
  AsyncReadContext mAsyncReadContext;

 private:
  // After a service that did not match: whether a search may step on. Without an iterator it
  // may not (the step would come back to the same service); the client is then given back.
  bool StepCanGoOn();
  // Clears every pipe field, so that the next preparation takes the pipes afresh.
  void ForgetPipes();
  // Read with a bound on the bytes it appends; *cutOff (if given) says whether it stopped there.
  CFIndex ReadUpTo(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout, UInt64 byteLimit, bool *cutOff);

  // Size of the block behind mReadBuffer, so that a later preparation can keep it.
  UInt32 mReadBufferSize;
  // Counts the user clients the object has stood at; the pipe fields were taken from the one
  // numbered mPipesClient.
  UInt64 mClientSerial;
  UInt64 mPipesClient;
};

#endif
