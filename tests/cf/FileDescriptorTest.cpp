// CFFileDescriptor: one-shot callbacks on the run loop's thread for the kinds enabled, enabling
// from another thread, invalidation and the context's lifetime.
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "CfTest.h"

namespace ostrel::test {
namespace {

// Upper bound in seconds for runs that are expected to handle a source; it is used up only on
// failure.
constexpr CFTimeInterval kGenerous = 60;

// What the callbacks of one object saw.
struct Calls {
  // One entry for each callback, holding the mask of kinds it reported, in the order of the calls.
  std::vector<CFOptionFlags> kinds;
  std::vector<std::thread::id> threads;
  CFFileDescriptorRef releaseOnCall = nullptr;  // the callout releases it (its last reference)
};

// The callout shared by the tests. It finds its Calls through the context's info pointer and notes
// the kinds and the thread.
void noteCall(CFFileDescriptorRef f, CFOptionFlags kinds, void *info) {
  auto &calls = *static_cast<Calls *>(info);
  calls.kinds.push_back(kinds);
  calls.threads.push_back(std::this_thread::get_id());
  // The field is cleared before the release, so it never points to a freed object. The Calls
  // belongs to the fixture and stays valid after f is gone.
  if (calls.releaseOnCall == f) {
    calls.releaseOnCall = nullptr;
    CFRelease(f);
  }
}

// Gives each test a pipe and one Calls record. Every object made by watch reports into that same
// record, so with two objects the entries are mixed in call order.
class FileDescriptorTest : public CfTest {
 protected:
  void SetUp() override {
    CfTest::SetUp();
    ASSERT_EQ(pipe(ends_), 0);
  }
  void TearDown() override {
    // An end set to -1 has already been closed. Closing its old number again could hit a
    // descriptor opened since under the same number.
    for (int end : ends_)
      if (end >= 0) close(end);
    CfTest::TearDown();
  }

  // An object on the read end (or the write end), its source in this thread's default mode.
  CFFileDescriptorRef watch(int fd, bool closeOnInvalidate = false) {
    // No retain or release function is needed: calls is a member of the fixture and outlives the
    // object.
    CFFileDescriptorContext context{0, &calls, nullptr, nullptr, nullptr};
    CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, fd, closeOnInvalidate, noteCall, &context);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The run loop keeps its own reference to the source. The caller owns the returned object, and
    // most tests invalidate it, which takes the source out of the loop, before releasing it.
    CFRelease(source);
    return f;
  }
  void put(char byte) { ASSERT_EQ(write(ends_[1], &byte, 1), 1); }
  void closeWriteEnd() {
    close(ends_[1]);
    // Tells TearDown that this end is closed.
    ends_[1] = -1;
  }
  // One pass that does not wait.
  static CFRunLoopRunResult pass() { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }
  // Returns after the first handled source, so one call stands for one callback.
  static CFRunLoopRunResult untilHandled() { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true); }

  int ends_[2] = {-1, -1};
  Calls calls;
};

TEST_F(FileDescriptorTest, CallsBackOnceForEachEnableWhileTheDescriptorIsReady) {
  CFFileDescriptorRef f = watch(ends_[0]);
  put('x');
  EXPECT_EQ(pass(), kCFRunLoopRunTimedOut);  // readable, but nothing enabled yet
  EXPECT_TRUE(calls.kinds.empty());
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(pass(), kCFRunLoopRunTimedOut);  // still readable: the kind was disabled as it was reported
  ASSERT_EQ(calls.kinds, std::vector<CFOptionFlags>{kCFFileDescriptorReadCallBack});
  EXPECT_EQ(calls.threads.front(), std::this_thread::get_id());
  // The byte was never read, so enabling the kind again is enough for a second callback.
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(calls.kinds.size(), 2u);
  CFFileDescriptorInvalidate(f);
  CFRelease(f);
}

