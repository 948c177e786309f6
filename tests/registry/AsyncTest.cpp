// Asynchronous transfers: the client's event source, delivery through run loops, aborts, and a
// client that lets go while transfers are pending or completions are queued.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// What one callback received, and the thread it ran on, so that a test can check where a
// completion was delivered as well as what it said.
struct Completion {
  void *refCon;
  IOReturn status;
  std::uintptr_t bytes;
  std::thread::id thread;
};

// Collects completions through the reference value: the address of a Completions is passed as
// refCon and record appends to it. The object must therefore outlive every transfer that can still
// deliver to it.
struct Completions {
  std::vector<Completion> seen;
  // Static, so that it can be passed as a plain callback. arg0 carries the byte count in the
  // pointer itself and is converted, never dereferenced.
  static void record(void *refCon, IOReturn status, void *arg0) {
    auto *completions = static_cast<Completions *>(refCon);
    completions->seen.push_back({refCon, status, reinterpret_cast<std::uintptr_t>(arg0), std::this_thread::get_id()});
  }
};

// One pass of the current thread's run loop in the mode, without waiting.
CFRunLoopRunResult runOnce(CFStringRef mode = kCFRunLoopDefaultMode) { return CFRunLoopRunInMode(mode, 0, true); }

// Adds an open interface to the printer fixture. The event source is left to each test, because
// having none is a case of its own.
class AsyncTest : public PrinterInterfaceTest {
 protected:
  void SetUp() override {
    PrinterInterfaceTest::SetUp();
    // A fatal failure in the base SetUp only returns to here, so without this check the next line
    // would go through a null client.
    if (client == nullptr) return;
    ASSERT_EQ((*client)->USBInterfaceOpen(client), kIOReturnSuccess);
  }
  // Hands out the client's source without a reference for the caller, so tests do not release it.
  // Further calls return the same source.
  CFRunLoopSourceRef eventSource() {
    CFRunLoopSourceRef source = nullptr;
    EXPECT_EQ((*client)->CreateInterfaceAsyncEventSource(client, &source), kIOReturnSuccess);
    return source;
  }
  // Starts a read on pipe 2, the bulk IN pipe. It returns before any data arrives, so the buffer
  // must stay valid until the read completes or is aborted.
  IOReturn readAsync(std::uint8_t *into, UInt32 size = 64) {
    return (*client)->ReadPipeAsync(client, 2, into, size, &Completions::record, &completions);
  }

  Completions completions;
  std::array<std::uint8_t, 64> buffer{};
};

// A completion could never be delivered without an event source, so the transfer is refused before
// it starts and leaves no trace on the device.
TEST_F(AsyncTest, WithoutAnEventSourceTransfersAreRefusedAtOnce) {
  EXPECT_EQ((*client)->GetInterfaceAsyncEventSource(client), nullptr);
  EXPECT_EQ(readAsync(buffer.data()), kIOUSBNoAsyncPortErr);
  std::uint8_t byte = 1;
  EXPECT_EQ((*client)->WritePipeAsync(client, 1, &byte, 1, &Completions::record, &completions), kIOUSBNoAsyncPortErr);
  EXPECT_TRUE(bus->writes(device, kOut).empty());

  // No read was left waiting on the device: the packet is there for the next read.
  bus->queueIn(device, kIn, sim::Packet(3, 0x11));
  UInt32 size = 64;
  // Had the refused read been left pending, it would have taken the three-byte packet and this
  // read would find nothing.
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
  EXPECT_EQ(size, 3u);
}

TEST_F(AsyncTest, TheClientHasOneEventSourceThatItOwns) {
  CFRunLoopSourceRef first = eventSource();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(CFRunLoopSourceIsValid(first));
  EXPECT_EQ(eventSource(), first);
  EXPECT_EQ((*client)->GetInterfaceAsyncEventSource(client), first);
  // The out pointer is checked even though the source already exists.
  EXPECT_EQ((*client)->CreateInterfaceAsyncEventSource(client, nullptr), kIOReturnBadArgument);
}

