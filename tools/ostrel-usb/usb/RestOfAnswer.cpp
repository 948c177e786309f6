/*
 * Reads many packets in one asynchronous bulk transfer and appends them to an answer. The
 * completion callback fills a Transfer on the reader's stack while the run loop turns, with
 * CompletionsHere connecting the interface to that loop. If the wait ends first, the pipe is
 * aborted and the bytes received so far are kept.
 */
#include "RestOfAnswer.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "RunLoopWait.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

struct Transfer {
  bool done = false;
  IOReturn status = kIOReturnSuccess;
  std::uint32_t count = 0;
};

extern "C" void restOfAnswerCompleted(void *refCon, IOReturn result, void *byteCount) {
  Transfer &transfer = *static_cast<Transfer *>(refCon);
  transfer.done = true;
  transfer.status = result;
  // The byte count arrives as a number carried in the pointer argument, not as an address to read
  // from.
  transfer.count = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(byteCount));
}

// The interface's completions reach this thread's run loop while it lives.
class CompletionsHere {
 public:
  explicit CompletionsHere(IOUSBInterfaceInterface190 **client) {
    if ((*client)->CreateInterfaceAsyncEventSource(client, &source_) != kIOReturnSuccess) source_ = nullptr;
    if (source_ == nullptr) return;
    // A source that was already on the loop is left alone, and the destructor removes only what
    // this object added.
    added_ = !CFRunLoopContainsSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
    if (added_) CFRunLoopAddSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
  }
  ~CompletionsHere() {
    if (added_) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
  }
  CompletionsHere(const CompletionsHere &) = delete;
  CompletionsHere &operator=(const CompletionsHere &) = delete;
  bool ready() const { return source_ != nullptr; }

 private:
  CFRunLoopSourceRef source_ = nullptr;  // the interface's own
  bool added_ = false;
};

}  // namespace

PacketsRead readRestOfAnswer(IOUSBInterfaceInterface190 **client, UInt8 inPipe, std::uint32_t packetSize,
                             std::uint32_t room, std::chrono::steady_clock::time_point deadline, Bytes &answer) {
  const CompletionsHere completions(client);
  if (!completions.ready()) return {kIOReturnError, 0};
  // Rounds down to whole packets, so a packet cannot overrun the buffer: 1000 bytes of room with
  // 64-byte packets become 960. packetSize must not be 0.
  room -= room % packetSize;
  const std::size_t start = answer.size();
  // Grown before the address is taken; answer must not be resized while the read is pending, since
  // that could move the buffer.
  answer.resize(start + room);
  Transfer transfer;
  const IOReturn submitted =
      (*client)->ReadPipeAsync(client, inPipe, answer.data() + start, room, restOfAnswerCompleted, &transfer);
  if (submitted != kIOReturnSuccess) {
    answer.resize(start);
    return {submitted, 0};
  }
  // A deadline already past gives a negative value, raised to 0 below; the wait then ends without
  // running the loop.
  const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  runRunLoop(
      std::max(0.0, left), [&transfer] { return transfer.done; }, false);
  bool timedOut = false;
  if (!transfer.done) {
    // The time is up: what came so far is the answer, in whole packets.
    timedOut = true;
    (*client)->AbortPipe(client, inPipe);
    runRunLoop(
        std::nullopt, [&transfer] { return transfer.done; }, false);
  }
  TOOL_TRACE("read of up to %u bytes: status 0x%08x, %u bytes", static_cast<unsigned>(room),
             static_cast<unsigned>(transfer.status), static_cast<unsigned>(transfer.count));
  const std::uint32_t count = std::min(transfer.count, room);
  // An abort counts as a good end only if it followed our own timeout. With 64 bytes already in
  // answer and 128 received before the abort, answer ends at 192 bytes and the result is a timeout
  // with count 128. Any other failure cuts answer back to 64.
  const bool kept = transfer.status == kIOReturnSuccess || (timedOut && transfer.status == kIOReturnAborted);
  answer.resize(start + (kept ? count : 0));
  if (!kept) return {transfer.status, 0};
  return {transfer.status == kIOReturnSuccess ? kIOReturnSuccess : kIOUSBTransactionTimeout, count};
}

}  // namespace ostrel::tool
