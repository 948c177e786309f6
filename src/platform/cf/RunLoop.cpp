#include "cf/RunLoop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <span>

#include "cf/Description.h"
#include "cf/InlineBuffer.h"
#include "cf/NeverDestroyed.h"
#include "cf/RunLoopModes.h"
#include "cf/RunLoopScheduling.h"
#include "cf/RunLoopSource.h"
#include "cf/String.h"

namespace ostrel::cf {
namespace {

// Without a wake-up channel the loop looks for signals this often.
constexpr int kSliceWithoutChannelMs = 10;
// A pass keeps this many sources (and descriptors to poll) without allocating.
constexpr std::size_t kSourcesKeptInline = 8;

// The process's main thread is the one whose thread ID is the process ID.
bool onMainThread() {
  thread_local const bool isMain = syscall(SYS_gettid) == getpid();
  return isMain;
}

// The main thread's loop lives as long as the process: CFRunLoopGetMain hands it to any thread,
// and sources may still be taken out of it by destructors that run at exit.
std::atomic<const __CFRunLoop *> mainLoopMade{nullptr};

__CFRunLoop &mainLoop() {
  static NeverDestroyed<__CFRunLoop> loop(Lifetime::Immortal);
  static const bool noted = (mainLoopMade.store(&loop.get()), true);
  static_cast<void>(noted);
  return loop.get();
}

// Every other thread's loop is made on first use and torn down when the thread ends: its sources
// are cancelled and released, then the thread's reference goes.
class ThreadLoop {
 public:
  ThreadLoop() = default;
  ThreadLoop(const ThreadLoop &) = delete;
  ThreadLoop &operator=(const ThreadLoop &) = delete;
  ~ThreadLoop() {
    if (loop_ == nullptr) return;
    madeForThisThread = nullptr;
    retireLoop(*loop_);
    loop_->release();
  }

  __CFRunLoop &get() {
    if (loop_ == nullptr) {
      loop_ = new __CFRunLoop(Lifetime::OwnedByThread);
      madeForThisThread = loop_;
    }
    return *loop_;
  }

  // This thread's loop once it has one, else nullptr; plain, so that looking costs nothing.
  static thread_local const __CFRunLoop *madeForThisThread;

