/*
 * Finds the folder where the udev rule is installed, searching a fixed list or the colon-separated
 * one from the environment.
 */
#include "UdevRule.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ostrel::tool {

std::vector<std::string> udevRuleFolders() {
  const char *given = std::getenv("OSTREL_USB_UDEV_RULES_DIRS");
  if (given == nullptr) return {"/etc/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"};
  std::vector<std::string> folders;
  std::string text = given;
  // Empty pieces are dropped: "/a::/b:" gives "/a" and "/b". A variable set to nothing gives no
  // folders, not the defaults.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t colon = text.find(':', start);
    const std::string folder = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty()) folders.push_back(folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
}

std::optional<std::string> installedUdevRule() {
  for (const std::string &folder : udevRuleFolders()) {
    struct stat rule {};
    // stat follows links, so a link to a regular file counts.
    if (stat((folder + "/" + kUdevRuleName).c_str(), &rule) == 0 && S_ISREG(rule.st_mode)) return folder;
  }
  return std::nullopt;
}

}  // namespace ostrel::tool
