#include <atomic>
#include <deque>
#include <future>

#include "RunLoopProbe.h"

namespace ostrel::test {
namespace {

// Long enough never to end a run that should end otherwise; a broken loop shows as TimedOut.
constexpr CFTimeInterval kGenerous = 60;

class RunLoopTest : public CfTest {
 protected:
  void TearDown() override {
    for (auto &[source, mode] : added_) {
      // The removal has to run on the thread that called addProbe, because both look up the
      // current thread's loop. The release after it gives up the reference from makeSource.
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, mode);
      CFRelease(source);
    }
    CfTest::TearDown();
  }
  // A probe that outlives the sources, which are only taken out at tear-down.
  Probe &newProbe() { return probes_.emplace_back(); }
  // A probe's source in the current loop, taken out and released at the end of the test.
  CFRunLoopSourceRef addProbe(Probe &probe, CFRunLoopMode mode = kCFRunLoopDefaultMode, CFIndex order = 0) {
    CFRunLoopSourceRef source = makeSource(probe, order);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
    added_.emplace_back(source, mode);
    return source;
  }

 private:
  // A deque never moves its elements when one is added at the end, so references from newProbe
  // stay valid; growing a vector could leave them dangling.
  std::deque<Probe> probes_;
  std::vector<std::pair<CFRunLoopSourceRef, CFRunLoopMode>> added_;
};

TEST_F(RunLoopTest, EachThreadHasItsOwnLoopAndTheMainLoopIsTheMainThreads) {
  CFRunLoopRef here = CFRunLoopGetCurrent();
  EXPECT_EQ(CFRunLoopGetCurrent(), here);
  EXPECT_EQ(CFRunLoopGetMain(), here);  // tests run on the process's main thread
  CFRunLoopRef there = nullptr;
  CFRunLoopRef mainSeenThere = nullptr;
  std::thread([&] {
    there = CFRunLoopGetCurrent();
    mainSeenThere = CFRunLoopGetMain();
  }).join();
  EXPECT_NE(there, here);
  EXPECT_EQ(mainSeenThere, here);
}

TEST_F(RunLoopTest, AnEmptyModeFinishesAtOnce) {
  Probe &elsewhere = newProbe();
  addProbe(elsewhere, CFSTR("OtherMode"));
  CFRunLoopSourceSignal(addProbe(elsewhere, CFSTR("OtherMode")));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunFinished);
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("NoSuchMode"), kGenerous, true), kCFRunLoopRunFinished);
  CFRunLoopRun();  // the default mode is empty: returns at once
  EXPECT_EQ(elsewhere.performCount(), 0);
}

TEST_F(RunLoopTest, AnIdleModeTimesOut) {
  Probe &idle = newProbe();
  // Without this unsignalled source the mode would be empty and each run would return Finished
  // instead of TimedOut.
  addProbe(idle);
  for (CFTimeInterval seconds : {0.0, -1.0, 0.02}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false), kCFRunLoopRunTimedOut);
  }
  EXPECT_EQ(idle.performCount(), 0);
}

TEST_F(RunLoopTest, ASignalMadeBeforeTheRunIsPerformedOnceByIt) {
  Probe &probe = newProbe();
  CFRunLoopSourceRef source = addProbe(probe);
  CFRunLoopSourceSignal(source);
  CFRunLoopSourceSignal(source);  // two signals before a perform make one perform
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(probe.performCount(), 1);
  // The first perform used up the signal. The source is still in the mode, so a run with no time
  // to spare returns TimedOut, not Finished.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(probe.performCount(), 1);
}

TEST_F(RunLoopTest, WithoutReturnAfterHandlingTheRunGoesOnUntilItsTimeIsUp) {
  Probe &probe = newProbe();
  CFRunLoopSourceRef source = addProbe(probe);
  CFRunLoopSourceSignal(source);
  // A limit of 0 still allows one pass over the signalled sources, and passing false keeps the
  // handled source from becoming the result.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(probe.performCount(), 1);
}