 private:
  __CFRunLoop *loop_ = nullptr;  // one reference, given back at thread exit
};

thread_local const __CFRunLoop *ThreadLoop::madeForThisThread = nullptr;

__CFRunLoop &currentLoop() {
  if (onMainThread()) return mainLoop();
  thread_local ThreadLoop loop;
  return loop.get();
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// poll(2)'s timeout for the time left: -1 for no end, never negative otherwise.
int pollTimeoutMs(double deadline, bool haveChannel) {
  const double left = deadline - secondsNow();
  int timeout;
  if (std::isinf(left))
    timeout = -1;
  else if (!(left > 0))
    timeout = 0;
  else
    timeout = static_cast<int>(std::min(std::ceil(left * 1000.0), double(INT_MAX)));
  if (!haveChannel && (timeout < 0 || timeout > kSliceWithoutChannelMs)) timeout = kSliceWithoutChannelMs;
  return timeout;
}

// When a run ends: when it was asked for plus its length. A run that returns after the first
// source it handles needs the time only once it has to wait or to look at the time, which it
// does before any perform, so it reads the clock then, and a run that finds its signal at once
// never reads it. Every other run reads it when it begins.
class Deadline {
 public:
  Deadline(double seconds, bool whenFirstNeeded) : seconds_(seconds) {
    if (!whenFirstNeeded) at(secondsNow());
  }
  // The end, taking `now` as the run's start if the clock was not read yet.
  double at(double now) {
    if (!known_) {
      end_ = now + seconds_;
      known_ = true;
    }
    return end_;
  }

 private:
  double seconds_;
  double end_ = 0;
  bool known_ = false;
};

// Every perform of any loop takes the next turn; a source remembers its last one, so that ready
// sources of equal order are taken in the order they were last performed.
std::atomic<std::uint64_t> performsSoFar{0};

// The sources of one mode as a run saw them, each retained: a perform may take a source out, or
// drop the last outside reference to it, and the run must still be able to look at it.
class Snapshot {
 public:
  struct Entry {
    __CFRunLoopSource *source;
    CFIndex order;
    std::uint64_t lastTurn;  // as it was when the snapshot was made
  };

  Snapshot(const __CFRunLoop &loop, CFRunLoopMode mode) {
    {
      std::lock_guard lock(schedulingMutex());
      auto found = loop.modes.find(mode);
      if (found != loop.modes.end()) {
        for (__CFRunLoopSource *s : found->second) {
          entries_.push_back(Entry{s, s->order, s->lastTurn.load(std::memory_order_relaxed)});
          s->retain();
        }
      }
    }
    // By order, then the one performed longest ago (never, first), then as they were added: each
    // ready source of an order is performed before any of them is performed twice. A few
    // sources are sorted in place; stable_sort would ask for a buffer every pass.
    const std::span<Entry> all = entries_.items();
    const auto earlier = [](const Entry &a, const Entry &b) {
      return a.order != b.order ? a.order < b.order : a.lastTurn < b.lastTurn;
    };
    if (all.size() > kSourcesKeptInline) {
      std::stable_sort(all.begin(), all.end(), earlier);
    } else {
      for (auto next = all.begin(); next != all.end(); ++next) {
        std::rotate(std::upper_bound(all.begin(), next, *next, earlier), next, next + 1);
      }
    }
  }
  ~Snapshot() {
    for (const Entry &entry : entries_.items()) entry.source->release();
  }
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;

  std::span<const Entry> entries() const { return entries_.items(); }
  bool empty() const { return entries_.empty(); }

 private:
  InlineBuffer<Entry, kSourcesKeptInline> entries_;
};

void perform(__CFRunLoopSource &source, short readyEvents) {
  source.lastTurn.store(performsSoFar.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  source.perform(readyEvents);
}

// Runs of this thread's loop in progress on this thread (a loop runs only on its own thread).
thread_local unsigned runsOnThisThread = 0;

// Registers a run as the loop's innermost for as long as it lasts.
class RunInProgress {
 public:
  explicit RunInProgress(__CFRunLoop &loop) : loop_(loop) {
    std::lock_guard lock(loop_.runsMutex);
    loop_.runs.push_back(&run_);
    ++runsOnThisThread;
  }
  ~RunInProgress() {
    std::lock_guard lock(loop_.runsMutex);
    loop_.runs.pop_back();
    --runsOnThisThread;
  }
  RunInProgress(const RunInProgress &) = delete;
  RunInProgress &operator=(const RunInProgress &) = delete;

  bool stopped() const { return run_.stopped.load(); }

 private:
  __CFRunLoop &loop_;
  __CFRunLoop::Run run_;
};

CFRunLoopRunResult run(__CFRunLoop &loop, CFRunLoopMode mode, double seconds, bool returnAfterSourceHandled) {
  Deadline deadline(seconds, returnAfterSourceHandled);
  RunInProgress current(loop);
  const bool haveChannel = loop.wakeUpChannel.fd() >= 0;
  InlineBuffer<pollfd, kSourcesKeptInline> waits;
  for (;;) {
    if (current.stopped()) return kCFRunLoopRunStopped;
    const Snapshot snapshot(loop, mode);
    if (snapshot.empty()) return kCFRunLoopRunFinished;

    waits.clear();
    waits.push_back(pollfd{loop.wakeUpChannel.fd(), POLLIN, 0});
    bool signalled = false;
    for (const Snapshot::Entry &entry : snapshot.entries()) {
      const __CFRunLoopSource *s = entry.source;
      if (s->waitsOnDescriptor()) {
        // A descriptor waited for nothing is left out (poll(2) skips a negative one).
        const short events = s->events.load();
        waits.push_back(pollfd{events != 0 ? s->fd : -1, events, 0});
      }
      signalled = signalled || s->signalled.load();
    }
    // Whether the sources may have changed since the snapshot: by a perform of this pass, or by
    // another thread while this one waited.
    bool mayHaveChanged = false;
    if (signalled && waits.size() == 1) {
      // A signal is due and no descriptor needs looking at: no poll. A wake-up written meanwhile
      // stays readable and is drained by the next pass that waits.
      waits[0].revents = 0;
    } else {
      mayHaveChanged = true;
      const int timeout = signalled ? 0 : pollTimeoutMs(deadline.at(secondsNow()), haveChannel);
      if (poll(waits.data(), waits.size(), timeout) < 0) {
        for (pollfd &w : waits.items()) w.revents = 0;  // interrupted: look at the signals only
      }
    }
    if (waits[0].revents & POLLIN) loop.wakeUpChannel.drain();

    std::size_t wait = 1;
    for (const Snapshot::Entry &entry : snapshot.entries()) {
      __CFRunLoopSource *s = entry.source;
      short readyEvents = 0;
      if (s->waitsOnDescriptor()) {
        const pollfd &waited = waits[wait++];
        readyEvents = static_cast<short>(waited.revents & (waited.events | POLLERR | POLLHUP));
      }
      const bool ready = readyEvents != 0;
      if (!ready && !s->signalled.load()) continue;
      // An earlier perform of this pass may have taken it out (or invalidated it), or another
      // thread while this one waited.
      if (mayHaveChanged && !holdsSource(loop, *s, mode)) continue;
      if (!s->signalled.exchange(false) && !ready) continue;
      mayHaveChanged = true;
      perform(*s, readyEvents);
      if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
      if (current.stopped()) return kCFRunLoopRunStopped;
    }
    const double now = secondsNow();
    if (now >= deadline.at(now)) return kCFRunLoopRunTimedOut;
  }
}

}  // namespace

const __CFRunLoop *loopRunningOnThisThread() {
  if (runsOnThisThread == 0) return nullptr;
  return onMainThread() ? mainLoopMade.load() : ThreadLoop::madeForThisThread;
}

}  // namespace ostrel::cf

using ostrel::cf::Lifetime;

__CFRunLoop::__CFRunLoop(Lifetime lifetime) : Object(ostrel::cf::kRunLoopTypeId, lifetime) {}

__CFRunLoop::~__CFRunLoop() { ostrel::cf::retireLoop(*this); }

void __CFRunLoop::stop() {
  {
    std::lock_guard lock(runsMutex);
    if (!runs.empty()) runs.back()->stopped.store(true);
  }
  wakeUp();
}

std::string __CFRunLoop::describe() const {
  std::string text = ostrel::cf::objectHeader("CFRunLoop", this) + "{modes = (\n";
  {
    std::lock_guard lock(ostrel::cf::schedulingMutex());
    for (const auto &[mode, sources] : modes) {
      text += '\t';
      text += ostrel::cf::describe(mode) + " : " + std::to_string(sources.size()) + " source" +
              (sources.size() == 1 ? "" : "s") + "\n";
    }
  }
  return text + ")}";
}

namespace {

__CFRunLoop *loop(CFTypeRef cf) { return ostrel::cf::as<__CFRunLoop>(cf, ostrel::cf::kRunLoopTypeId); }
__CFRunLoopSource *source(CFTypeRef cf) {
  return ostrel::cf::as<__CFRunLoopSource>(cf, ostrel::cf::kRunLoopSourceTypeId);
}

}  // namespace

extern "C" {

CFTypeID CFRunLoopGetTypeID(void) { return ostrel::cf::kRunLoopTypeId; }

CFRunLoopRef CFRunLoopGetCurrent(void) { return &ostrel::cf::currentLoop(); }

CFRunLoopRef CFRunLoopGetMain(void) { return &ostrel::cf::mainLoop(); }

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef theSource, CFRunLoopMode mode) {
  __CFRunLoop *l = loop(rl);
  __CFRunLoopSource *s = source(theSource);
  CFRunLoopMode canonical = ostrel::cf::canonicalMode(mode);
  if (l != nullptr && s != nullptr && canonical != nullptr) ostrel::cf::addSource(*l, *s, canonical);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef theSource, CFRunLoopMode mode) {
  __CFRunLoop *l = loop(rl);
  __CFRunLoopSource *s = source(theSource);
  CFRunLoopMode canonical = ostrel::cf::canonicalMode(mode);
  if (l != nullptr && s != nullptr && canonical != nullptr) ostrel::cf::removeSource(*l, *s, canonical);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef theSource, CFRunLoopMode mode) {
  const __CFRunLoop *l = loop(rl);
  const __CFRunLoopSource *s = source(theSource);
  CFRunLoopMode canonical = ostrel::cf::canonicalMode(mode);
  return l != nullptr && s != nullptr && canonical != nullptr && ostrel::cf::holdsSource(*l, *s, canonical);
}

void CFRunLoopRun(void) {
  // One run without end: only a stop or an empty default mode ends it.
  ostrel::cf::run(ostrel::cf::currentLoop(), ostrel::cf::canonicalMode(kCFRunLoopDefaultMode),
                  std::numeric_limits<double>::infinity(), false);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  CFRunLoopMode canonical = ostrel::cf::canonicalMode(mode);
  if (canonical == nullptr) return kCFRunLoopRunFinished;
  // NaN and negative times mean one pass without waiting.
  const double wait = seconds > 0 ? seconds : 0;
  return ostrel::cf::run(ostrel::cf::currentLoop(), canonical, wait, returnAfterSourceHandled != 0);
}

void CFRunLoopStop(CFRunLoopRef rl) {
  if (__CFRunLoop *l = loop(rl)) l->stop();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  if (const __CFRunLoop *l = loop(rl)) l->wakeUp();
}

}  // extern "C"