// The source belongs to the client and not to the device, so it can be made after the device is
// gone. Only the transfer needs the device.
TEST_F(AsyncTest, AnEventSourceIsStillMadeOnceTheDeviceLeftButTransfersFail) {
  bus->detach(device);
  CFRunLoopSourceRef source = nullptr;
  EXPECT_EQ((*client)->CreateInterfaceAsyncEventSource(client, &source), kIOReturnSuccess);
  EXPECT_NE(source, nullptr);
  EXPECT_EQ(readAsync(buffer.data()), kIOReturnNoDevice);
}

TEST_F(AsyncTest, AsyncTransfersGetTheSamePipeChecks) {
  // Needed first: without a source these calls would fail with kIOUSBNoAsyncPortErr before showing
  // what the pipe checks return.
  eventSource();
  EXPECT_EQ(readAsync(nullptr), kIOReturnBadArgument);
  // Pipe 0 is the default pipe and pipe 3 is past the last one, so both are unknown here. Pipes 1
  // and 2 exist but carry data one way, so using them in the wrong direction is a bad argument.
  EXPECT_EQ((*client)->ReadPipeAsync(client, 0, buffer.data(), 64, &Completions::record, &completions),
            kIOUSBUnknownPipeErr);
  EXPECT_EQ((*client)->ReadPipeAsync(client, 3, buffer.data(), 64, &Completions::record, &completions),
            kIOUSBUnknownPipeErr);
  EXPECT_EQ((*client)->ReadPipeAsync(client, 1, buffer.data(), 64, &Completions::record, &completions),
            kIOReturnBadArgument);
  EXPECT_EQ((*client)->WritePipeAsync(client, 2, buffer.data(), 4, &Completions::record, &completions),
            kIOReturnBadArgument);
  ASSERT_EQ((*client)->USBInterfaceClose(client), kIOReturnSuccess);
  EXPECT_EQ(readAsync(buffer.data()), kIOReturnNotOpen);
}

// Three stages: the packet completes the read without calling back, a run in another mode leaves
// the completion queued, and a run in the source's mode delivers it.
TEST_F(AsyncTest, CompletionsArriveOnlyWhileTheLoopRunsInAModeHoldingTheSource) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));
  EXPECT_TRUE(completions.seen.empty()) << "delivered outside a run of the run loop";

  runOnce(CFSTR("OstrelOtherMode"));
  EXPECT_TRUE(completions.seen.empty()) << "delivered in a mode that does not hold the source";

  EXPECT_EQ(runOnce(), kCFRunLoopRunHandledSource);
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].refCon, &completions);
  EXPECT_EQ(completions.seen[0].status, kIOReturnSuccess);
  EXPECT_EQ(completions.seen[0].bytes, 10u);
  EXPECT_EQ(completions.seen[0].thread, std::this_thread::get_id());
  // The last of the ten bytes, so the whole packet reached the caller's buffer.
  EXPECT_EQ(buffer[9], 0x5A);

  runOnce();
  EXPECT_EQ(completions.seen.size(), 1u) << "a completion is delivered once";
  // The run loop belongs to the thread and outlives this test, so a source left on it would still
  // be there for the next one.
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

// Empties a notification's iterator, which is what arms the notification for the next event. It
// serves both as the callback and for the first emptying after registration.
void drainNotices(void *, io_iterator_t iterator) {
  while (io_service_t service = IOIteratorNext(iterator)) IOObjectRelease(service);
}

