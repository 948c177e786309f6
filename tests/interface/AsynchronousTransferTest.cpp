// Transfers that complete through the run loop: the data read that re-arms itself, the two
// direct forms, the event source on and off the run loop, the asynchronous write, and the
// record's life beside the object's.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceFixture.h"

namespace ostrel::test {
namespace {

using Args = std::vector<std::int64_t>;

// The library's own completion routine writes these lines to standard error. The first alone means
// that the routine left early, as it does for a record without a buffer; both mean that it ran to
// its end. The tests compare the text exactly, the doubled line breaks included.
constexpr char kFirstLine[] = "Zib inside AsyncReadCompleted\n\n";
constexpr char kSecondLine[] = "Zib inside AsyncReadCompleted -- after delete bytes\n\n";

// What the caller's data callback saw, one entry per call.
struct Seen {
  IOReturn status;
  std::vector<UInt8> bytes;
  void *refCon;
};

// Callback for the data read. The refCon must be the Recorder itself. The bytes are copied at each
// call because the read goes on using the same data object and empties it at the next completion;
// the pointer is kept only to check which object was handed over.
struct Recorder {
  std::vector<Seen> seen;
  CFMutableDataRef data = nullptr;
  static void callback(IOReturn status, CFMutableDataRef data, void *refCon) {
    auto *self = static_cast<Recorder *>(refCon);
    const UInt8 *start = CFDataGetBytePtr(data);
    self->seen.push_back({status, std::vector<UInt8>(start, start + CFDataGetLength(data)), refCon});
    self->data = data;
  }
};

// What a direct (buffer or sized) callback saw.
struct DirectSeen {
  // The last callback argument is a byte count carried in a pointer, so it is stored as an integer
  // and must not be dereferenced: a packet of 8 bytes is recorded as 8.
  std::vector<std::pair<IOReturn, std::uintptr_t>> calls;
  static void callback(void *refCon, IOReturn status, void *bytes) {
    static_cast<DirectSeen *>(refCon)->calls.emplace_back(status, reinterpret_cast<std::uintptr_t>(bytes));
  }
};

// Each turn returns after one handled source or after 0.01 s, so this serves a handful of
// completions and waits about 0.05 s at most. Tests that depend on more completions loop on their
// own condition instead.
void runLoopBriefly() {
  for (int i = 0; i < 5; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
}

// Starts each test with an opened printer, an empty data object and a recorder. A pending read
// holds pointers to both of the latter, so they are members and outlive the test body.
class AsynchronousTransferTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    openPrinter();
  }
  void TearDown() override {
    // Nothing of a test's source may stay on this thread's run loop for the next test.
    if (object != nullptr) object->DisarmAsyncReadCallback();
    InterfaceTest::TearDown();
  }
  // The type of the callback selects the overload: one that takes a CFMutableDataRef gets the read
  // that collects packets and arms itself again, while a DirectSeen callback gets one of the
  // direct forms, which do neither.
  IOReturn armDataRead() { return object->RegisterAsyncReadCallback(&Recorder::callback, data.get(), &recorder); }

  Owned<CFMutableDataRef> data = mutableData();
  Recorder recorder;
};

TEST_F(AsynchronousTransferTest, ShortPacketReachesTheCallbackAndTheReadIsArmedAgain) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // The arguments are the pipe and the number of bytes asked for: pipe 2 and one packet of 64
  // bytes.
  EXPECT_EQ(argsOf("ReadPipeAsync"), (std::vector<Args>{{2, 64}}));
  // 10 bytes are fewer than the 64 asked for, so this packet ends the transfer and the callback is
  // due at once.
  bus->queueIn(printerId, kIn, pattern(10, 1));

  testing::internal::CaptureStderr();
  runLoopBriefly();
  const std::string written = testing::internal::GetCapturedStderr();

  EXPECT_EQ(written, std::string(kFirstLine) + kSecondLine);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnSuccess);
  EXPECT_EQ(recorder.seen[0].bytes, pattern(10, 1));
  EXPECT_EQ(recorder.seen[0].refCon, &recorder);
  EXPECT_EQ(recorder.data, data.get());
  // The first entry is the registration, the second the re-arming after the callback.
  EXPECT_EQ(argsOf("ReadPipeAsync"), (std::vector<Args>{{2, 64}, {2, 64}}));
}

