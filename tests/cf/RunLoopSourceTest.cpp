/*
 * Exercises run loop sources as reference-counted objects: what adding, removing, invalidating and
 * the end of a thread do to the retain count and to the schedule and cancel callbacks, and what a
 * perform may do to sources while its loop runs. A test makes a source from a Probe that records
 * the callbacks, adds it to a loop, signals it and runs the loop for a limited time. Sources in
 * the test thread's loop must leave it before the test ends, because that loop lasts as long as
 * its thread while the probes are locals.
 */
#include <gmock/gmock.h>

#include <future>

#include "RunLoopProbe.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using RunLoopSourceTest = CfTest;
using Event = Probe::Event;

// Seconds. Runs given this limit should end through a stop or a handled source, so a failure shows
// as an unexpected result after a minute instead of a hang.
constexpr CFTimeInterval kGenerous = 60;

TEST_F(RunLoopSourceTest, TheLoopRetainsItsSourcesAndCallsScheduleAndCancelPerMode) {
  Probe probe;
  CFRunLoopSourceRef source = makeSource(probe);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);  // again: nothing
  CFRunLoopAddSource(loop, source, CFSTR("OtherMode"));
  // One reference from makeSource plus one for each of the two modes; the repeated add took none.
  EXPECT_EQ(CFGetRetainCount(source), 3);
  EXPECT_THAT(probe.schedules(), ElementsAre(Event{loop, "kCFRunLoopDefaultMode"}, Event{loop, "OtherMode"}));
  EXPECT_TRUE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
  EXPECT_FALSE(CFRunLoopContainsSource(loop, source, CFSTR("ThirdMode")));

  CFRunLoopRemoveSource(loop, source, CFSTR("ThirdMode"));  // not there: nothing
  EXPECT_THAT(probe.cancels(), IsEmpty());
  CFRunLoopRemoveSource(loop, source, CFSTR("OtherMode"));
  EXPECT_THAT(probe.cancels(), ElementsAre(Event{loop, "OtherMode"}));
  EXPECT_EQ(CFGetRetainCount(source), 2);
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  // The second removal finds nothing, so it must neither call cancel a third time nor drop the
  // reference that the test still owns.
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  EXPECT_EQ(probe.cancels().size(), 2u);
  EXPECT_EQ(CFGetRetainCount(source), 1);
  EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
  CFRelease(source);
}

TEST_F(RunLoopSourceTest, TheContextInfoIsRetainedAndReleasedThroughItsCallbacks) {
  struct Info {
    int references = 0;
  } info;
  // Value-initialised, so the version is 0 and the callbacks not set below are null.
  CFRunLoopSourceContext context{};
  context.info = &info;
  // The lambda captures nothing, which lets it convert to the plain function pointer the context
  // needs. Casting const away is sound because info itself is not const.
  context.retain = [](const void *i) -> const void * {
    ++static_cast<Info *>(const_cast<void *>(i))->references;
    return i;
  };
  context.release = [](const void *i) { --static_cast<Info *>(const_cast<void *>(i))->references; };
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
  // Creation retains the info once, 0 to 1, and the end of the source gives that reference back.
  EXPECT_EQ(info.references, 1);
  CFRelease(source);
  EXPECT_EQ(info.references, 0);
  context.version = 1;  // only version 0 exists
  EXPECT_EQ(CFRunLoopSourceCreate(nullptr, 0, &context), nullptr);
}