// The registry's sources on one loop (the client's event source and a port with an arrival and
// a departure notification armed) are ready only while they have something to deliver, so that
// a caller's run ends on time instead of performing them for nothing.
TEST_F(AsyncTest, TheRegistrysSourcesAreReadyOnlyWithSomethingToDeliver) {
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  io_iterator_t notifications[2] = {0, 0};
  const io_name_t kinds[2] = {kIOFirstMatchNotification, kIOTerminatedNotification};
  for (int kind = 0; kind < 2; ++kind) {
    // IOServiceAddMatchingNotification consumes a reference to the matching dictionary, so each
    // registration gets a new one.
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kinds[kind], IOServiceMatching(kIOUSBDeviceClassName),
                                               drainNotices, nullptr, &notifications[kind]),
              kIOReturnSuccess);
    // The arrival iterator starts out with the devices already present. Until it is emptied the
    // notification is not armed.
    drainNotices(nullptr, notifications[kind]);
  }
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // A source that was ready with nothing to deliver would make this run return
  // kCFRunLoopRunHandledSource instead of timing out.
  EXPECT_EQ(runOnce(), kCFRunLoopRunTimedOut);

  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(4, 0x01));
  EXPECT_EQ(runOnce(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(completions.seen.size(), 1u);
  // The one completion was delivered above, so the source must have gone back to not ready.
  EXPECT_EQ(runOnce(), kCFRunLoopRunTimedOut);

  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  for (io_iterator_t notification : notifications) IOObjectRelease(notification);
  IONotificationPortDestroy(port);
}

TEST_F(AsyncTest, OnlyTheThreadWhoseLoopHoldsTheSourceDelivers) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(4, 0x01));

  // The completion is already queued when this thread runs its loop, so nothing but the missing
  // source keeps it from being delivered there.
  std::thread other([] {
    // This thread's loop holds a source of its own, but not the client's.
    CFRunLoopSourceContext context{};
    context.perform = [](void *) {};
    CFRunLoopSourceRef own = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    // A mode without sources or timers makes the run return at once, so the thread needs one of
    // its own for its loop to run at all.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), own, kCFRunLoopDefaultMode);
    runOnce();
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), own, kCFRunLoopDefaultMode);
    CFRelease(own);
  });
  // Joining first means that completions is read only after the other thread has ended.
  other.join();
  EXPECT_TRUE(completions.seen.empty());

  runOnce();
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].thread, std::this_thread::get_id());
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

TEST_F(AsyncTest, ACompletionOnAnotherThreadWakesTheWaitingLoop) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  // The packet may arrive before or after the loop starts to wait. Both orders must end in a
  // handled source.
  std::thread device_([this] { bus->queueIn(device, kIn, sim::Packet(7, 0x42)); });
  // Returns as soon as the completion is handled; the long limit only guards against a hang.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
  device_.join();
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].bytes, 7u);
  // The callback runs on the thread whose loop holds the source, not on the one that queued the
  // packet.
  EXPECT_EQ(completions.seen[0].thread, std::this_thread::get_id());
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

// An aborted read still completes once, through the run loop like any other, with kIOReturnAborted
// and no bytes.
TEST_F(AsyncTest, AbortPipeCompletesPendingReadsWithAborted) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  EXPECT_EQ((*client)->AbortPipe(client, 2), kIOReturnSuccess);
  runOnce();
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].status, kIOReturnAborted);
  EXPECT_EQ(completions.seen[0].bytes, 0u);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