TEST_F(AsynchronousTransferTest, FullPacketIsKeptUntilTheShortOneHandsOnTheWholeTransfer) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // A packet that fills the request leaves open whether more follows. The completion therefore
  // stores the 64 bytes and arms the next read without calling back.
  bus->queueIn(printerId, kIn, pattern(64, 0));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(count("ReadPipeAsync"), 2u);
  EXPECT_EQ(bytesOf(data), pattern(64, 0));

  bus->queueIn(printerId, kIn, pattern(5, 100));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  // Still a single call, now with 64 + 5 = 69 bytes: the short packet closes the transfer that the
  // full one began.
  ASSERT_EQ(recorder.seen.size(), 1u);
  std::vector<UInt8> whole = pattern(64, 0);
  const std::vector<UInt8> last = pattern(5, 100);
  whole.insert(whole.end(), last.begin(), last.end());
  EXPECT_EQ(recorder.seen[0].bytes, whole);
}

TEST_F(AsynchronousTransferTest, EachCallbackSeesItsOwnWholeTransfer) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // Two transfers in four packets: 64 + 64 + 5 = 133 bytes, then 3 bytes. The start values 0, 64
  // and 128 continue one another, so the first transfer can be compared with a single pattern of
  // 133 bytes.
  bus->queueIn(printerId, kIn, pattern(64, 0));
  bus->queueIn(printerId, kIn, pattern(64, 64));
  bus->queueIn(printerId, kIn, pattern(5, 128));
  bus->queueIn(printerId, kIn, pattern(3, 200));
  testing::internal::CaptureStderr();
  // Four completions are needed for the two callbacks, so the loop waits for the result itself;
  // the limit of 100 turns makes a missing callback fail the test rather than hang it.
  for (int turn = 0; turn < 100 && recorder.seen.size() < 2; ++turn) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnSuccess);
  EXPECT_EQ(recorder.seen[0].bytes, pattern(133, 0));
  EXPECT_EQ(recorder.seen[1].bytes, pattern(3, 200));  // emptied at the first completion after a callback
}

TEST_F(AsynchronousTransferTest, AbortedTransferHandsOnTheFullPacketsItHad) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  bus->queueIn(printerId, kIn, pattern(64, 0));
  testing::internal::CaptureStderr();
  // The second submission shows that the full packet has been taken in and a new read is pending.
  // Only then does Close abort a read that already has 64 bytes collected.
  for (int turn = 0; turn < 100 && count("ReadPipeAsync") < 2; ++turn) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  object->Close();
  // Close does not call back by itself in this test's terms: the aborted read is delivered by a
  // later turn of the run loop.
  for (int turn = 0; turn < 100 && recorder.seen.empty(); ++turn) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnAborted);
  EXPECT_EQ(recorder.seen[0].bytes, pattern(64, 0));
}

TEST_F(AsynchronousTransferTest, FirstCompletionEmptiesWhatTheDataObjectHeld) {
  // Three bytes of old content. Were they not dropped at the first completion, the callback would
  // see 7 bytes instead of 4.
  CFDataAppendBytes(data, pattern(3).data(), 3);
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  bus->queueIn(printerId, kIn, pattern(4, 50));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].bytes, pattern(4, 50));
}

// One way for a read to end, and what must follow: the status that reaches the callback, and
// whether another read is submitted.
struct CompletionCase {
  const char *name;
  IOReturn transferStatus;  // injected into the first read (kIOReturnSuccess: an empty packet)
  IOReturn clearStatus;     // what clearing the pipe answers
  IOReturn callbackStatus;
  bool rearmed;
};

class CompletionTest : public AsynchronousTransferTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, CallbackGetsTheStatusAfterRecoveryAndOnlyZeroRearms) {
  const CompletionCase &c = GetParam();
  if (c.transferStatus != kIOReturnSuccess) bus->failTransfers(printerId, kIn, c.transferStatus, 1);
  if (c.clearStatus != kIOReturnSuccess) platform::injectFault("ClearPipeStallBothEnds", c.clearStatus);
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // An empty packet is a successful completion of 0 bytes and counts as a short one, so it ends
  // the transfer. The other rows need no packet because the injected failure ends their read.
  if (c.transferStatus == kIOReturnSuccess) bus->queueIn(printerId, kIn, sim::Packet{});

