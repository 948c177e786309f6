// A device node as the system judges access to it: its owner, group and mode, and whether this
// process may open it for reading and writing, which is what talking to the device takes.
#ifndef OSTREL_USB_TOOL_DEVICENODE_H
#define OSTREL_USB_TOOL_DEVICENODE_H

#include <sys/types.h>

#include <string>

namespace ostrel::tool {

struct DeviceNodeFacts {
  std::string path;
  int statError = 0;  // errno of stat(); 0: the facts below hold
  uid_t owner = 0;
  gid_t group = 0;
  mode_t permissions = 0;  // the nine permission bits
  std::string ownerName;
  std::string groupName;
  // errno of opening it for reading and writing (EACCES: refused); 0: it opened. The one answer
  // that counts access control lists and privileges in.
  int openError = 0;
};

// Stats the node and opens it for reading and writing (and closes it again: opening a USB
// device's node claims nothing).
DeviceNodeFacts examineDeviceNode(const std::string &path);

// "rw-rw----"
std::string permissionText(mode_t permissions);

}  // namespace ostrel::tool

#endif
