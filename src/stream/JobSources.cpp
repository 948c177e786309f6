/*
 * Ties one job's events to the writer: small callbacks turn the platform's untyped pointer back
 * into the StreamWriter and call its matching method. The constructor registers the sources, and
 * its outcome must be read from status() before the job starts. Descriptor callbacks fire once per
 * request, so the writer asks again after each event through the await methods. The destructor
 * undoes the registration, also after a constructor that gave up halfway.
 */
#include "stream/JobSources.h"

#include "stream/StreamWriter.h"

namespace ostrel::stream {

namespace {

StreamWriter &writerOf(void *info) { return *static_cast<StreamWriter *>(info); }

void sourceReadable(CFFileDescriptorRef, CFOptionFlags, void *info) { writerOf(info).sourceReadable(); }
void wokenUp(CFFileDescriptorRef, CFOptionFlags, void *info) { writerOf(info).wokenUp(); }
void fillAgain(void *info) { writerOf(info).fillFromCallback(); }

}  // namespace

// Must run on the thread that will serve the job, because the current run loop is captured here.
// The writer's address goes to the callbacks unretained, so the writer has to outlive this object.
JobSources::JobSources(StreamWriter &writer, IOUSBInterfaceInterface190 **client, int wakeUpFd, int sourceFd)
    : writer_(writer), loop_(CFRunLoopGetCurrent()) {
  status_ = (*client)->CreateInterfaceAsyncEventSource(client, &interfaceSource_);
  if (status_ != kIOReturnSuccess || interfaceSource_ == nullptr) {
    // Success without a source would leave completions no way in, so it is turned into a failure.
    if (status_ == kIOReturnSuccess) status_ = kIOReturnError;
    interfaceSource_ = nullptr;
    return;
  }
  // A caller that reads asynchronously already has it there; it stays when the job ends.
  if (!CFRunLoopContainsSource(loop_, interfaceSource_, kCFRunLoopDefaultMode)) {
    CFRunLoopAddSource(loop_, interfaceSource_, kCFRunLoopDefaultMode);
    addedInterfaceSource_ = true;
  }
  // Watching alone delivers nothing; the first callback needs awaitWakeUp() or awaitSource().
  wakeUp_ = watch(wakeUpFd, wokenUp);
  if (sourceFd >= 0) {
    source_ = watch(sourceFd, ostrel::stream::sourceReadable);
  } else {
    CFRunLoopSourceContext context{};
    context.info = &writer_;
    context.perform = fillAgain;
    fillAgain_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    if (fillAgain_ != nullptr) CFRunLoopAddSource(loop_, fillAgain_, kCFRunLoopDefaultMode);
  }
  // One source of bytes is enough: with sourceFd -1, source_ stays null and fillAgain_ must exist.
  // Whatever was already added is left for the destructor to remove.
  if (wakeUp_ == nullptr || (source_ == nullptr && fillAgain_ == nullptr)) status_ = kIOReturnNoMemory;
}

CFFileDescriptorRef JobSources::watch(int fd, CFFileDescriptorCallBack callout) {
  CFFileDescriptorContext context{0, &writer_, nullptr, nullptr, nullptr};
  // The false keeps the descriptor open on invalidation, as it belongs to the caller.
  CFFileDescriptorRef watched = CFFileDescriptorCreate(kCFAllocatorDefault, fd, false, callout, &context);
  if (watched == nullptr) return nullptr;
  CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, watched, 0);
  if (source == nullptr) {
    CFRelease(watched);
    return nullptr;
  }
  CFRunLoopAddSource(loop_, source, kCFRunLoopDefaultMode);
  // The run loop holds its own reference to the source, so this one can go.
  CFRelease(source);
  return watched;
}

JobSources::~JobSources() {
  for (CFFileDescriptorRef watched : {source_, wakeUp_}) {
    if (watched == nullptr) continue;
    // Invalidating comes before releasing because the run loop may still hold references; a
    // release alone could let a later callback reach a finished job.
    CFFileDescriptorInvalidate(watched);
    CFRelease(watched);
  }
  if (fillAgain_ != nullptr) {
    CFRunLoopSourceInvalidate(fillAgain_);
    CFRelease(fillAgain_);
  }
  if (addedInterfaceSource_) CFRunLoopRemoveSource(loop_, interfaceSource_, kCFRunLoopDefaultMode);
}

void JobSources::awaitSource() {
  if (source_ != nullptr) CFFileDescriptorEnableCallBacks(source_, kCFFileDescriptorReadCallBack);
}

// Signalling only marks the source. The fill callback therefore runs from the loop and never nests
// inside the writer's method that asked for it.
void JobSources::askAgain() {
  if (fillAgain_ != nullptr) CFRunLoopSourceSignal(fillAgain_);
}

void JobSources::awaitWakeUp() {
  if (wakeUp_ != nullptr) CFFileDescriptorEnableCallBacks(wakeUp_, kCFFileDescriptorReadCallBack);
}

}  // namespace ostrel::stream