TEST_F(RunLoopTest, SignalledSourcesArePerformedInTheirOrder) {
  std::vector<int> performed;
  Probe &late = newProbe(), &early = newProbe();
  late.onPerform = [&] { performed.push_back(2); };
  early.onPerform = [&] { performed.push_back(1); };
  // Added and signalled first but with order 5, so serving by age would give {2, 1}; order -5 has
  // to come first.
  CFRunLoopSourceSignal(addProbe(late, kCFRunLoopDefaultMode, 5));
  CFRunLoopSourceSignal(addProbe(early, kCFRunLoopDefaultMode, -5));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(performed, (std::vector<int>{1, 2}));
}

// A source that signals itself again in every perform takes its turn with the other ready sources
// of its order: each is performed before any is performed twice, run after run, whichever of them
// was added first. A source of an earlier order still goes before them all.
TEST_F(RunLoopTest, ReadySourcesOfOneOrderTakeTurnsAndNoneOfThemStarvesTheOthers) {
  Probe &restless = newProbe(), &first = newProbe(), &second = newProbe(), &urgent = newProbe();
  CFRunLoopSourceRef again = addProbe(restless);
  restless.onPerform = [again] { CFRunLoopSourceSignal(again); };
  CFRunLoopSourceSignal(again);
  CFRunLoopSourceSignal(addProbe(first));
  CFRunLoopSourceSignal(addProbe(second));
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(restless.performCount(), 1);
  EXPECT_EQ(first.performCount(), 1);
  EXPECT_EQ(second.performCount(), 1);

  // A newcomer has waited longest; the earlier order goes first all the same.
  Probe &newcomer = newProbe();
  CFRunLoopSourceSignal(addProbe(newcomer));
  CFRunLoopSourceSignal(addProbe(urgent, kCFRunLoopDefaultMode, -1));
  const std::vector<std::pair<Probe *, int>> turns = {{&urgent, 1}, {&newcomer, 1}, {&restless, 2}};
  for (const auto &[probe, count] : turns) {
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(probe->performCount(), count);
  }
  EXPECT_EQ(restless.performCount() + newcomer.performCount() + urgent.performCount(), 4);
}

TEST_F(RunLoopTest, AStopFromAnotherThreadEndsTheRun) {
  // The helper stops the loop once the loop has shown it is running (by performing a source).
  Probe &probe = newProbe();
  std::promise<void> running;
  probe.onPerform = [&] { running.set_value(); };
  CFRunLoopSourceRef source = addProbe(probe);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::thread stopper([&] {
    CFRunLoopSourceSignal(source);
    // Stopping without this wait could come before the run has begun, and the test would no longer
    // show a running loop being stopped.
    running.get_future().wait();
    CFRunLoopStop(loop);
  });
  // An EXPECT lets the test go on after a failure and reach the join; destroying a joinable
  // std::thread would end the process.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
  stopper.join();
}

TEST_F(RunLoopTest, CFRunLoopRunReturnsWhenStopped) {
  Probe &probe = newProbe();
  // A default id belongs to no thread, so the last check fails if the perform never ran.
  std::thread::id stoppedOn;
  probe.onPerform = [&] {
    stoppedOn = std::this_thread::get_id();
    CFRunLoopStop(CFRunLoopGetCurrent());
  };
  CFRunLoopSourceRef source = addProbe(probe);
  std::thread signaller([source] { CFRunLoopSourceSignal(source); });
  // This call has no time limit and returns no result, so only the stop ends it. The source was
  // added before, because an empty default mode would return at once.
  CFRunLoopRun();
  signaller.join();
  EXPECT_EQ(probe.performCount(), 1);
  EXPECT_EQ(stoppedOn, std::this_thread::get_id());
}

TEST_F(RunLoopTest, ASignalFromAnotherThreadWakesTheLoopWhichPerformsOnItsOwnThread) {
  Probe &probe = newProbe();
  CFRunLoopSourceRef source = addProbe(probe);
  // The signal may come before the run or while the loop sleeps. In the second case it alone must
  // wake the loop, as no CFRunLoopWakeUp is made.
  std::thread signaller([source] { CFRunLoopSourceSignal(source); });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  signaller.join();
  ASSERT_EQ(probe.performCount(), 1);
  EXPECT_EQ(probe.performedOn[0], std::this_thread::get_id());
}