  testing::internal::CaptureStderr();
  runLoopBriefly();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kFirstLine) + kSecondLine);

  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].status, c.callbackStatus);
  EXPECT_TRUE(recorder.seen[0].bytes.empty());
  // One submission comes from the registration; a second appears only if the status handed to the
  // callback was zero.
  EXPECT_EQ(count("ReadPipeAsync"), c.rearmed ? 2u : 1u);
}

// Timeout and stall are recovered by clearing the pipe, and the answer to the clearing replaces
// the original status: a stall with a successful clearing reports success and re-arms, a stall
// whose clearing answers kIOReturnNoDevice reports that and stops. kIOReturnIOError is passed on
// as it is, although clearing would have succeeded.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTest,
    ::testing::Values(CompletionCase{"ZeroLengthPacket", kIOReturnSuccess, kIOReturnSuccess, kIOReturnSuccess, true},
                      CompletionCase{"TimeoutRecovered", kIOUSBTransactionTimeout, kIOReturnSuccess, kIOReturnSuccess,
                                     true},
                      CompletionCase{"StallRecovered", kIOUSBPipeStalled, kIOReturnSuccess, kIOReturnSuccess, true},
                      CompletionCase{"RecoveryFails", kIOUSBPipeStalled, kIOReturnNoDevice, kIOReturnNoDevice, false},
                      CompletionCase{"OtherFailure", kIOReturnIOError, kIOReturnSuccess, kIOReturnIOError, false}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(AsynchronousTransferTest, CloseAbortsTheReadWhichEndsWithoutRearming) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  object->Close();
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnAborted);
  // The only submission is the registration: an aborted status is not zero, so the completion
  // calls back but does not arm another read.
  EXPECT_EQ(count("ReadPipeAsync"), 1u);
}

// Calls the completion routine directly with a record filled in by hand, whose mBuffer stays null.
// Without a buffer the routine neither calls back nor reaches its second line.
TEST_F(AsynchronousTransferTest, RecordWithoutBufferWritesOnlyTheFirstLine) {
  AsyncReadContext record{};
  record.mData = data.get();
  record.mPipeRef = 2;
  record.mCallback = &Recorder::callback;
  record.mRefCon = &recorder;
  CFDataAppendBytes(data, pattern(3).data(), 3);
  testing::internal::CaptureStderr();
  OstrelUsbInterface::AsyncReadCompleted(&record, kIOReturnIOError, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFirstLine);
  EXPECT_TRUE(bytesOf(data).empty());  // emptied before anything else is looked at
  EXPECT_TRUE(recorder.seen.empty());
}

// A requested size and the size the platform must be asked for. Zero and negative sizes stand for
// the packet size, 64 here; positive sizes are passed on unchanged, whether below or above it.
struct SizeCase {
  SInt32 size;
  std::int64_t asked;
};

class SizedReadTest : public AsynchronousTransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizedReadTest, AsksForTheSizeOrThePacketSize) {
  CFRunLoopSourceRef source = nullptr;
  // The sized form does not create the event source, so it has to exist before the registration.
  // The registration does put it on the current run loop, which is checked below.
  ASSERT_EQ(UsbInterfaceGetRunLoopSource(object, &source), kIOReturnSuccess);
  std::vector<UInt8> buffer(1024);
  DirectSeen seen;
  EXPECT_EQ(UsbInterfaceRegisterReadCallback(object, &DirectSeen::callback, buffer.data(), &seen, GetParam().size),
            kIOReturnSuccess);
  EXPECT_EQ(argsOf("ReadPipeAsync"), (std::vector<Args>{{2, GetParam().asked}}));
  EXPECT_TRUE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  bus->queueIn(printerId, kIn, pattern(8));  // fits every size asked for
  runLoopBriefly();
  EXPECT_EQ(seen.calls, (std::vector<std::pair<IOReturn, std::uintptr_t>>{{kIOReturnSuccess, 8}}));
  EXPECT_EQ(std::vector<UInt8>(buffer.begin(), buffer.begin() + 8), pattern(8));
  EXPECT_EQ(count("ReadPipeAsync"), 1u);  // no re-arming of a direct read
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizedReadTest,
                         ::testing::Values(SizeCase{0, 64}, SizeCase{-1, 64}, SizeCase{512, 512}, SizeCase{8, 8}),
                         [](const auto &generated) {
                           // Test names may not contain a minus sign, so -1 becomes Minus1.
                           const SInt32 size = generated.param.size;
                           return size < 0 ? "Minus" + std::to_string(-size) : std::to_string(size);
                         });

