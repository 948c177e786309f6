/**
 * @file OstrelUsbStream.h
 * @brief Moving a lot of data at the bus's speed, beside the library's transfer functions: the
 * multi-packet read (one transfer of many packets) and the streaming writer (a print job from a
 * file descriptor or a callback, with several transfers in flight).
 *
 * **The multi-packet read** asks the IN pipe for up to a whole number of packets in one
 * transfer, where UsbInterfaceRead() asks for one packet per transfer: a long answer then costs
 * one round trip of the host instead of one per packet. It ends, as UsbInterfaceRead() does, at a
 * short packet.
 *
 * **The streaming writer** sends a job to an open interface's OUT pipe through the platform's
 * asynchronous writes, keeping several transfers in flight so that the bus never waits for the
 * host between two of them. It runs on the calling thread, inside UsbStreamWriterSendFile() or
 * UsbStreamWriterSendFromCallback(), which run that thread's run loop in the default mode until
 * the job ends: the library starts no thread, and everything of the job (completions, the job's
 * descriptor becoming readable, a cancellation, the back channel) is handled there, one thing at
 * a time, without a lock. The caller's own sources in the default mode (a side channel, the
 * device monitor) keep being served meanwhile. A job ends at the end of its data, at the first
 * transfer that fails (nothing is sent after it), at the printer's silence for the timeout, or
 * at UsbStreamWriterCancel(), which a signal handler may call.
 *
 * While a job runs, its callbacks and the caller's sources may use the interface handle for
 * control requests (the printer-class requests of OstrelUsbPrinterClass.h) and may cancel the
 * job; they may not transfer on the interface's pipes, close or release the interface, start
 * another job or release the writer.
 *
 * Statuses are the library's (docs/api.md). Sizes in bytes, times in milliseconds.
 */
#ifndef OSTREL_USBSTREAM_H
#define OSTREL_USBSTREAM_H

/* The handle types come from the library's header, which includes this one in turn. */
#include "OstrelUsbXface/OstrelUsbXface.h"

#ifdef __cplusplus
#include <memory>

