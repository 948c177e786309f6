#include "stream/StreamWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include "interface/StallRecovery.h"
#include "stream/JobSources.h"

namespace ostrel::stream {

namespace {

// A run of the loop that only an event ends, in seconds.
constexpr CFTimeInterval kUntilAnEvent = 1.0e10;
// Stalls of the back channel in a row, each cleared, after which it is given up: a printer that
// stalls every read has no back channel to give.
constexpr unsigned kBackChannelStallsGivenUp = 3;

void writeDone(void *refCon, IOReturn status, void *byteCount) {
  auto &slot = *static_cast<StreamWriter::Slot *>(refCon);
  slot.writer->writeCompleted(slot, status, static_cast<UInt32>(reinterpret_cast<std::uintptr_t>(byteCount)));
}

void backChannelDone(void *refCon, IOReturn status, void *byteCount) {
  static_cast<StreamWriter *>(refCon)->backChannelCompleted(
      status, static_cast<UInt32>(reinterpret_cast<std::uintptr_t>(byteCount)));
}

// Rounded down to whole packets, one packet at least.
UInt32 wholePackets(UInt32 size, UInt32 packetSize) {
  if (packetSize == 0) return size;
  return std::max(size - size % packetSize, packetSize);
}

}  // namespace

StreamWriter::StreamWriter(OstrelUsbInterface &interface) : interface_(interface) {
  figures_.backChannelStatus = kIOReturnSuccess;
}

StreamWriter::~StreamWriter() = default;

IOReturn StreamWriter::setTransfers(UInt32 count, UInt32 size) {
  if (running_) return kIOReturnBusy;
  if (count > kUsbStreamMaxTransferCount || size > kUsbStreamMaxTransferSize) return kIOReturnBadArgument;
  transferCount_ = count != 0 ? count : UInt32{kUsbStreamDefaultTransferCount};
  transferSize_ = size != 0 ? size : UInt32{kUsbStreamDefaultTransferSize};
  return kIOReturnSuccess;
}

void StreamWriter::setProgressCallback(UsbStreamProgressCallback callback, void *refCon) {
  progressCallback_ = callback;
  progressRefCon_ = refCon;
}

IOReturn StreamWriter::setBackChannel(UsbStreamBackChannelCallback callback, void *refCon, UInt32 readSize) {
  if (running_) return kIOReturnBusy;
  if (readSize > kUsbStreamMaxTransferSize) return kIOReturnBadArgument;
  if (callback != nullptr && interface_.GetInPipeRef() == 0) return kIOReturnError;
  backChannel_ = callback;
  backChannelRefCon_ = refCon;
  backChannelSize_ = readSize;
  return kIOReturnSuccess;
}

void StreamWriter::cancel() noexcept {
  cancelled_.store(true);
  wakeUp_.notify();
}

UsbStreamProgress StreamWriter::progress() const {
  UsbStreamProgress figures = figures_;
  if (running_) {
    figures.transfersInFlight = inFlight_;
    figures.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    figures.bytesPerSecond = figures.seconds > 0 ? static_cast<double>(figures.bytesSent) / figures.seconds : 0;
  }
  return figures;
}

IOReturn StreamWriter::sendFile(int fd) {
  if (fd < 0) return kIOReturnBadArgument;
  Source source;
  source.fd = fd;
  return run(source);
}

IOReturn StreamWriter::sendFromCallback(UsbStreamFillCallback fill, void *refCon) {
  if (fill == nullptr) return kIOReturnBadArgument;
  Source source;
  source.fill = fill;
  source.refCon = refCon;
  return run(source);
}

// ---- a job ----

IOReturn StreamWriter::run(const Source &source) {
  if (running_) return kIOReturnBusy;
  figures_ = UsbStreamProgress{};
  figures_.backChannelStatus = kIOReturnSuccess;
  if (cancelled_.load()) return kIOReturnAborted;
  if (IOReturn status = prepare()) return status;
  JobSources sources(*this, client_, wakeUp_.readEnd(), source.fd);
  if (IOReturn status = sources.status()) return status;
  running_ = true;
  sources_ = &sources;
  startJob(source);
  serve();
  finishJob();
  sources_ = nullptr;
  running_ = false;
  return result_.value_or(kIOReturnSuccess);
}

IOReturn StreamWriter::prepare() {
  client_ = interface_.GetDeviceInterface();
  outPipe_ = interface_.GetOutPipeRef();
  inPipe_ = interface_.GetInPipeRef();
  if (client_ == nullptr || outPipe_ == 0) return kIOReturnError;
  if (!wakeUp_.made()) return kIOReturnNoResources;
  const UInt32 slotSize = wholePackets(transferSize_, interface_.GetMaxPacketSizeForOutPipe());
  const UInt32 inPacketSize = interface_.GetMaxPacketSizeForInPipe();
  const UInt32 readSize = wholePackets(
      backChannelSize_ != 0 ? backChannelSize_ : UInt32{kUsbStreamDefaultBackChannelPackets} * inPacketSize,
      inPacketSize);
  try {
    if (slots_.size() != transferCount_ || slotSize_ != slotSize) {
      slots_.clear();
      slots_.resize(transferCount_);
      for (Slot &slot : slots_) {
        slot.writer = this;
        slot.bytes = std::make_unique<UInt8[]>(slotSize);
      }
      slotSize_ = slotSize;
    }
    if (backChannel_ != nullptr && inPipe_ != 0 && backChannelBufferSize_ != readSize) {
      backChannelBuffer_ = std::make_unique<UInt8[]>(readSize);
      backChannelBufferSize_ = readSize;
    }
  } catch (const std::bad_alloc &) {
    slots_.clear();
    backChannelBuffer_.reset();
    backChannelBufferSize_ = 0;
    return kIOReturnNoMemory;
  }
  return kIOReturnSuccess;
}

void StreamWriter::startJob(const Source &source) {
  source_ = source;
  filling_ = nullptr;
  inFlight_ = 0;
  sourceDone_ = false;
  stopped_ = false;
  result_.reset();
  outAborted_ = false;
  needsClearing_ = false;
  backChannelInFlight_ = false;
  backChannelAborted_ = false;
  stallsInARow_ = 0;
  started_ = lastProgress_ = Clock::now();
  sources_->awaitWakeUp();
  // A cancellation that came while the job was being set up wakes the loop too; this only saves
  // the first submissions.
  if (cancelled_.load()) {
    end(kIOReturnAborted);
    return;
  }
  startBackChannel();
  pump();
}

void StreamWriter::serve() {
  for (;;) {
    if (outDone()) stopBackChannel();
    if (jobDone()) return;
    CFTimeInterval wait = kUntilAnEvent;
    if (const std::optional<double> left = secondsUntilTimeout()) {
      if (*left <= 0) {
        end(kIOUSBTransactionTimeout);
        continue;
      }
      wait = *left;
    }
    // Every source that is ready is served in each pass (a source that is always ready, as a bus's
    // may be, must not keep the others waiting); the callbacks stop the run when the job's state
    // asks for a look, and the run ends by itself at the printer's deadline.
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, wait, false) == kCFRunLoopRunFinished) {
      // The job's own sources are in the mode, so this means the run loop is gone: nothing can
      // complete any more, and the transfers are aborted so that the bus lets go of the buffers.
      end(kIOReturnError);
      return;
    }
  }
}

