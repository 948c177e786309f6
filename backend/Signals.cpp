#include "Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace ostrel::backend {
namespace {

volatile std::sig_atomic_t gCancelled = 0;
int gWake[2] = {-1, -1};
std::atomic<UsbStreamWriterHandle> gWriter{nullptr};
// Handlers using gWriter now: the signal may come on a thread of the bus while the job's thread
// lets go of the writer, which it releases only once none does.
std::atomic<int> gHandlersInside{0};

extern "C" void noteCancel(int /*signal*/) {
  gCancelled = 1;
  ++gHandlersInside;
  if (UsbStreamWriterHandle writer = gWriter.load()) UsbStreamWriterCancel(writer);
  --gHandlersInside;
  const char byte = 1;
  // Only async-signal-safe calls here; a full pipe already wakes the job.
  [[maybe_unused]] const ssize_t ignored = ::write(gWake[1], &byte, 1);
}

}  // namespace

CancelSignal::CancelSignal() {
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  struct sigaction action {};
  action.sa_handler = noteCancel;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

CancelSignal::~CancelSignal() {
  std::signal(SIGTERM, SIG_DFL);
  for (int &fd : gWake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool CancelSignal::received() { return gCancelled != 0; }

void CancelSignal::cancelWith(UsbStreamWriterHandle writer) const {
  gWriter.store(writer);
  if (writer != nullptr && received()) UsbStreamWriterCancel(writer);
  // A handler that took the old writer is done with it before the caller may release it.
  while (gHandlersInside.load() != 0) std::this_thread::yield();
}

int CancelSignal::wakeFd() const { return gWake[0]; }

}  // namespace ostrel::backend