// Transfers in flight together each complete once, with their own callback, reference value and
// size, and the transfers after them still do.
TEST_F(AsyncTest, TransfersInFlightTogetherEachCompleteWithTheirOwnCallbackAndSize) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // Each read has its own recorder, so a completion delivered with another read's reference value
  // would show up in the wrong place.
  std::array<Completions, 3> each;
  std::array<std::array<std::uint8_t, 64>, 3> buffers{};
  const std::array<UInt32, 3> sizes{64, 8, 32};
  for (std::size_t i = 0; i < each.size(); ++i) {
    ASSERT_EQ((*client)->ReadPipeAsync(client, 2, buffers[i].data(), sizes[i], &Completions::record, &each[i]),
              kIOReturnSuccess);
  }
  // Packets go to the waiting reads in the order the reads were made. 20 bytes fit the first read
  // of 64, 20 do not fit the second of 8, and 32 fill the third exactly.
  bus->queueIn(device, kIn, sim::Packet(20, 0x01));
  bus->queueIn(device, kIn, sim::Packet(20, 0x02));  // larger than the second read: an overrun
  bus->queueIn(device, kIn, sim::Packet(32, 0x03));
  // A single pass has to deliver all three completions.
  runOnce();
  const std::array<IOReturn, 3> statuses{kIOReturnSuccess, kIOReturnOverrun, kIOReturnSuccess};
  // The read that overran reports 0 bytes, and the read after it is not affected.
  const std::array<std::uintptr_t, 3> bytes{20, 0, 32};
  for (std::size_t i = 0; i < each.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(each[i].seen.size(), 1u);
    EXPECT_EQ(each[i].seen[0].refCon, &each[i]);
    EXPECT_EQ(each[i].seen[0].status, statuses[i]);
    EXPECT_EQ(each[i].seen[0].bytes, bytes[i]);
  }

  // The records of the transfers that ended serve the next one.
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(5, 0x04));
  runOnce();
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].status, kIOReturnSuccess);
  EXPECT_EQ(completions.seen[0].bytes, 5u);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

TEST_F(AsyncTest, AsyncWritesCompleteThroughTheSource) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  std::uint8_t bytes[] = {9, 8, 7};
  ASSERT_EQ((*client)->WritePipeAsync(client, 1, bytes, 3, &Completions::record, &completions), kIOReturnSuccess);
  // The write has been accepted, but its callback waits for a run of the loop just as a read's
  // does.
  EXPECT_TRUE(completions.seen.empty());
  runOnce();
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].status, kIOReturnSuccess);
  EXPECT_EQ(completions.seen[0].bytes, 3u);
  EXPECT_EQ(bus->writes(device, kOut).at(0), (sim::Packet{9, 8, 7}));
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

TEST_F(AsyncTest, ReleasingTheClientDiscardsCompletionsNotYetDelivered) {
  CFRunLoopSourceRef source = eventSource();
  // Releasing the client drops its own reference to the source. This one keeps the source alive
  // for the checks afterwards.
  CFRetain(source);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  ASSERT_EQ(readAsync(buffer.data()), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));  // completed, queued, not delivered

  (*client)->Release(client);
  // The reference has been given up, so the pointer must not be used or released again.
  client = nullptr;
  runOnce();
  EXPECT_TRUE(completions.seen.empty());
  // The release invalidates the source, and an invalid source is taken off its run loops. That is
  // why this test does not remove it itself.
  EXPECT_FALSE(CFRunLoopSourceIsValid(source));
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  CFRelease(source);
}

TEST_F(AsyncTest, ReleasingTheClientAbortsPendingReadsAndGivesTheInterfaceBack) {
  CFRunLoopSourceRef source = eventSource();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // On the heap so that it can be freed while the test goes on, right after the client is released
  // with the read still pending.
  auto heapBuffer = std::make_unique<std::uint8_t[]>(64);
  ASSERT_EQ(readAsync(heapBuffer.get()), kIOReturnSuccess);

  (*client)->Release(client);
  client = nullptr;
  heapBuffer.reset();
  // Were the read still pending, this packet would land in freed memory.
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));
  runOnce();
  EXPECT_TRUE(completions.seen.empty());

  IOUSBInterfaceInterface190 **next = firstInterfaceClient();
  ASSERT_NE(next, nullptr);
  // Opening succeeds only if the released client gave the interface back, although it was never
  // closed explicitly.
  EXPECT_EQ((*next)->USBInterfaceOpen(next), kIOReturnSuccess);
  UInt32 size = 64;
  EXPECT_EQ((*next)->ReadPipeTO(next, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
  // The packet is still whole, all ten bytes, so the aborted read took nothing from the pipe.
  EXPECT_EQ(size, 10u);
  (*next)->Release(next);
}

}  // namespace
}  // namespace ostrel::test
