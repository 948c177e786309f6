#include "cf/FileDescriptorSource.h"

#include <new>

#include "cf/RunLoopSource.h"

namespace ostrel::cf {

CFRunLoopSourceRef createFileDescriptorSource(int fd, short events, std::function<void()> perform) {
  if (fd < 0) return nullptr;
  try {
    return new __CFRunLoopSource(0, fd, events, [perform = std::move(perform)](short) { perform(); });
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace ostrel::cf
