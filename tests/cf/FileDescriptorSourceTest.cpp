/*
 * Tests a run loop source that performs a callback when a file descriptor is ready. The fixture
 * makes a pipe for each test: the source watches the read end, and a byte written to the other end
 * makes it ready. Tests run the loop in two ways: with a zero time limit, to show that nothing is
 * performed, and with a long limit that returns after one handled source. Each source is taken out
 * of its mode and then released, since the loop holds a reference too and CfTest counts what stays
 * alive.
 */
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "CfTest.h"
#include "cf/FileDescriptorSource.h"

namespace ostrel::test {
namespace {

// In seconds, and only an upper bound: the runs that use it return as soon as one source is
// handled, so it is spent in full only when a test fails.
constexpr CFTimeInterval kGenerous = 60;

class FileDescriptorSourceTest : public CfTest {
 protected:
  void SetUp() override {
    CfTest::SetUp();
    ASSERT_EQ(pipe(ends_), 0);
  }
  // Runs after the test body has removed and released its sources, so no source still watches the
  // pipe when it is closed.
  void TearDown() override {
    close(ends_[0]);
    close(ends_[1]);
    CfTest::TearDown();
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

TEST_F(FileDescriptorSourceTest, IsPerformedWhenItsDescriptorIsReadyAndOnlyThen) {
  std::vector<char> received;
  // The callback captures by reference, so received must outlive the source.
  CFRunLoopSourceRef source = cf::createFileDescriptorSource(readEnd(), POLLIN, [&] {
    char byte;
    if (read(readEnd(), &byte, 1) == 1) received.push_back(byte);
  });
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(liveNow(), 1u);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // The pipe is empty. The result is a timeout and not kCFRunLoopRunFinished because the mode does
  // hold a source.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_TRUE(received.empty());
  ASSERT_EQ(write(writeEnd(), "x", 1), 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(received, std::vector<char>{'x'});
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);  // drained
  EXPECT_EQ(received.size(), 1u);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
}

// A descriptor that stays ready (nobody reads what waits in it) is one ready source among the
// others of its order: a run that returns after one source takes them in turns.
TEST_F(FileDescriptorSourceTest, AnAlwaysReadyDescriptorTakesTurnsWithASignalledSource) {
  // This callback only counts and leaves the byte in the pipe, so the descriptor stays ready for
  // both runs.
  int descriptorPerforms = 0;
  CFRunLoopSourceRef always = cf::createFileDescriptorSource(readEnd(), POLLIN, [&] { ++descriptorPerforms; });
  ASSERT_NE(always, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), always, kCFRunLoopDefaultMode);
  ASSERT_EQ(write(writeEnd(), "x", 1), 1);
  int signalledPerforms = 0;
  CFRunLoopSourceContext context{};
  context.info = &signalledPerforms;
  context.perform = [](void *info) { ++*static_cast<int *>(info); };
  CFRunLoopSourceRef signalled = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), signalled, kCFRunLoopDefaultMode);
  CFRunLoopSourceSignal(signalled);
  // Each run returns after one source. If the descriptor were served first every time, the counts
  // would be 2 and 0 instead of 1 and 1.
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(descriptorPerforms, 1);
  EXPECT_EQ(signalledPerforms, 1);
  for (CFRunLoopSourceRef source : {always, signalled}) {
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
  }
}

TEST_F(FileDescriptorSourceTest, ADescriptorMadeReadyByAnotherThreadWakesTheLoop) {
  // Set by the callback, to show that it runs on the loop's thread and not on the one that wrote
  // the byte.
  std::thread::id performedOn;
  CFRunLoopSourceRef source = cf::createFileDescriptorSource(readEnd(), POLLIN, [&] {
    char byte;
    [[maybe_unused]] ssize_t got = read(readEnd(), &byte, 1);
    performedOn = std::this_thread::get_id();
  });
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // The write may come before the loop starts to wait or during the wait; the run must handle the
  // source in either case.
  std::thread writer([this] { [[maybe_unused]] ssize_t put = write(writeEnd(), "y", 1); });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  writer.join();
  EXPECT_EQ(performedOn, std::this_thread::get_id());
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
}

TEST_F(FileDescriptorSourceTest, IsServedOnlyInTheModesThatHoldIt) {
  int performed = 0;
  CFRunLoopSourceRef source = cf::createFileDescriptorSource(readEnd(), POLLIN, [&] {
    char byte;
    [[maybe_unused]] ssize_t got = read(readEnd(), &byte, 1);
    ++performed;
  });
  // With no perform function and no signal, this source does nothing but keep the default mode
  // from being empty, so that the run below times out instead of finishing at once.
  CFRunLoopSourceContext idleContext{};
  CFRunLoopSourceRef idle = CFRunLoopSourceCreate(nullptr, 0, &idleContext);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, CFSTR("DescriptorMode"));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), idle, kCFRunLoopDefaultMode);
  ASSERT_EQ(write(writeEnd(), "z", 1), 1);
  // The byte is already waiting, but the default mode holds only the idle source.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(performed, 0);
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("DescriptorMode"), kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(performed, 1);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, CFSTR("DescriptorMode"));
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), idle, kCFRunLoopDefaultMode);
  CFRelease(source);
  CFRelease(idle);
}

TEST_F(FileDescriptorSourceTest, ANegativeDescriptorMakesNoSource) {
  EXPECT_EQ(cf::createFileDescriptorSource(-1, POLLIN, [] {}), nullptr);
}

}  // namespace
}  // namespace ostrel::test