class OstrelUsbInterface;
class OstrelUsbStreamWriter;
/** @brief A streaming writer (OstrelUsbStreamWriter), as C sees it. */
typedef OstrelUsbStreamWriter *UsbStreamWriterHandle;
extern "C" {
#else
typedef struct OstrelUsbStreamWriter *UsbStreamWriterHandle;
#endif

/* ---- the multi-packet read ---- */
/** @name The multi-packet read
 * @{ */
/**
 * @brief Reads from the IN pipe in one transfer of up to @p maxBytes, ending at a short packet
 * (an empty one included) or when @p maxBytes arrived (OstrelUsbInterface::ReadPackets()).
 *
 * @p maxBytes is rounded down to a whole number of the IN pipe's packets, so that a packet never
 * finds less room than its size. On failure the buffer is left exactly as it was. A timeout or a
 * stall is cleared (ClearPipeStallBothEnds) so that the next read works, and the transfer's own
 * status is returned. The read neither tests nor changes the handle's status, so a failed
 * multi-packet read never blocks UsbInterfaceRead().
 *
 * An answer whose length is a whole number of packets, and which the device does not end with a
 * zero-length packet, ends in a timeout, and its bytes are not kept: ask for exactly the length
 * expected, or read it with UsbInterfaceRead(), which goes packet by packet.
 * @param handle the handle, of an open interface.
 * @param received receives the byte count, 0 on failure; may be NULL.
 * @param buffer at least @p maxBytes bytes.
 * @param maxBytes the most bytes to read; at least the IN pipe's packet size.
 * @param noDataTimeout how long the device may send nothing, in milliseconds (0: no bound).
 * @param completionTimeout how long the whole transfer may take, in milliseconds (0: no bound).
 *   With both 0 the read waits until the device sends a short packet or fills the buffer.
 * @return `kIOReturnSuccess`; `kIOReturnError` without a current interface or IN pipe;
 *   `kIOReturnBadArgument` for a NULL buffer or less room than one packet;
 *   `kIOUSBTransactionTimeout` when the device ended no transfer within a bound;
 *   `kIOUSBPipeStalled` when it stalled the pipe; `kIOReturnNoDevice` when it left; otherwise
 *   the platform's failure (`kIOReturnOverrun`: the device sent more than a packet's size).
 */
OSTREL_USB_API IOReturn UsbInterfaceReadPackets(UsbInterfaceHandle handle, UInt32 *received, void *buffer,
                                                UInt32 maxBytes, UInt32 noDataTimeout, UInt32 completionTimeout);
/**
 * @brief UsbInterfaceReadPackets() into a data object: what arrives is appended to it; on failure
 * it is left exactly as it was.
 * @param handle the handle, of an open interface.
 * @param data the caller's data object, appended to.
 * @param maxBytes the most bytes to read; at least the IN pipe's packet size.
 * @param noDataTimeout how long the device may send nothing, in milliseconds (0: no bound).
 * @param completionTimeout how long the whole transfer may take, in milliseconds (0: no bound).
 * @return as UsbInterfaceReadPackets(); `kIOReturnBadArgument` also for a NULL data object;
 *   `kIOReturnNoMemory` when the data object cannot grow.
 */
OSTREL_USB_API IOReturn UsbInterfaceReadPacketsIntoData(UsbInterfaceHandle handle, CFMutableDataRef data,
                                                        UInt32 maxBytes, UInt32 noDataTimeout,
                                                        UInt32 completionTimeout);
/** @} */

/* ---- the streaming writer ---- */
/** @name The streaming writer
 * @{ */

/** The writer's bounds and defaults. */
enum {
  /** Transfers in flight when none are set: enough that the bus never waits for a host that
      takes up to a millisecond to resubmit (docs/performance.md). */
  kUsbStreamDefaultTransferCount = 4,
  /** Bytes per transfer when none are set. */
  kUsbStreamDefaultTransferSize = 64 * 1024,
  /** The most transfers in flight. */
  kUsbStreamMaxTransferCount = 64,
  /** The most bytes per transfer. */
  kUsbStreamMaxTransferSize = 16 * 1024 * 1024,
  /** IN packets per back-channel read when no size is set. */
  kUsbStreamDefaultBackChannelPackets = 8
};

/** @brief The figures of a job, handed to the progress callback and read after the job. */
typedef struct {
  /** Bytes the printer took, from the job's first byte on, without gaps: after a failure or a
      cancellation, exactly how much of the job reached the printer. */
  UInt64 bytesSent;
  /** Bytes taken from the job's source (the descriptor or the fill callback). */
  UInt64 bytesRead;
  /** Bytes handed to the back-channel callback. */
  UInt64 backChannelBytes;
  /** OUT transfers submitted and not completed. */
  UInt32 transfersInFlight;
  /** Seconds since the job started. */
  double seconds;
  /** bytesSent / seconds; 0 before any time passed. */
  double bytesPerSecond;
  /** kIOReturnSuccess while the back channel reads (or without one); else the failure that ended
      it (the job goes on without it). */
  IOReturn backChannelStatus;
  /** The errno of a failed read of the job's descriptor; 0 when none failed. */
  int sourceError;
} UsbStreamProgress;

/**
 * @brief Gives the writer the job's next bytes.
 *
 * Called on the job's thread whenever a transfer's buffer has room. It may block; the transfers
 * in flight keep going meanwhile, but their completions wait.
 * @param refCon the reference value given with the callback.
 * @param buffer where to put the bytes.
 * @param room how many bytes fit.
 * @param filled receives how many were put there: more than 0 for data, 0 for the end of the job.
 * @return `kIOReturnSuccess`; any other status ends the job with that status (nothing more is
 *   asked for; the transfers in flight still go out).
 */
typedef IOReturn (*UsbStreamFillCallback)(void *refCon, UInt8 *buffer, UInt32 room, UInt32 *filled);
/**
 * @brief Told of the job's figures after every OUT transfer that completes, and once at the end.
 * @param refCon the reference value given with the callback.
 * @param progress the figures; valid during the call.
 */
typedef void (*UsbStreamProgressCallback)(void *refCon, const UsbStreamProgress *progress);
/**
 * @brief Given what the printer sent on the IN pipe while the job runs, one call per read.
 * @param refCon the reference value given with the callback.
 * @param bytes the bytes; valid during the call.
 * @param count how many, more than 0.
 */
typedef void (*UsbStreamBackChannelCallback)(void *refCon, const UInt8 *bytes, UInt32 count);

/**
 * @brief Makes a writer for an open interface handle.
 * @param interface the handle, opened (UsbInterfaceOpen()); borrowed: it must stay open while a
 *   job runs and outlive the writer.
 * @return the writer, the caller's to release with ReleaseUsbStreamWriter(); NULL when memory or
 *   descriptors run out.
 */
OSTREL_USB_API UsbStreamWriterHandle CreateUsbStreamWriter(UsbInterfaceHandle interface);
/**
 * @brief Destroys a writer that runs no job.
 * @param writer the writer, or NULL (nothing happens).
 */
OSTREL_USB_API void ReleaseUsbStreamWriter(UsbStreamWriterHandle writer);
/**
 * @brief Sets how many transfers the writer keeps in flight and how many bytes each carries.
 *
 * The size is rounded down to a whole number of the OUT pipe's packets (one packet at least).
 * @param writer the writer.
 * @param count transfers in flight, 1 to kUsbStreamMaxTransferCount; 0 keeps the default
 *   (kUsbStreamDefaultTransferCount).
 * @param size bytes per transfer, up to kUsbStreamMaxTransferSize; 0 keeps the default
 *   (kUsbStreamDefaultTransferSize).
 * @return `kIOReturnSuccess`; `kIOReturnBadArgument` beyond the bounds (nothing changed);
 *   `kIOReturnBusy` while a job runs.
 */
OSTREL_USB_API IOReturn UsbStreamWriterSetTransfers(UsbStreamWriterHandle writer, UInt32 count, UInt32 size);
/**
 * @brief Sets how long the printer may take no data: when no transfer completes for this long
 * while some wait, the job ends with `kIOUSBTransactionTimeout`.
 * @param writer the writer.
 * @param noDataTimeout milliseconds; 0 (the default) waits for ever, until the printer takes the
 *   data, leaves, or the job is cancelled.
 */
OSTREL_USB_API void UsbStreamWriterSetTimeout(UsbStreamWriterHandle writer, UInt32 noDataTimeout);
/**
 * @brief Sets the callback told of the job's figures.
 * @param writer the writer.
 * @param callback the callback; NULL for none.
 * @param refCon handed to it unchanged.
 */
OSTREL_USB_API void UsbStreamWriterSetProgressCallback(UsbStreamWriterHandle writer, UsbStreamProgressCallback callback,
                                                       void *refCon);
/**
 * @brief Reads the printer's back channel while a job runs: one read of @p readSize bytes is kept
 * in flight on the IN pipe, and what arrives goes to the callback.
 *
 * A stalled IN pipe is cleared and read again; another failure ends the back channel
 * (UsbStreamProgress::backChannelStatus), not the job. Do not read the IN pipe otherwise while a
 * job with a back channel runs.
 * @param writer the writer.
 * @param callback the callback; NULL for no back channel.
 * @param refCon handed to it unchanged.
 * @param readSize bytes per read, rounded down to whole IN packets (one at least); 0:
 *   kUsbStreamDefaultBackChannelPackets packets.
 * @return `kIOReturnSuccess`; `kIOReturnError` when the interface has no IN pipe;
 *   `kIOReturnBadArgument` above kUsbStreamMaxTransferSize; `kIOReturnBusy` while a job runs.
 */
OSTREL_USB_API IOReturn UsbStreamWriterSetBackChannel(UsbStreamWriterHandle writer,
                                                      UsbStreamBackChannelCallback callback, void *refCon,
                                                      UInt32 readSize);
/**
 * @brief Sends a job read from a file descriptor until its end, with the transfers set; blocks
 * until the job ends, running this thread's run loop in the default mode meanwhile.
 *
 * The descriptor is read only when it is readable (a pipe, a socket, a terminal, a file;
 * blocking or not), so a slow producer never holds completions up. It stays the caller's.
 * @param writer the writer.
 * @param fd the descriptor.
 * @return `kIOReturnSuccess` when the whole job went out; `kIOReturnAborted` after
 *   UsbStreamWriterCancel(); the status of the first transfer that failed (nothing was sent
 *   after it): `kIOUSBPipeStalled` (the printer refused the data), `kIOUSBTransactionTimeout`
 *   (it took no data for the timeout), `kIOReturnNoDevice` (it was unplugged or switched off),
 *   or another platform failure, with the OUT pipe cleared after a stall or a timeout so that it
 *   takes the next job; `kIOReturnIOError` when reading the descriptor failed
 *   (UsbStreamProgress::sourceError; what was read before went out); `kIOReturnError` without a
 *   current interface or OUT pipe; `kIOReturnBadArgument` for a negative descriptor;
 *   `kIOReturnBusy` when a job of this writer runs already; `kIOReturnNoMemory`. How much the
 *   printer took is UsbStreamProgress::bytesSent (UsbStreamWriterGetProgress()).
 */
OSTREL_USB_API IOReturn UsbStreamWriterSendFile(UsbStreamWriterHandle writer, int fd);
/**
 * @brief Sends a job that a callback gives, until it says the job ended; otherwise as
 * UsbStreamWriterSendFile().
 * @param writer the writer.
 * @param fill the callback.
 * @param refCon handed to it unchanged.
 * @return as UsbStreamWriterSendFile(), and the fill callback's status when it ended the job;
 *   `kIOReturnBadArgument` for a NULL callback.
 */
OSTREL_USB_API IOReturn UsbStreamWriterSendFromCallback(UsbStreamWriterHandle writer, UsbStreamFillCallback fill,
                                                        void *refCon);
/**
 * @brief Stops the job at once: nothing more is submitted, the transfers in flight are aborted
 * (also one that waits on a printer that takes no data), and the job's Send returns
 * `kIOReturnAborted`, with UsbStreamProgress::bytesSent saying how much the printer took.
 *
 * Async-signal-safe: may be called from a signal handler, from any thread, or from a callback,
 * at any time. A cancelled writer stays cancelled: its next Send returns `kIOReturnAborted` at
 * once without sending (make a new writer for the next job).
 * @param writer the writer.
 */
OSTREL_USB_API void UsbStreamWriterCancel(UsbStreamWriterHandle writer);
/**
 * @brief The figures of the job that runs, or of the last one; on the job's thread.
 * @param writer the writer.
 * @param progress where to write them.
 * @return progress->bytesSent.
 */
OSTREL_USB_API UInt64 UsbStreamWriterGetProgress(UsbStreamWriterHandle writer, UsbStreamProgress *progress);
/** @} */

#ifdef __cplusplus
}  // extern "C"