TEST_F(RunLoopSourceTest, AnInvalidatedSourceLeavesEveryLoopAndIsNeverPerformedAgain) {
  Probe probe, idle;
  CFRunLoopSourceRef source = makeSource(probe);
  // Without a second source the default mode would be empty after the invalidation, and the run
  // below would report Finished instead of TimedOut.
  CFRunLoopSourceRef keepsModeBusy = makeSource(idle);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, keepsModeBusy, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, source, CFSTR("OtherMode"));
  // This signal is still pending when the source is invalidated, so the zero perform count below
  // also shows that invalidation discards it.
  CFRunLoopSourceSignal(source);
  EXPECT_TRUE(CFRunLoopSourceIsValid(source));
  CFRunLoopSourceInvalidate(source);
  EXPECT_FALSE(CFRunLoopSourceIsValid(source));
  EXPECT_EQ(probe.cancels().size(), 2u);
  // Two modes held the source, so the count went from 3 back to the test's own reference.
  EXPECT_EQ(CFGetRetainCount(source), 1);
  CFRunLoopSourceSignal(source);
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);  // refused
  EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(probe.performCount(), 0);
  CFRunLoopSourceInvalidate(source);  // twice: nothing more
  EXPECT_EQ(probe.cancels().size(), 2u);
  CFRunLoopRemoveSource(loop, keepsModeBusy, kCFRunLoopDefaultMode);
  CFRelease(keepsModeBusy);
  CFRelease(source);
}

// What a perform does to its own source or another one, while the loop runs.
enum class Reentry { RemoveItself, ReleaseItsLastReference, InvalidateItself, RemoveTheNextSource };

class RunLoopReentryTest : public CfTest, public ::testing::WithParamInterface<Reentry> {};

TEST_P(RunLoopReentryTest, APerformMayTakeSourcesOutOfTheRunningLoop) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Probe first, next;
  // Orders 0 and 1 put the first perform ahead of the next source, which is therefore signalled
  // and still waiting when RemoveTheNextSource takes it out.
  CFRunLoopSourceRef firstSource = makeSource(first, 0);
  CFRunLoopSourceRef nextSource = makeSource(next, 1);
  CFRunLoopAddSource(loop, firstSource, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, nextSource, kCFRunLoopDefaultMode);
  // Tells the clean-up at the end whether firstSource may still be used.
  bool firstReleased = false;
  first.onPerform = [&] {
    switch (GetParam()) {
      case Reentry::RemoveItself:
        CFRunLoopRemoveSource(loop, firstSource, kCFRunLoopDefaultMode);
        break;
      case Reentry::ReleaseItsLastReference:
        CFRunLoopRemoveSource(loop, firstSource, kCFRunLoopDefaultMode);
        CFRelease(firstSource);  // the run still holds it until the perform is over
        firstReleased = true;
        break;
      case Reentry::InvalidateItself:
        CFRunLoopSourceInvalidate(firstSource);
        break;
      case Reentry::RemoveTheNextSource:
        CFRunLoopRemoveSource(loop, nextSource, kCFRunLoopDefaultMode);
        break;
    }
    CFRunLoopSourceSignal(firstSource);  // after leaving, a signal must not bring it back
  };
  CFRunLoopSourceSignal(firstSource);
  CFRunLoopSourceSignal(nextSource);
  // With no time to spend, the run serves what is ready and ends. In all four cases one source
  // stays in the mode, so the result is TimedOut and not Finished.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(first.performCount(), 1);
  const bool nextRemoved = GetParam() == Reentry::RemoveTheNextSource;
  EXPECT_EQ(next.performCount(), nextRemoved ? 0 : 1) << "a source taken out during a run was performed";
  // The source that stayed answers the signal made inside the perform; one that left does not.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  // Only RemoveTheNextSource leaves the first source in the loop: it signalled itself in its first
  // perform, and this second run raises its count from 1 to 2. In the other cases the signal went
  // to a source that had left, and the count stays 1.
  EXPECT_EQ(first.performCount(), nextRemoved ? 2 : 1);
  EXPECT_EQ(next.performCount(), nextRemoved ? 0 : 1);
  // After RemoveItself or InvalidateItself the removal does nothing, but the reference from
  // makeSource is still owed. After ReleaseItsLastReference the pointer must not be touched.
  if (!firstReleased) {
    CFRunLoopRemoveSource(loop, firstSource, kCFRunLoopDefaultMode);
    CFRelease(firstSource);
  }
  CFRunLoopRemoveSource(loop, nextSource, kCFRunLoopDefaultMode);
  CFRelease(nextSource);
}

