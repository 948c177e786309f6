#include "NodeAccess.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace ostrel::test {
namespace {

// The capabilities that let a process open a file its mode forbids it.
constexpr unsigned kFileModeOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

struct ThreadCapabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  bool read() { return syscall(SYS_capget, &header, data) == 0; }
  bool write() { return syscall(SYS_capset, &header, data) == 0; }
};

}  // namespace

NodeWithoutWriteAccess::NodeWithoutWriteAccess(std::string nodeFile) : nodeFile_(std::move(nodeFile)) {
  if (chmod(nodeFile_.c_str(), 0444) != 0) throw std::runtime_error("cannot change the mode of " + nodeFile_);
}

NodeWithoutWriteAccess::~NodeWithoutWriteAccess() { chmod(nodeFile_.c_str(), 0644); }

// Capabilities belong to each thread: clearing them from the effective set here leaves the
// other threads of the test as they were, and the permitted set lets them come back.
ThreadMeetsFileModes::ThreadMeetsFileModes() {
  ThreadCapabilities caps;
  if (!caps.read()) return;
  overrides_ = caps.data[0].effective & kFileModeOverrides;
  if (overrides_ == 0) {
    active_ = true;
    return;
  }
  caps.data[0].effective &= ~kFileModeOverrides;
  active_ = caps.write();
  restore_ = active_;
}

ThreadMeetsFileModes::~ThreadMeetsFileModes() {
  if (!restore_) return;
  ThreadCapabilities caps;
  if (!caps.read()) return;
  caps.data[0].effective |= overrides_;
  caps.write();
}

bool runMeetingFileModes(const std::function<void()> &work) {
  bool ran = false;
  std::thread worker([&] {
    // A program started by root gets every capability of the bounding set again: dropping the
    // overrides from this thread's bounding set (which only this thread and its children see)
    // keeps them from the programs it starts.
    ThreadCapabilities caps;
    if (!caps.read()) return;
    if ((caps.data[0].permitted & kFileModeOverrides) != 0 || getuid() == 0) {
      for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return;
    }
    const ThreadMeetsFileModes meets;
    if (!meets.active()) return;
    work();
    ran = true;
  });
  worker.join();
  return ran;
}

}  // namespace ostrel::test
