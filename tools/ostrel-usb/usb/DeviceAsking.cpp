/*
 * Gates each request on whether the device still answers: the first timeout or departure shuts the
 * gate, and later parts are then noted as unanswered without a request.
 */
#include "DeviceAsking.h"

#include <algorithm>

#include "ToolTrace.h"

namespace ostrel::tool {

IOReturn DeviceAsking::ask(const std::string &part, const std::function<IOReturn()> &request) {
  if (!answering_) {
    noteNotAnswered(part);
    // The request that met the failure returns its own status below; this substitute goes to the
    // ones after it.
    return left_ ? kIOReturnNoDevice : kNotAskedOfSilentDevice;
  }
  const IOReturn status = request();
  if (status == kIOUSBTransactionTimeout || status == kIOReturnNoDevice) {
    TOOL_TRACE("the device %s at its %s: it is asked nothing more",
               status == kIOReturnNoDevice ? "had left" : "let a request time out", part.c_str());
    answering_ = false;
    left_ = status == kIOReturnNoDevice;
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
