// Adding sources to run loops, taking them out, and the one lock that guards both sides of that
// relation. No callback (schedule, cancel, perform, a context's release) is ever called with the
// lock held: they may call back into the run loop.
#ifndef OSTREL_PLATFORM_CF_RUNLOOPSCHEDULING_H
#define OSTREL_PLATFORM_CF_RUNLOOPSCHEDULING_H

#include <mutex>

#include "cf/RunLoop.h"
#include "cf/RunLoopSource.h"

namespace ostrel::cf {

std::mutex &schedulingMutex();

// mode must be interned (canonicalMode).
void addSource(__CFRunLoop &loop, __CFRunLoopSource &source, CFRunLoopMode mode);
void removeSource(__CFRunLoop &loop, __CFRunLoopSource &source, CFRunLoopMode mode);
bool holdsSource(const __CFRunLoop &loop, const __CFRunLoopSource &source, CFRunLoopMode mode);
// Takes the source out of every run loop and mode, for good.
void invalidateSource(__CFRunLoopSource &source);
// Takes every source out of the loop and refuses new ones: its thread has ended.
void retireLoop(__CFRunLoop &loop);
// Wakes every run loop that holds the source.
void wakeLoopsHolding(const __CFRunLoopSource &source);

}  // namespace ostrel::cf

#endif