TEST_F(FileDescriptorTest, ReportsOnlyTheKindsThatAreReady) {
  CFFileDescriptorRef reader = watch(ends_[0]);
  CFFileDescriptorRef writer = watch(ends_[1]);
  // Both kinds are enabled on both ends, so what gets reported depends on readiness alone.
  CFFileDescriptorEnableCallBacks(reader, kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
  CFFileDescriptorEnableCallBacks(writer, kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
  // An empty pipe has room, so its write end is ready at once, while the read end has nothing to
  // offer.
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(calls.kinds, std::vector<CFOptionFlags>{kCFFileDescriptorWriteCallBack});  // the empty read end waits
  put('x');
  // The writer's write kind was switched off when it was reported, so the byte leaves the reader
  // as the only one with something to report.
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(calls.kinds.back(), static_cast<CFOptionFlags>(kCFFileDescriptorReadCallBack));
  for (CFFileDescriptorRef f : {reader, writer}) {
    CFFileDescriptorInvalidate(f);
    CFRelease(f);
  }
}

TEST_F(FileDescriptorTest, ADisabledKindIsNotReported) {
  CFFileDescriptorRef f = watch(ends_[0]);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  // Disabled before the byte arrives, so the kind is not enabled at any moment when the descriptor
  // is readable.
  CFFileDescriptorDisableCallBacks(f, kCFFileDescriptorReadCallBack);
  put('x');
  EXPECT_EQ(pass(), kCFRunLoopRunTimedOut);
  EXPECT_TRUE(calls.kinds.empty());
  CFFileDescriptorInvalidate(f);
  CFRelease(f);
}

TEST_F(FileDescriptorTest, TheEndOfThePipeIsReportedAsReadable) {
  CFFileDescriptorRef f = watch(ends_[0]);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  // This closes the only write end, so a read would now return 0 bytes. That end of file must
  // count as readable although no byte was ever written.
  closeWriteEnd();
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(calls.kinds, std::vector<CFOptionFlags>{kCFFileDescriptorReadCallBack});
  CFFileDescriptorInvalidate(f);
  CFRelease(f);
}

TEST_F(FileDescriptorTest, AKindEnabledFromAnotherThreadWakesTheWaitingLoop) {
  CFFileDescriptorRef f = watch(ends_[0]);
  put('x');
  // The loop waits with the descriptor left out; the other thread's enable must make it look again.
  std::thread enabler([f] { CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack); });
  // The enable may also happen before the wait begins; the run must return after one callback
  // either way.
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  enabler.join();
  ASSERT_EQ(calls.threads.size(), 1u);
  EXPECT_EQ(calls.threads.front(), std::this_thread::get_id());
  CFFileDescriptorInvalidate(f);
  CFRelease(f);
}

TEST_F(FileDescriptorTest, InvalidationEndsTheCallbacksAndTakesTheSourceOut) {
  CFFileDescriptorRef f = watch(ends_[0]);
  // Held by the test, so that it can still be handed to the run loop functions after the
  // invalidation.
  CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  CFFileDescriptorInvalidate(f);
  EXPECT_FALSE(CFFileDescriptorIsValid(f));
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  EXPECT_EQ(CFFileDescriptorCreateRunLoopSource(nullptr, f, 0), nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);  // an invalid source is refused
  put('x');
  // Finished and not timed out: the mode has no source left, which also shows that the add above
  // had no effect.
  EXPECT_EQ(pass(), kCFRunLoopRunFinished);
  EXPECT_TRUE(calls.kinds.empty());
  // F_GETFD gives the descriptor's flags; 0 means that it is open and has no close-on-exec flag,
  // as pipe made it.
  EXPECT_EQ(fcntl(ends_[0], F_GETFD), 0);  // not asked to close it
  CFRelease(source);
  CFRelease(f);
}

TEST_F(FileDescriptorTest, ClosesTheDescriptorWhenInvalidatedIfAskedTo) {
  CFFileDescriptorRef f = watch(ends_[0], true);
  CFFileDescriptorInvalidate(f);
  // fcntl fails with -1 because the invalidation closed the descriptor.
  EXPECT_EQ(fcntl(ends_[0], F_GETFD), -1);
  // Keeps TearDown from closing it a second time.
  ends_[0] = -1;
  CFRelease(f);
}

TEST_F(FileDescriptorTest, ACalloutMayReleaseTheLastReference) {
  CFFileDescriptorRef f = watch(ends_[0]);
  // Hands the test's only reference to the callout, which is why no CFRelease follows at the end.
  calls.releaseOnCall = f;
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  put('x');
  EXPECT_EQ(untilHandled(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(calls.kinds.size(), 1u);
  EXPECT_EQ(pass(), kCFRunLoopRunFinished);  // freeing it took its source out
}

// The context's info is retained for the object's life and copied out unchanged.
int retains = 0;
// Counted at file scope because the context takes plain functions, which cannot capture a test's
// locals.
int releases = 0;
// The returned pointer is the one the object keeps as its info, so it has to be handed back.
void *retainInfo(void *info) {
  ++retains;
  return info;
}
void releaseInfo(void *) { ++releases; }

TEST_F(FileDescriptorTest, KeepsItsContextAndDescriptor) {
  // The counters outlive a single test, so a repeated run in the same process has to start from
  // zero.
  retains = releases = 0;
  int info = 7;
  CFFileDescriptorContext given{0, &info, retainInfo, releaseInfo, nullptr};
  CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, ends_[0], false, noteCall, &given);
  EXPECT_EQ(CFGetTypeID(f), CFFileDescriptorGetTypeID());
  EXPECT_EQ(CFFileDescriptorGetNativeDescriptor(f), ends_[0]);
  CFFileDescriptorContext copied{};
  CFFileDescriptorGetContext(f, &copied);
  EXPECT_EQ(copied.info, &info);
  EXPECT_EQ(copied.retain, &retainInfo);
  // The one retain came from the creation; copying the context out added none.
  EXPECT_EQ(retains, 1);
  // The object has no run loop source and was not invalidated, so this release alone must give the
  // info back.
  CFRelease(f);
  EXPECT_EQ(releases, 1);
}

TEST_F(FileDescriptorTest, NeedsADescriptorAndACallout) {
  // Each call lacks one of the two: first a usable descriptor, then the callout.
  EXPECT_EQ(CFFileDescriptorCreate(nullptr, -1, false, noteCall, nullptr), nullptr);
  EXPECT_EQ(CFFileDescriptorCreate(nullptr, ends_[0], false, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace ostrel::test
