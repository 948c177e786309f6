#include "cf/FileDescriptor.h"

#include <poll.h>
#include <unistd.h>

#include <new>

#include "cf/Description.h"
#include "cf/RunLoopScheduling.h"
#include "cf/RunLoopSource.h"

namespace {

using ostrel::cf::kFileDescriptorTypeId;

constexpr CFOptionFlags kAllKinds = kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack;

__CFFileDescriptor *descriptor(CFTypeRef cf) { return ostrel::cf::as<__CFFileDescriptor>(cf, kFileDescriptorTypeId); }

short pollEvents(CFOptionFlags kinds) {
  short events = 0;
  if ((kinds & kCFFileDescriptorReadCallBack) != 0) events |= POLLIN;
  if ((kinds & kCFFileDescriptorWriteCallBack) != 0) events |= POLLOUT;
  return events;
}

}  // namespace

__CFFileDescriptor::__CFFileDescriptor(int descriptorFd, bool closeIt, CFFileDescriptorCallBack call,
                                       const CFFileDescriptorContext *given)
    : Object(kFileDescriptorTypeId, ostrel::cf::Lifetime::Counted),
      fd(descriptorFd),
      closeOnInvalidate(closeIt),
      callout(call) {
  if (given != nullptr) context = *given;
  if (context.retain != nullptr) context.info = context.retain(context.info);
}

__CFFileDescriptor::~__CFFileDescriptor() {
  invalidate();
  if (context.release != nullptr) context.release(context.info);
}

std::string __CFFileDescriptor::describe() const {
  return ostrel::cf::objectHeader("CFFileDescriptor", this) + "{valid = " + (valid.load() ? "Yes" : "No") +
         ", fd = " + std::to_string(fd) + ", enabled = " + std::to_string(enabled_.load()) + "}";
}

void __CFFileDescriptor::waitForEnabled() {
  std::lock_guard lock(sourceMutex_);
  if (source_ == nullptr) return;
  auto *source = static_cast<__CFRunLoopSource *>(source_);
  source->events.store(pollEvents(enabled_.load()));
  // A loop asleep on the old set of descriptors looks again.
  ostrel::cf::wakeLoopsHolding(*source);
}

void __CFFileDescriptor::enable(CFOptionFlags kinds) {
  if (!valid.load()) return;
  enabled_.fetch_or(kinds & kAllKinds);
  waitForEnabled();
}

void __CFFileDescriptor::disable(CFOptionFlags kinds) {
  enabled_.fetch_and(~(kinds & kAllKinds));
  waitForEnabled();
}

void __CFFileDescriptor::performReady(short ready) {
  if (!valid.load()) return;
  CFOptionFlags kinds = 0;
  // An error or a hang-up is reported as whatever was waited for: a read or write then says what.
  if ((ready & (POLLIN | POLLERR | POLLHUP)) != 0) kinds |= kCFFileDescriptorReadCallBack;
  if ((ready & (POLLOUT | POLLERR | POLLHUP)) != 0) kinds |= kCFFileDescriptorWriteCallBack;
  kinds &= enabled_.fetch_and(~kinds);
  if (kinds == 0) return;
  waitForEnabled();
  // The callout may release the object; it must not be touched afterwards.
  callout(this, kinds, context.info);
}

CFRunLoopSourceRef __CFFileDescriptor::runLoopSource(CFIndex order) {
  std::lock_guard lock(sourceMutex_);
  if (!valid.load()) return nullptr;
  if (source_ == nullptr) {
    try {
      source_ =
          new __CFRunLoopSource(order, fd, pollEvents(enabled_.load()), [this](short ready) { performReady(ready); });
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  CFRetain(source_);
  return source_;
}

void __CFFileDescriptor::invalidate() {
  if (valid.exchange(false) == false) return;
  enabled_.store(0);
  CFRunLoopSourceRef source = nullptr;
  {
    std::lock_guard lock(sourceMutex_);
    source = source_;
    source_ = nullptr;
  }
  if (source != nullptr) {
    // Out of every run loop before the descriptor may close: nothing waits on it afterwards.
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
  }
  if (closeOnInvalidate) ::close(fd);
}

extern "C" {

CFTypeID CFFileDescriptorGetTypeID(void) { return kFileDescriptorTypeId; }

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext *context) {
  if (fd < 0 || callout == nullptr) return nullptr;
  try {
    return new __CFFileDescriptor(fd, closeOnInvalidate != 0, callout, context);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
  const __CFFileDescriptor *d = descriptor(f);
  return d != nullptr ? d->fd : -1;
}

void CFFileDescriptorGetContext(CFFileDescriptorRef f, CFFileDescriptorContext *context) {
  const __CFFileDescriptor *d = descriptor(f);
  if (d != nullptr && context != nullptr) *context = d->context;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
  if (__CFFileDescriptor *d = descriptor(f)) d->enable(callBackTypes);
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
  if (__CFFileDescriptor *d = descriptor(f)) d->disable(callBackTypes);
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
  if (__CFFileDescriptor *d = descriptor(f)) d->invalidate();
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) {
  const __CFFileDescriptor *d = descriptor(f);
  return d != nullptr && d->valid.load();
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f, CFIndex order) {
  __CFFileDescriptor *d = descriptor(f);
  return d != nullptr ? d->runLoopSource(order) : nullptr;
}

}  // extern "C"
