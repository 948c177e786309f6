#include "EventWait.h"

#include <poll.h>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::backend {

namespace {

// A printer that keeps sending keeps a completion due: a bound on how many are served at a time
// keeps the job going between them.
constexpr int kMostSourcesAtATime = 16;

}  // namespace

void serveRunLoop() {
  for (int served = 0; served < kMostSourcesAtATime; ++served)
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) return;
}

Readiness waitForEvents(int inputFd, int sideChannelFd, int wakeFd, std::chrono::milliseconds bound) {
  serveRunLoop();
  pollfd fds[3] = {{inputFd, POLLIN, 0}, {sideChannelFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  Readiness ready;
  const int count = ::poll(fds, 3, static_cast<int>(bound.count()));
  if (count > 0) {
    ready.input = inputFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.sideChannel = sideChannelFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  serveRunLoop();
  return ready;
}

}  // namespace ostrel::backend
