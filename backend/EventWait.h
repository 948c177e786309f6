// One wait of the job for whatever comes first: the data on standard input, a side-channel
// request, the cancel signal, or the end of the time given; the run loop's asynchronous reads
// (the back channel) are served before and after it.
#ifndef OSTREL_BACKEND_EVENTWAIT_H
#define OSTREL_BACKEND_EVENTWAIT_H

#include <chrono>

namespace ostrel::backend {

struct Readiness {
  bool input = false;        // the input fd is readable (or at its end)
  bool sideChannel = false;  // a request (or the channel's end) is there
};

// fds of -1 are not watched.
Readiness waitForEvents(int inputFd, int sideChannelFd, int wakeFd, std::chrono::milliseconds bound);

// Serves what is due on this thread's run loop (a bounded number of sources), without waiting.
void serveRunLoop();

}  // namespace ostrel::backend

#endif
