// What a user without access to a printer's device node meets: the node is not writable for them,
// so opening it for use is refused (EACCES), while sysfs still tells everyone what the device is.
//
// Tests run as whatever user runs them. For a user without privileges the node's mode is all it
// takes; a process that could override file modes (root, or a process with the capability) gives
// that up first, on the thread that opens the node and for the programs that thread starts, so
// that it meets the mode as such a user does.
#ifndef OSTREL_TEST_LIBUSB_NODEACCESS_H
#define OSTREL_TEST_LIBUSB_NODEACCESS_H

#include <functional>
#include <string>

namespace ostrel::test {

// The node (the testbed's file for it) is readable and not writable while this lives.
class NodeWithoutWriteAccess {
 public:
  explicit NodeWithoutWriteAccess(std::string nodeFile);
  ~NodeWithoutWriteAccess();
  NodeWithoutWriteAccess(const NodeWithoutWriteAccess &) = delete;
  NodeWithoutWriteAccess &operator=(const NodeWithoutWriteAccess &) = delete;

 private:
  std::string nodeFile_;
};

// The calling thread meets file modes as a user without privileges while this lives; false from
// active() when the process could override them and cannot give that up (the test then skips).
class ThreadMeetsFileModes {
 public:
  ThreadMeetsFileModes();
  ~ThreadMeetsFileModes();
  ThreadMeetsFileModes(const ThreadMeetsFileModes &) = delete;
  ThreadMeetsFileModes &operator=(const ThreadMeetsFileModes &) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool restore_ = false;
  unsigned overrides_ = 0;  // the capability bits given up, to take back
};

// Runs `work` on a thread of its own that, with every program it starts, meets file modes as a
// user without privileges; false (and work not run) when that cannot be arranged.
bool runMeetingFileModes(const std::function<void()> &work);

}  // namespace ostrel::test

#endif
