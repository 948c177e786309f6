// Stepping iterators: each step hands out a retained service; the end is 0.
#include "registry/CallTrace.h"
#include "registry/ServiceRegistry.h"

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

// The registry is asked only when no fault is set for this call. On a fault the iterator is not
// stepped and the caller gets 0, which looks the same as the end.
extern "C" io_object_t IOIteratorNext(io_iterator_t iterator) {
  io_object_t next = 0;
  const IOReturn status = diag::fault("IOIteratorNext");
  if (status == kIOReturnSuccess) next = ServiceRegistry::instance().next(iterator);
  diag::log("IOIteratorNext", {iterator}, status);
  return next;
}

extern "C" void IOIteratorReset(io_iterator_t iterator) {
  traced("IOIteratorReset", {iterator}, [&] {
    ServiceRegistry::instance().reset(iterator);
    return kIOReturnSuccess;
  });
}

extern "C" boolean_t IOIteratorIsValid(io_iterator_t iterator) {
  // Starts out false because the status from traced is dropped here, so false is the answer unless
  // the lambda has run.
  boolean_t valid = false;
  traced("IOIteratorIsValid", {iterator}, [&] {
    valid = ServiceRegistry::instance().isIterator(iterator);
    return kIOReturnSuccess;
  });
  return valid;
}