/** The writer's engine, inside the library. */
namespace ostrel::stream {
class StreamWriter;
}

/**
 * @brief A streaming writer: sends jobs to an open interface's OUT pipe with several transfers in
 * flight (see the file's description and the C functions, which forward to these methods).
 */
class OSTREL_USB_API OstrelUsbStreamWriter {
 public:
  /**
   * @brief Makes a writer for an open interface.
   * @param interface the interface, opened; borrowed: it must stay open while a job runs and
   *   outlive the writer.
   */
  explicit OstrelUsbStreamWriter(OstrelUsbInterface &interface);
  /** @brief Destroys a writer that runs no job. */
  ~OstrelUsbStreamWriter();
  OstrelUsbStreamWriter(const OstrelUsbStreamWriter &) = delete;
  OstrelUsbStreamWriter &operator=(const OstrelUsbStreamWriter &) = delete;

  /**
   * @brief As UsbStreamWriterSetTransfers().
   * @param count transfers in flight; 0: the default.
   * @param size bytes per transfer; 0: the default.
   * @return as UsbStreamWriterSetTransfers().
   */
  IOReturn SetTransfers(UInt32 count, UInt32 size);
  /**
   * @brief As UsbStreamWriterSetTimeout().
   * @param noDataTimeout milliseconds; 0: none.
   */
  void SetTimeout(UInt32 noDataTimeout);
  /**
   * @brief As UsbStreamWriterSetProgressCallback().
   * @param callback the callback; NULL for none.
   * @param refCon handed to it unchanged.
   */
  void SetProgressCallback(UsbStreamProgressCallback callback, void *refCon);
  /**
   * @brief As UsbStreamWriterSetBackChannel().
   * @param callback the callback; NULL for none.
   * @param refCon handed to it unchanged.
   * @param readSize bytes per read; 0: the default.
   * @return as UsbStreamWriterSetBackChannel().
   */
  IOReturn SetBackChannel(UsbStreamBackChannelCallback callback, void *refCon, UInt32 readSize);
  /**
   * @brief As UsbStreamWriterSendFile().
   * @param fd the job's descriptor.
   * @return as UsbStreamWriterSendFile().
   */
  IOReturn SendFile(int fd);
  /**
   * @brief As UsbStreamWriterSendFromCallback().
   * @param fill the callback.
   * @param refCon handed to it unchanged.
   * @return as UsbStreamWriterSendFromCallback().
   */
  IOReturn SendFromCallback(UsbStreamFillCallback fill, void *refCon);
  /** @brief As UsbStreamWriterCancel(): async-signal-safe, from any thread. */
  void Cancel();
  /**
   * @brief As UsbStreamWriterGetProgress().
   * @return the figures.
   */
  UsbStreamProgress GetProgress() const;

 private:
  std::unique_ptr<ostrel::stream::StreamWriter> mWriter;
};
#endif

#endif
