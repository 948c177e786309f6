/*
 * Gathers what the mode bits say of a node and what a real open says, since the two can differ,
 * and spells the bits out as letters.
 */
#include "DeviceNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "UserIdentity.h"

namespace ostrel::tool {

DeviceNodeFacts examineDeviceNode(const std::string &path) {
  DeviceNodeFacts facts;
  facts.path = path;
  struct stat node {};
  if (stat(path.c_str(), &node) != 0) {
    // Both errors are set, so a reader of openError alone does not take a missing node for one
    // that opened.
    facts.statError = errno;
    facts.openError = errno;
    return facts;
  }
  facts.owner = node.st_uid;
  facts.group = node.st_gid;
  facts.permissions = node.st_mode & 0777;
  facts.ownerName = userName(node.st_uid);
  facts.groupName = groupName(node.st_gid);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    facts.openError = errno;
  } else {
    close(fd);
  }
  return facts;
}

std::string permissionText(mode_t permissions) {
  std::string text = "---------";
  const char letters[] = "rwx";
  // Bit 0 tests 0400, the owner's read, and bit 8 tests 0001: 0640 sets bits 0, 1 and 3, giving
  // "rw-r-----".
  for (int bit = 0; bit < 9; ++bit)
    if ((permissions & (0400u >> bit)) != 0) text[static_cast<std::size_t>(bit)] = letters[bit % 3];
  return text;
}

}  // namespace ostrel::tool