TEST_F(AsynchronousTransferTest, SizedReadIsBlockedByAStandingError) {
  // With an error already standing in the object, the sized form returns that error before it
  // makes any platform call.
  object->mStatus = kIOReturnNotResponding;
  std::vector<UInt8> buffer(64);
  DirectSeen seen;
  EXPECT_EQ(object->RegisterAsyncReadCallback(&DirectSeen::callback, buffer.data(), &seen, 64), kIOReturnNotResponding);
  EXPECT_TRUE(names().empty());
}

TEST_F(AsynchronousTransferTest, SizedReadWithoutSourceIsStillSubmitted) {
  std::vector<UInt8> buffer(64);
  DirectSeen seen;
  // The read reaches the platform although no source exists, and the platform's refusal is the
  // result. Callers of the sized form must therefore fetch the source first.
  EXPECT_EQ(object->RegisterAsyncReadCallback(&DirectSeen::callback, buffer.data(), &seen, 0), kIOUSBNoAsyncPortErr);
  EXPECT_EQ(count("ReadPipeAsync"), 1u);
  EXPECT_EQ(object->mRunLoopSource, nullptr);
}

TEST_F(AsynchronousTransferTest, BufferReadHandsTheCallerCallbackToThePlatform) {
  std::vector<UInt8> buffer(64);
  DirectSeen seen;
  EXPECT_EQ(UsbInterfaceRegisterAsyncReadCallback(object, &DirectSeen::callback, buffer.data(), &seen),
            kIOReturnSuccess);
  // Unlike the sized form, the buffer form creates the event source itself.
  EXPECT_NE(object->mRunLoopSource, nullptr);
  // A full packet on purpose: the data read would keep it and wait for more, whereas the direct
  // form reports it at once.
  bus->queueIn(printerId, kIn, pattern(64));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not through the library's routine
  EXPECT_EQ(seen.calls, (std::vector<std::pair<IOReturn, std::uintptr_t>>{{kIOReturnSuccess, 64}}));
  EXPECT_EQ(count("ReadPipeAsync"), 1u);
}

TEST_F(AsynchronousTransferTest, FailedEventSourceArmsNothing) {
  // The fault must hold for both registrations below; with the default schedule the second would
  // get its source.
  platform::injectFault("CreateInterfaceAsyncEventSource", kIOReturnNoResources, platform::FaultSchedule::always());
  EXPECT_EQ(armDataRead(), kIOReturnNoResources);
  std::vector<UInt8> buffer(64);
  EXPECT_EQ(object->RegisterAsyncReadCallback(&DirectSeen::callback, buffer.data(), nullptr), kIOReturnNoResources);
  EXPECT_EQ(count("ReadPipeAsync"), 0u);
}

TEST_F(AsynchronousTransferTest, SourceIsCopiedFromTheOutVariableWhateverTheStatus) {
  // The fault strikes one call only. The failure leaves mRunLoopSource null, so the next request
  // tries the creation again and succeeds.
  platform::injectFault("CreateInterfaceAsyncEventSource", kIOReturnNoResources);
  CFRunLoopSourceRef source = nullptr;
  EXPECT_EQ(UsbInterfaceGetRunLoopSource(object, &source), kIOReturnNoResources);
  EXPECT_EQ(object->mRunLoopSource, nullptr);
  EXPECT_EQ(object->GetRunLoopSource(&source), kIOReturnSuccess);
  EXPECT_NE(source, nullptr);
  EXPECT_EQ(object->mRunLoopSource, source);
  // Getting the source puts it on no run loop.
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
}

TEST_F(AsynchronousTransferTest, AFailedSourceLeavesNoStaleValueInTheVariable) {
  platform::injectFault("CreateInterfaceAsyncEventSource", kIOReturnNoMemory);
  CFRunLoopSourceRef source = reinterpret_cast<CFRunLoopSourceRef>(0x1);  // whatever it held before
  EXPECT_EQ(UsbInterfaceGetRunLoopSource(object, &source), kIOReturnNoMemory);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(object->mRunLoopSource, nullptr);
  // So that a stale value is reported above rather than handed to the run loop by the teardown.
  object->mRunLoopSource = nullptr;
}

