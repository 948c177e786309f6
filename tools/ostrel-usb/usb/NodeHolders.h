// The processes that have a file open, found as fuser(1) finds them: through the descriptors each
// process shows in /proc. A process of another user shows its descriptors only to root, so a user
// sees their own processes.
#ifndef OSTREL_USB_TOOL_NODEHOLDERS_H
#define OSTREL_USB_TOOL_NODEHOLDERS_H

#include <string>
#include <vector>

namespace ostrel::tool {

struct NodeHolder {
  int pid = 0;
  std::string command;  // its name, as /proc/PID/comm gives it
};

// Every process but this one that has the file open, by process ID.
std::vector<NodeHolder> processesHolding(const std::string &path);

}  // namespace ostrel::tool

#endif
