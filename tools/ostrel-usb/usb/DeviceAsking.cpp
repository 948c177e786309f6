#include "DeviceAsking.h"

#include <algorithm>

#include "ToolTrace.h"

namespace ostrel::tool {

IOReturn DeviceAsking::ask(const std::string &part, const std::function<IOReturn()> &request) {
  if (!answering_) {
    noteNotAnswered(part);
    return kNotAskedOfSilentDevice;
  }
  const IOReturn status = request();
  if (status == kIOUSBTransactionTimeout) {
    TOOL_TRACE("the device let a request for its %s time out: it is asked nothing more", part.c_str());
    answering_ = false;
    noteNotAnswered(part);
  }
  return status;
}

void DeviceAsking::notAnsweredIfSilent(const std::string &part) {
  if (!answering_) noteNotAnswered(part);
}

void DeviceAsking::noteNotAnswered(const std::string &part) {
  if (std::find(notAnswered_.begin(), notAnswered_.end(), part) == notAnswered_.end()) notAnswered_.push_back(part);
}

}  // namespace ostrel::tool