TEST_F(AsynchronousTransferTest, WithoutInterfaceNothingIsArmedAndTheSourceIsAnError) {
  // IDs that match no device give an object without an interface. The log is cleared after the
  // construction so that the final check covers only the calls made on that object.
  InterfaceView nowhere(0, 0, 0);
  platform::clearCallLog();
  CFRunLoopSourceRef source = reinterpret_cast<CFRunLoopSourceRef>(0x1);
  EXPECT_EQ(nowhere.GetRunLoopSource(&source), kIOReturnError);
  // With no interface the caller's variable is left untouched, whereas a failed creation sets it
  // to null, as the test above shows. The value 0x1 is only a marker and is never dereferenced.
  EXPECT_EQ(source, reinterpret_cast<CFRunLoopSourceRef>(0x1));
  EXPECT_EQ(nowhere.mRunLoopSource, nullptr);
  // Success is set first so that the error found at the end must come from the calls in between.
  // The successful result of the registration does not mean that a read was armed: the call log
  // stays empty.
  nowhere.mStatus = kIOReturnSuccess;
  EXPECT_EQ(nowhere.RegisterAsyncReadCallback(&Recorder::callback, data.get(), &recorder), kIOReturnSuccess);
  nowhere.RearmAsyncReadCallback();
  nowhere.DisarmAsyncReadCallback();
  nowhere.WriteAsync(nullptr, 0, &DirectSeen::callback, nullptr);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(nowhere.GetStatus(), kIOReturnError);
}

TEST_F(AsynchronousTransferTest, DisarmStopsDeliveryAndRearmResumesIt) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // Disarming only takes the source off the run loop. The read stays submitted, so the packet
  // queued next is held back rather than lost, and it arrives once the source is on the loop
  // again.
  UsbInterfaceDisarmAsyncReadCallback(object);
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), object->mRunLoopSource, kCFRunLoopDefaultMode));
  bus->queueIn(printerId, kIn, pattern(3));
  runLoopBriefly();
  EXPECT_TRUE(recorder.seen.empty());

  UsbInterfaceRearmAsyncReadCallback(object);
  EXPECT_EQ(count("ReadPipeAsync"), 1u);  // rearming submits nothing
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].bytes, pattern(3));
}

TEST_F(AsynchronousTransferTest, CompletionIsServedOnlyOnTheThreadWhoseLoopHoldsTheSource) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  bus->queueIn(printerId, kIn, pattern(4));
  // The other thread's run loop does not hold the source, so its turns serve nothing. The
  // completion stays waiting for this thread.
  std::thread other([] { runLoopBriefly(); });
  other.join();
  EXPECT_TRUE(recorder.seen.empty());

  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST_F(AsynchronousTransferTest, ReadArmedOnAnotherThreadCompletesThere) {
  // Tells the main thread that the read is submitted, so that the packet is queued only
  // afterwards. servedOn needs no such protection: the other thread alone writes and reads it
  // until join, and the main thread looks at it after that.
  std::atomic<bool> armed{false};
  std::thread::id servedOn;
  struct ThreadRecorder {
    std::thread::id *servedOn;
    static void callback(IOReturn, CFMutableDataRef, void *refCon) {
      *static_cast<ThreadRecorder *>(refCon)->servedOn = std::this_thread::get_id();
    }
  } threadRecorder{&servedOn};
  std::thread other([&] {
    object->RegisterAsyncReadCallback(&ThreadRecorder::callback, data.get(), &threadRecorder);
    armed = true;
    // Until the completion came; the limit in real time only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (servedOn == std::thread::id() && std::chrono::steady_clock::now() < deadline) {
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
    // Done on this thread because its run loop holds the source; the teardown disarms on the main
    // thread and would not reach it.
    object->DisarmAsyncReadCallback();
    object->Close();  // the re-armed read ends here, on the thread that armed it
    runLoopBriefly();
  });
  while (!armed) std::this_thread::yield();
  // The capture covers the whole process, so it also takes the lines written by the other thread.
  // It starts before the packet is queued, since the completion may follow immediately.
  testing::internal::CaptureStderr();
  bus->queueIn(printerId, kIn, pattern(4));
  other.join();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(servedOn, std::this_thread::get_id());
}

