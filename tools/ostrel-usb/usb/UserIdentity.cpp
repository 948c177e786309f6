/*
 * Reads the effective user and the groups of the process and resolves their ids to names, falling
 * back to the decimal number when a lookup yields none.
 */
#include "UserIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace ostrel::tool {

bool UserIdentity::inGroup(gid_t group) const {
  return std::any_of(groups.begin(), groups.end(), [group](const GroupName &g) { return g.id == group; });
}

std::string userName(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd *found = nullptr;
  // A missing entry also returns 0, with found left null, so both are checked. The name points
  // into buffer, so it has to be copied into the string before returning.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string groupName(gid_t gid) {
  std::array<char, 4096> buffer{};
  group entry{};
  group *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

std::optional<gid_t> groupNamed(const std::string &name) {
  std::array<char, 4096> buffer{};
  group entry{};
  group *found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->gr_gid;
  return std::nullopt;
}

UserIdentity currentUser() {
  UserIdentity user;
  user.uid = geteuid();
  user.name = userName(user.uid);
  // Whether getgroups() lists the effective group varies by system, so it goes in first and
  // repeats are skipped: 100 with 7, 100, 20 gives 100, 7, 20.
  std::vector<gid_t> ids{getegid()};
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
    // A failure gives -1, and the loop then adds nothing.
    const int got = getgroups(count, supplementary.data());
    for (int i = 0; i < got; ++i)
      if (std::find(ids.begin(), ids.end(), supplementary[static_cast<std::size_t>(i)]) == ids.end())
        ids.push_back(supplementary[static_cast<std::size_t>(i)]);
  }
  for (const gid_t id : ids) user.groups.push_back({id, groupName(id)});
  return user;
}

}  // namespace ostrel::tool