TEST_F(RunLoopTest, AWakeUpFromAnotherThreadDoesNotEndTheRunByItself) {
  Probe &idle = newProbe(), &finisher = newProbe();
  addProbe(idle);
  CFRunLoopSourceRef last = addProbe(finisher);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::thread waker([&] {
    // If a wake-up passed for a handled source, the run could return before the signal, and
    // finisher would have a count of 0.
    for (int i = 0; i < 5; ++i) CFRunLoopWakeUp(loop);
    CFRunLoopSourceSignal(last);
  });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  waker.join();
  EXPECT_EQ(finisher.performCount(), 1);
  EXPECT_EQ(idle.performCount(), 0);
}

TEST_F(RunLoopTest, ASourceIsServedOnlyInItsModeAndOnlyByItsLoop) {
  Probe &probe = newProbe(), &idle = newProbe();
  CFRunLoopSourceRef source = addProbe(probe, CFSTR("PrinterMode"));
  addProbe(idle);
  CFRunLoopSourceSignal(source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  // Another thread running its own loop, in the same mode, never performs it.
  std::thread([] {
    Probe own;
    // Built by hand because addProbe would record it in added_, and tear-down would look for it in
    // the main thread's loop. It is removed below before own goes out of scope.
    CFRunLoopSourceRef ownSource = makeSource(own);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), ownSource, CFSTR("PrinterMode"));
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("PrinterMode"), 0.02, false), kCFRunLoopRunTimedOut);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), ownSource, CFSTR("PrinterMode"));
    CFRelease(ownSource);
  }).join();
  EXPECT_EQ(probe.performCount(), 0);
  // The mode's name is matched by its text, not by the object that spells it.
  CFStringRef sameName = CFStringCreateWithCString(nullptr, "PrinterMode", kCFStringEncodingUTF8);
  // No new signal is needed: the one made before the two timed-out runs is still pending.
  EXPECT_EQ(CFRunLoopRunInMode(sameName, kGenerous, true), kCFRunLoopRunHandledSource);
  CFRelease(sameName);
  EXPECT_EQ(probe.performCount(), 1);
  EXPECT_EQ(idle.performCount(), 0);
}

