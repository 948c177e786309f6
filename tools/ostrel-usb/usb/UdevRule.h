// The udev rule that gives the user at the seat and the lp group access to USB printers: whether
// it is installed where udev reads rules.
#ifndef OSTREL_USB_TOOL_UDEVRULE_H
#define OSTREL_USB_TOOL_UDEVRULE_H

#include <optional>
#include <string>
#include <vector>

namespace ostrel::tool {

// The rule's file name, as the packages install it (into /lib/udev/rules.d) and the manual names it.
constexpr const char *kUdevRuleName = "70-ostrel-usb-printers.rules";

// The folders udev reads rules from: /etc/udev/rules.d, /lib/udev/rules.d, /usr/lib/udev/rules.d.
// OSTREL_USB_UDEV_RULES_DIRS (folders separated by colons) takes their place; only the tests set
// it, as they cannot install a rule.
std::vector<std::string> udevRuleFolders();

// The folder that holds the rule, the first of udevRuleFolders(); none when it is not installed.
std::optional<std::string> installedUdevRule();

}  // namespace ostrel::tool

#endif
