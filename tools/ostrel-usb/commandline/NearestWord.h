// The word a person meant when they mistyped a command or an option.
#ifndef OSTREL_USB_TOOL_NEARESTWORD_H
#define OSTREL_USB_TOOL_NEARESTWORD_H

#include <optional>
#include <string>
#include <vector>

namespace ostrel::tool {

// The known word nearest to a mistyped one, when it is near enough to be meant: "lst" -> "list".
std::optional<std::string> nearestWord(const std::string &typed, const std::vector<std::string> &known);

}  // namespace ostrel::tool

#endif
