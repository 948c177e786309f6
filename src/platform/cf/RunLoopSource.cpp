#include "cf/RunLoopSource.h"

#include <new>

#include "cf/Description.h"
#include "cf/RunLoopScheduling.h"

using ostrel::cf::kRunLoopSourceTypeId;
using ostrel::cf::Lifetime;

__CFRunLoopSource::__CFRunLoopSource(CFIndex sourceOrder, const CFRunLoopSourceContext &given)
    : Object(kRunLoopSourceTypeId, Lifetime::Counted), order(sourceOrder), context(given) {
  // The callback's result replaces info, so later callbacks, the release in the destructor
  // included, get that pointer rather than the one the caller gave.
  if (context.retain != nullptr) context.info = const_cast<void *>(context.retain(context.info));
}

__CFRunLoopSource::__CFRunLoopSource(CFIndex sourceOrder, int descriptor, short descriptorEvents,
                                     std::function<void(short ready)> perform)
    : Object(kRunLoopSourceTypeId, Lifetime::Counted),
      order(sourceOrder),
      fd(descriptor),
      events(descriptorEvents),
      performOnReady(std::move(perform)) {}

__CFRunLoopSource::~__CFRunLoopSource() {
  if (context.release != nullptr) context.release(context.info);
}

void __CFRunLoopSource::schedule(CFRunLoopRef loop, CFRunLoopMode mode) {
  if (context.schedule != nullptr) context.schedule(context.info, loop, mode);
}

void __CFRunLoopSource::cancel(CFRunLoopRef loop, CFRunLoopMode mode) {
  if (context.cancel != nullptr) context.cancel(context.info, loop, mode);
}

void __CFRunLoopSource::perform(short ready) {
  if (waitsOnDescriptor()) {
    if (performOnReady) performOnReady(ready);
  } else if (context.perform != nullptr) {
    context.perform(context.info);
  }
}

std::string __CFRunLoopSource::describe() const {
  std::string text = ostrel::cf::objectHeader("CFRunLoopSource", this) +
                     "{signalled = " + (signalled.load() ? "Yes" : "No") +
                     ", valid = " + (valid.load() ? "Yes" : "No") + ", order = " + std::to_string(order);
  if (waitsOnDescriptor()) {
    text += ", fd = " + std::to_string(fd) + ", events = " + std::to_string(events.load());
  } else if (context.copyDescription != nullptr) {
    CFStringRef description = context.copyDescription(context.info);
    text += ", info = " + ostrel::cf::describe(description);
    CFRelease(description);
  } else {
    text += ", info = " + ostrel::cf::pointerText(context.info);
  }
  return text + "}";
}

namespace {

__CFRunLoopSource *source(CFTypeRef cf) { return ostrel::cf::as<__CFRunLoopSource>(cf, kRunLoopSourceTypeId); }

}  // namespace

extern "C" {

CFTypeID CFRunLoopSourceGetTypeID(void) { return kRunLoopSourceTypeId; }

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext *context) {
  if (context == nullptr || context->version != 0) return nullptr;  // only version-0 sources exist here
  try {
    // The constructor copies the context, so the caller's struct need not outlive this call.
    return new __CFRunLoopSource(order, *context);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef theSource) {
  __CFRunLoopSource *s = source(theSource);
  if (s == nullptr || !s->valid.load()) return;
  // The flag first: a loop that wakes, or that is about to sleep, must see it.
  s->signalled.store(true);
  ostrel::cf::wakeLoopsHolding(*s);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef theSource) {
  if (__CFRunLoopSource *s = source(theSource)) ostrel::cf::invalidateSource(*s);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef theSource) {
  const __CFRunLoopSource *s = source(theSource);
  return s != nullptr && s->valid.load();
}

}  // extern "C"