TEST_F(AsynchronousTransferTest, DestroyingTheObjectWithAReadPendingIsClean) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  // Taking the source off and putting it back must not upset the clean-up: the object is deleted
  // with the source on the loop and a read pending.
  object->DisarmAsyncReadCallback();
  object->RearmAsyncReadCallback();
  delete object;
  object = nullptr;
  bus->queueIn(printerId, kIn, pattern(4));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  // Silence means that not even the library's completion routine ran for the dead object, not
  // merely that the callback was skipped.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

// A callback that lets go of the object it was called for.
struct Releaser {
  // Owned by this struct until the callback releases it, then null, so that the test can see that
  // the release took place.
  UsbInterfaceHandle handle;
  int calls = 0;
  static void callback(IOReturn, CFMutableDataRef, void *refCon) {
    auto *self = static_cast<Releaser *>(refCon);
    ++self->calls;
    ReleaseUsbInterface(self->handle);
    self->handle = nullptr;
  }
};

TEST_F(AsynchronousTransferTest, ReleasingTheObjectFromItsCallbackIsClean) {
  // Ownership moves to the releaser. The fixture's pointer is cleared so that the teardown does
  // not use or release the object a second time.
  Releaser releaser{object};
  object = nullptr;
  ASSERT_EQ(releaser.handle->RegisterAsyncReadCallback(&Releaser::callback, data.get(), &releaser), kIOReturnSuccess);
  bus->queueIn(printerId, kIn, pattern(4));
  runLoopBriefly();  // standard error left alone: a report of a reached record must show
  EXPECT_EQ(releaser.calls, 1);
  EXPECT_EQ(releaser.handle, nullptr);
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

TEST_F(AsynchronousTransferTest, RegisteringAgainWhileReadingTakesTheRunningReadOver) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  auto second = mutableData();
  Recorder secondRecorder;
  ASSERT_EQ(object->RegisterAsyncReadCallback(&Recorder::callback, second.get(), &secondRecorder), kIOReturnSuccess);
  // The second registration replaces callback, data object and refCon while the submitted read
  // goes on, so even the packet completing that first read goes to the second recorder.
  EXPECT_EQ(count("ReadPipeAsync"), 1u);  // no second read into the same buffer

  bus->queueIn(printerId, kIn, pattern(6, 1));
  bus->queueIn(printerId, kIn, pattern(7, 50));
  testing::internal::CaptureStderr();
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.seen.empty());
  ASSERT_EQ(secondRecorder.seen.size(), 2u);
  EXPECT_EQ(secondRecorder.seen[0].bytes, pattern(6, 1));
  EXPECT_EQ(secondRecorder.seen[1].bytes, pattern(7, 50));
}

TEST_F(AsynchronousTransferTest, RegisteringAfterCloseArmsAFreshRead) {
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  object->Close();
  // The run loop has not turned since Close, so the aborted read is still undelivered when the
  // interface is opened again and the next read is armed.
  ASSERT_EQ(object->Open(), kIOReturnSuccess);
  EXPECT_EQ(object->mReadBuffer, object->mAsyncReadContext.mBuffer);  // the block the read used is kept
  ASSERT_EQ(armDataRead(), kIOReturnSuccess);
  EXPECT_EQ(count("ReadPipeAsync"), 2u);

  testing::internal::CaptureStderr();
  // The old completion is served before any new data exists. It reports the abort to the callback
  // but must not disturb the fresh read, which then delivers the 9 bytes.
  runLoopBriefly();  // the aborted read comes back
  bus->queueIn(printerId, kIn, pattern(9));
  runLoopBriefly();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnAborted);
  EXPECT_EQ(recorder.seen[1].bytes, pattern(9));  // the fresh read goes on
}