INSTANTIATE_TEST_SUITE_P(Reentries, RunLoopReentryTest,
                         ::testing::Values(Reentry::RemoveItself, Reentry::ReleaseItsLastReference,
                                           Reentry::InvalidateItself, Reentry::RemoveTheNextSource));

TEST_F(RunLoopSourceTest, APerformMayAddASourceThatTheSameRunThenServes) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Probe adder, added;
  CFRunLoopSourceRef adderSource = makeSource(adder);
  CFRunLoopSourceRef addedSource = makeSource(added);
  adder.onPerform = [&] {
    CFRunLoopAddSource(loop, addedSource, kCFRunLoopDefaultMode);
    CFRunLoopSourceSignal(addedSource);
  };
  // Only the added source stops the loop, so a Stopped result proves that the run noticed a source
  // that was not in the mode when it began.
  added.onPerform = [&] { CFRunLoopStop(loop); };
  CFRunLoopAddSource(loop, adderSource, kCFRunLoopDefaultMode);
  CFRunLoopSourceSignal(adderSource);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
  EXPECT_EQ(added.performCount(), 1);
  for (CFRunLoopSourceRef s : {adderSource, addedSource}) {
    CFRunLoopRemoveSource(loop, s, kCFRunLoopDefaultMode);
    CFRelease(s);
  }
}

TEST_F(RunLoopSourceTest, AThreadsLoopCancelsAndReleasesItsSourcesWhenTheThreadEnds) {
  Probe probe;
  CFRunLoopSourceRef source = makeSource(probe);
  // Written by the thread and read after join(). It is only compared as a pointer afterwards,
  // because its thread is gone.
  CFRunLoopRef threadLoop = nullptr;
  std::thread([&] {
    threadLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(threadLoop, source, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(threadLoop, source, CFSTR("OtherMode"));
  }).join();
  // The loop's clean-up must be complete by the time join() returns: both modes have dropped their
  // references, 3 down to 1.
  EXPECT_EQ(CFGetRetainCount(source), 1);
  EXPECT_EQ(probe.cancels().size(), 2u);
  for (const Event &cancel : probe.cancels()) EXPECT_EQ(cancel.loop, threadLoop);
  CFRelease(source);
}

TEST_F(RunLoopSourceTest, ASourceInSeveralLoopsIsPerformedByTheOneThatRuns) {
  Probe probe;
  CFRunLoopSourceRef source = makeSource(probe);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);  // this loop does not run
  // Holds the signal back until the source is in the worker's loop. It may then come before or
  // during the run, and either way makes one perform.
  std::promise<void> added;
  // Starts as a value the test does not expect. The worker writes it and this thread reads it only
  // after join(), so it needs no lock.
  CFRunLoopRunResult result = kCFRunLoopRunFinished;
  std::thread worker([&] {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    added.set_value();
    result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  });
  added.get_future().wait();
  CFRunLoopSourceSignal(source);
  worker.join();
  EXPECT_EQ(result, kCFRunLoopRunHandledSource);
  // Has to be an ASSERT, since the next line reads the first element of performedOn.
  ASSERT_EQ(probe.performCount(), 1);
  EXPECT_NE(probe.performedOn[0], std::this_thread::get_id());
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
}

TEST_F(RunLoopSourceTest, SourcesAreCountedWhileAliveAndDescribeThemselves) {
  Probe probe;
  CFRunLoopSourceRef source = makeSource(probe, 3);
  EXPECT_EQ(liveNow(), 1u);
  EXPECT_THAT(descriptionOf(source), ::testing::HasSubstr("order = 3"));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, CFSTR("DescribedMode"));
  // The count is per mode, so the source must be in the loop when the description is made.
  EXPECT_THAT(descriptionOf(CFRunLoopGetCurrent()), ::testing::HasSubstr("DescribedMode : 1 source"));
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, CFSTR("DescribedMode"));
  CFRelease(source);
}

}  // namespace
}  // namespace ostrel::test