TEST_F(RunLoopTest, TheCommonModesAreServedAsTheDefaultMode) {
  Probe &probe = newProbe();
  CFRunLoopSourceRef source = addProbe(probe, kCFRunLoopCommonModes);
  EXPECT_TRUE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  CFRunLoopSourceSignal(source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
}

TEST_F(RunLoopTest, APerformMayStopTheLoop) {
  Probe &stopper = newProbe(), &after = newProbe();
  stopper.onPerform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
  CFRunLoopSourceSignal(addProbe(stopper, kCFRunLoopDefaultMode, 0));
  CFRunLoopSourceSignal(addProbe(after, kCFRunLoopDefaultMode, 1));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
  EXPECT_EQ(after.performCount(), 0);  // still signalled: the next run performs it
  // Handled, not Stopped: the earlier stop was spent on the run it ended.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(after.performCount(), 1);
}

// A source signalled from inside a perform of its own loop is served by the same run, whether it
// comes before or after the signalling source in the order, and also when it is the same source.
TEST_F(RunLoopTest, ASignalFromInsideAPerformIsServedByTheSameRun) {
  // first has order 0, so -1 puts later ahead of it and the loop must go back for it, while 1
  // leaves it still to come.
  for (CFIndex laterOrder : {-1, 1}) {
    SCOPED_TRACE(laterOrder);
    Probe &first = newProbe(), &later = newProbe(), &again = newProbe();
    CFRunLoopSourceRef laterSource = addProbe(later, kCFRunLoopDefaultMode, laterOrder);
    CFRunLoopSourceRef againSource = addProbe(again, kCFRunLoopDefaultMode, 2);
    first.onPerform = [laterSource] { CFRunLoopSourceSignal(laterSource); };
    later.onPerform = [againSource] { CFRunLoopSourceSignal(againSource); };
    again.onPerform = [&again, againSource] {
      // The count includes the perform under way: at 1 and 2 it signals itself, at 3 it stops the
      // loop, which gives the expected 3.
      if (again.performCount() < 3) {
        CFRunLoopSourceSignal(againSource);  // itself, from its own perform
      } else {
        CFRunLoopStop(CFRunLoopGetCurrent());
      }
    };
    CFRunLoopSourceSignal(addProbe(first, kCFRunLoopDefaultMode, 0));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
    EXPECT_EQ(first.performCount(), 1);
    EXPECT_EQ(later.performCount(), 1);
    EXPECT_EQ(again.performCount(), 3);
  }
}

// A signal from inside a perform that runs the loop again in another mode reaches the outer run
// once the inner one is over.
TEST_F(RunLoopTest, ASignalFromANestedRunIsServedByTheOuterRun) {
  const CFStringRef inner = CFSTR("ostrel.test.inner");
  Probe &outer = newProbe(), &nested = newProbe(), &signalled = newProbe();
  CFRunLoopSourceRef signalledSource = addProbe(signalled, kCFRunLoopDefaultMode, 5);
  nested.onPerform = [signalledSource] { CFRunLoopSourceSignal(signalledSource); };
  CFRunLoopSourceRef nestedSource = addProbe(nested, inner);
  outer.onPerform = [nestedSource, inner] {
    CFRunLoopSourceSignal(nestedSource);
    // Returns after nested is performed. The signal nested makes is for a source of the default
    // mode, so this run leaves it pending.
    CFRunLoopRunInMode(inner, kGenerous, true);
  };
  signalled.onPerform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
  CFRunLoopSourceSignal(addProbe(outer));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
  EXPECT_EQ(nested.performCount(), 1);
  EXPECT_EQ(signalled.performCount(), 1);
}

TEST_F(RunLoopTest, APerformMayRunTheLoopAgainInAnotherMode) {
  Probe &outer = newProbe(), &inner = newProbe(), &outerIdle = newProbe();
  CFRunLoopSourceRef innerSource = addProbe(inner, CFSTR("InnerMode"));
  CFRunLoopSourceRef outerIdleSource = addProbe(outerIdle);
  CFRunLoopRunResult innerResult = kCFRunLoopRunFinished;
  outer.onPerform = [&] {
    CFRunLoopSourceSignal(innerSource);
    CFRunLoopSourceSignal(outerIdleSource);  // belongs to the outer mode: the inner run leaves it
    innerResult = CFRunLoopRunInMode(CFSTR("InnerMode"), kGenerous, true);
  };
  CFRunLoopSourceSignal(addProbe(outer, kCFRunLoopDefaultMode, -1));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(innerResult, kCFRunLoopRunHandledSource);
  EXPECT_EQ(inner.performCount(), 1);
  EXPECT_EQ(outerIdle.performCount(), 0);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(outerIdle.performCount(), 1);
}

TEST_F(RunLoopTest, AStopDuringANestedRunEndsOnlyTheInnerRun) {
  Probe &outer = newProbe(), &inner = newProbe(), &later = newProbe();
  CFRunLoopSourceRef innerSource = addProbe(inner, CFSTR("InnerMode"));
  CFRunLoopSourceRef laterSource = addProbe(later, kCFRunLoopDefaultMode, 1);
  inner.onPerform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
  CFRunLoopRunResult innerResult = kCFRunLoopRunFinished;
  outer.onPerform = [&] {
    CFRunLoopSourceSignal(innerSource);
    innerResult = CFRunLoopRunInMode(CFSTR("InnerMode"), kGenerous, false);
    // Signalled only after the inner run has stopped, so its perform needs an outer run that is
    // still going.
    CFRunLoopSourceSignal(laterSource);
  };
  CFRunLoopSourceSignal(addProbe(outer, kCFRunLoopDefaultMode, 0));
  // The outer run goes on after the inner one stopped, and returns after the later source.
  later.onPerform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kGenerous, false), kCFRunLoopRunStopped);
  EXPECT_EQ(innerResult, kCFRunLoopRunStopped);
  // This count tells the two stops apart: had the inner stop ended the outer run too, the result
  // would also be Stopped, but with a count of 0.
  EXPECT_EQ(later.performCount(), 1);
}

}  // namespace
}  // namespace ostrel::test