TEST_F(AsynchronousTransferTest, WriteAsyncCompletesThroughTheSource) {
  CFRunLoopSourceRef source = nullptr;
  ASSERT_EQ(object->GetRunLoopSource(&source), kIOReturnSuccess);
  EXPECT_EQ(object->mRunLoopSource, source);
  // WriteAsync is given a source that is already on the run loop: GetRunLoopSource only creates
  // it, and rearming adds it without submitting a read.
  object->RearmAsyncReadCallback();
  std::vector<UInt8> bytes = pattern(12);
  DirectSeen seen;
  object->WriteAsync(bytes.data(), 12, &DirectSeen::callback, &seen);
  // WriteAsync returns nothing; whether the submission worked is read from the object's status.
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
  EXPECT_EQ(argsOf("WritePipeAsync"), (std::vector<Args>{{1, 12}}));
  runLoopBriefly();
  EXPECT_EQ(seen.calls, (std::vector<std::pair<IOReturn, std::uintptr_t>>{{kIOReturnSuccess, 12}}));
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{pattern(12)});
}

TEST_F(AsynchronousTransferTest, WriteAsyncRecoversFromAStalledSubmission) {
  platform::injectFault("WritePipeAsync", kIOUSBPipeStalled);
  std::vector<UInt8> bytes = pattern(4);
  // The null refCon is acceptable only because no source exists and the run loop is not turned:
  // the callback would write through it.
  object->WriteAsync(bytes.data(), 4, &DirectSeen::callback, nullptr);
  EXPECT_EQ(argsOf("ClearPipeStallBothEnds"), std::vector<Args>{{1}});
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

// A write that was never submitted must not read as the earlier success.
TEST_F(AsynchronousTransferTest, WriteAsyncWithoutOutPipeSubmitsNothingAndSaysSo) {
  // Pipe number 0 stands for no output pipe. The status is set to success first, so the error
  // checked below can only come from this call; the pipe number is put back before the teardown.
  object->mOutPipeRef = 0;
  object->mStatus = kIOReturnSuccess;
  std::vector<UInt8> bytes = pattern(4);
  object->WriteAsync(bytes.data(), 4, &DirectSeen::callback, nullptr);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(object->GetStatus(), kIOReturnError);
  object->mOutPipeRef = 1;
}

// Built on the base fixture because the derived one opens its own printer in SetUp, and this test
// has to change the packet size before the device is attached.
TEST_F(InterfaceTest, ADataReadThatNeverEndsIsHandedOnAtTheBoundWithOverrun) {
  sim::Device device = testPrinter();
  // Packets as large as a descriptor can say, so that streaming up to the bound takes few transfers.
  constexpr std::uint16_t kLargePacket = 32768;
  device.interfaces[0].endpoints[1].maxPacketSize = kLargePacket;
  printerId = bus->attach(device);
  object = new InterfaceView(kVendor, kProduct, 7);
  ASSERT_EQ(object->Open(), kIOReturnSuccess);
  auto data = mutableData();
  Recorder recorder;
  ASSERT_EQ(object->RegisterAsyncReadCallback(&Recorder::callback, data.get(), &recorder), kIOReturnSuccess);
  // Streaming starts after the registration, and clearing the log drops the registration's own
  // submission, so the count at the end covers re-arms alone.
  bus->setStreaming(printerId, kIn, true);
  platform::clearCallLog();

  // Each turn serves at least one completion while the device streams; the bound on the turns
  // only keeps a read that never hands anything on from running for ever.
  constexpr unsigned kTransfersAtBound = OstrelUsbInterface::kReadByteLimit / kLargePacket;
  testing::internal::CaptureStderr();
  for (unsigned turn = 0; turn < 3 * kTransfersAtBound && recorder.seen.empty(); ++turn) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].status, kIOReturnOverrun);
  // The size is exactly the limit because the reads are whole packets of 32768 bytes that add up
  // to it.
  EXPECT_EQ(recorder.seen[0].bytes.size(), std::size_t{OstrelUsbInterface::kReadByteLimit});
  // If the bound took four transfers, the first three completions would each re-arm and the fourth
  // would hand on the data with kIOReturnOverrun, which is not zero and so ends the reading: three
  // submissions.
  EXPECT_EQ(count("ReadPipeAsync"), kTransfersAtBound - 1);  // re-arms after the first; none at the bound
  // The base fixture's teardown is used here, not the one above that disarms, so the test takes
  // its source off the run loop itself.
  object->DisarmAsyncReadCallback();
}

}  // namespace
}  // namespace ostrel::test
