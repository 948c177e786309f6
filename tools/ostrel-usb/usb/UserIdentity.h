// Who runs the tool, as the system judges access to a device node: the user and the groups the
// process holds now (a group joined after login is not among them until the next login).
#ifndef OSTREL_USB_TOOL_USERIDENTITY_H
#define OSTREL_USB_TOOL_USERIDENTITY_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::tool {

struct GroupName {
  gid_t id = 0;
  std::string name;  // the number when the system has no name for it
};

struct UserIdentity {
  uid_t uid = 0;
  std::string name;               // the number when the system has no name for it
  std::vector<GroupName> groups;  // the primary group first
  bool inGroup(gid_t group) const;
};

UserIdentity currentUser();
std::string userName(uid_t uid);
std::string groupName(gid_t gid);
// The group of that name, when the system has one ("lp").
std::optional<gid_t> groupNamed(const std::string &name);

}  // namespace ostrel::tool

#endif