void StreamWriter::finishJob() {
  // Only once every transfer is back: a clearing between two transfers could let the second
  // through after the first failed.
  if (needsClearing_) (*client_)->ClearPipeStallBothEnds(client_, outPipe_);
  filling_ = nullptr;
  for (Slot &slot : slots_) slot.filled = 0;
  report();
}

std::optional<double> StreamWriter::secondsUntilTimeout() const {
  if (timeoutMs_ == 0 || stopped_ || inFlight_ == 0) return std::nullopt;
  const auto deadline = lastProgress_ + std::chrono::milliseconds(timeoutMs_);
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

void StreamWriter::lookAgain() {
  if (outDone()) CFRunLoopStop(CFRunLoopGetCurrent());
}

void StreamWriter::report() {
  figures_ = progress();
  figures_.transfersInFlight = inFlight_;
  if (progressCallback_ != nullptr) progressCallback_(progressRefCon_, &figures_);
}

// ---- the job's bytes ----

StreamWriter::Slot *StreamWriter::slotWithRoom() {
  if (filling_ != nullptr) return filling_;
  for (Slot &slot : slots_) {
    if (!slot.inFlight) return &slot;
  }
  return nullptr;
}

void StreamWriter::pump() {
  if (!sending() || slotWithRoom() == nullptr) return;
  if (source_.fd >= 0) {
    sources_->awaitSource();
  } else {
    sources_->askAgain();
  }
}

void StreamWriter::sourceReadable() {
  if (!sending()) return;
  Slot *slot = slotWithRoom();
  if (slot == nullptr) return;
  for (;;) {
    const ssize_t count = ::read(source_.fd, slot->bytes.get() + slot->filled, slotSize_ - slot->filled);
    if (count > 0) {
      took(*slot, static_cast<UInt32>(count));
    } else if (count == 0) {
      sourceEnded(std::nullopt, 0);
    } else if (errno == EINTR) {
      if (!cancelled_.load()) continue;  // a cancellation is handled by the wake-up
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      sourceEnded(kIOReturnIOError, errno);
    }
    break;
  }
  pump();
  lookAgain();
}

void StreamWriter::fillFromCallback() {
  if (!sending()) return;
  Slot *slot = slotWithRoom();
  if (slot == nullptr) return;
  const UInt32 room = slotSize_ - slot->filled;
  UInt32 filled = 0;
  const IOReturn status = source_.fill(source_.refCon, slot->bytes.get() + slot->filled, room, &filled);
  if (status != kIOReturnSuccess) {
    sourceEnded(status, 0);
  } else if (filled == 0) {
    sourceEnded(std::nullopt, 0);
  } else {
    took(*slot, std::min(filled, room));
  }
  pump();
  lookAgain();
}

void StreamWriter::took(Slot &slot, UInt32 count) {
  slot.filled += count;
  figures_.bytesRead += count;
  filling_ = &slot;
  // A full buffer goes out; so does a part of one when the bus would otherwise have nothing to
  // do, so that a slow producer never keeps the printer waiting for a whole buffer.
  if (slot.filled == slotSize_ || inFlight_ == 0) {
    filling_ = nullptr;
    submit(slot);
  }
}

void StreamWriter::sourceEnded(std::optional<IOReturn> failure, int error) {
  sourceDone_ = true;
  // What was read before the end goes out, after a failed read too.
  if (filling_ != nullptr) {
    Slot &last = *filling_;
    filling_ = nullptr;
    if (last.filled > 0) submit(last);
  }
  if (failure) {
    figures_.sourceError = error;
    if (!result_) result_ = *failure;
  }
}

void StreamWriter::submit(Slot &slot) {
  if (stopped_) {
    slot.filled = 0;
    return;
  }
  slot.inFlight = true;
  if (++inFlight_ == 1) {
    lastProgress_ = Clock::now();  // the printer's silence is counted from here
    // The run of the run loop must end by the printer's deadline, which it did not have.
    if (timeoutMs_ != 0) CFRunLoopStop(CFRunLoopGetCurrent());
  }
  const IOReturn status =
      (*client_)->WritePipeAsync(client_, outPipe_, slot.bytes.get(), slot.filled, writeDone, &slot);
  if (status != kIOReturnSuccess) {
    slot.inFlight = false;
    slot.filled = 0;
    --inFlight_;
    end(status);
  }
}

void StreamWriter::writeCompleted(Slot &slot, IOReturn status, UInt32 bytes) {
  const UInt32 moved = std::min(bytes, slot.filled);
  slot.inFlight = false;
  slot.filled = 0;
  --inFlight_;
  figures_.bytesSent += moved;
  if (moved > 0 || status == kIOReturnSuccess) lastProgress_ = Clock::now();
  // The aborted transfers behind a failure (or a cancellation) are the job's end, not a failure.
  if (status != kIOReturnSuccess && !(status == kIOReturnAborted && outAborted_)) end(status);
  // The bus has nothing else to do: a part of a buffer read meanwhile goes out now, not once the
  // source fills it (a filter may wait for the printer's answer to it, or for a drain).
  if (inFlight_ == 0 && sending() && filling_ != nullptr && filling_->filled > 0) {
    Slot &part = *filling_;
    filling_ = nullptr;
    submit(part);
  }
  report();
  pump();
  lookAgain();
}

// ---- the end ----

void StreamWriter::end(IOReturn status) {
  if (!result_) result_ = status;
  if (ostrel::interface::clearingMayCure(status)) needsClearing_ = true;
  if (stopped_) return;
  stopped_ = true;
  if (filling_ != nullptr) {
    filling_->filled = 0;
    filling_ = nullptr;
  }
  abortOut();
}

void StreamWriter::abortOut() {
  if (outAborted_ || inFlight_ == 0) return;
  outAborted_ = true;
  // The bus ends them newest first, so that none waiting behind the first can start meanwhile.
  (*client_)->AbortPipe(client_, outPipe_);
}

void StreamWriter::wokenUp() {
  wakeUp_.drain();
  sources_->awaitWakeUp();
  if (cancelled_.load()) end(kIOReturnAborted);
  lookAgain();
}

// ---- the back channel ----

void StreamWriter::startBackChannel() {
  if (backChannel_ == nullptr || inPipe_ == 0 || outDone() || backChannelAborted_) return;
  const IOReturn status = (*client_)->ReadPipeAsync(client_, inPipe_, backChannelBuffer_.get(), backChannelBufferSize_,
                                                    backChannelDone, this);
  if (status == kIOReturnSuccess) {
    backChannelInFlight_ = true;
  } else {
    figures_.backChannelStatus = status;
  }
}

void StreamWriter::stopBackChannel() {
  if (!backChannelInFlight_ || backChannelAborted_) return;
  backChannelAborted_ = true;
  (*client_)->AbortPipe(client_, inPipe_);
}

void StreamWriter::backChannelCompleted(IOReturn status, UInt32 bytes) {
  backChannelInFlight_ = false;
  const UInt32 received = std::min(bytes, backChannelBufferSize_);
  // An aborted read hands over what arrived before the abort as well.
  if (received > 0 && (status == kIOReturnSuccess || status == kIOReturnAborted)) {
    figures_.backChannelBytes += received;
    backChannel_(backChannelRefCon_, backChannelBuffer_.get(), received);
  }
  if (status == kIOReturnSuccess) {
    stallsInARow_ = 0;
    startBackChannel();
  } else if (ostrel::interface::clearingMayCure(status)) {
    (*client_)->ClearPipeStallBothEnds(client_, inPipe_);
    if (++stallsInARow_ < kBackChannelStallsGivenUp) {
      startBackChannel();
    } else {
      figures_.backChannelStatus = status;
    }
  } else if (!(status == kIOReturnAborted && backChannelAborted_)) {
    figures_.backChannelStatus = status;
  }
  lookAgain();
}

}  // namespace ostrel::stream
