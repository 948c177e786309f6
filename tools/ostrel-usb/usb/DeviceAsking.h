// Asking one device while it answers. A device that lets a request time out is asked nothing
// more: a wedged printer would otherwise hold the tool, and whoever waits for its listing, for the
// default pipe's bound on every request, once for each string in each language it lists and for
// each printer interface. A device that has left is asked nothing more either. What comes after
// is not answered, without a request.
#ifndef OSTREL_USB_TOOL_DEVICEASKING_H
#define OSTREL_USB_TOOL_DEVICEASKING_H

#include <functional>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// The status of a request the tool did not make because the device had stopped answering (a
// departed device's is kIOReturnNoDevice).
constexpr IOReturn kNotAskedOfSilentDevice = kIOReturnNotResponding;

class DeviceAsking {
 public:
  // A device already found silent (by an earlier look at it) is asked nothing.
  explicit DeviceAsking(bool answering = true) : answering_(answering) {}

  bool answering() const { return answering_; }
  // Whether a request found the device gone.
  bool left() const { return left_; }
  // Makes the request unless the device has stopped answering, and returns its status
  // (kNotAskedOfSilentDevice, or kIOReturnNoDevice once it left, for one not made). The part of
  // the answers it is for counts as not answered when the request timed out or was not made; a
  // timeout or a departure stops the asking.
  IOReturn ask(const std::string &part, const std::function<IOReturn()> &request);
  // A part that needs no request here of its own (it depends on what was not answered): not
  // answered once the device has stopped answering.
  void notAnsweredIfSilent(const std::string &part);
  // The parts not answered, each once, in the order they were asked.
  const std::vector<std::string> &notAnswered() const { return notAnswered_; }

 private:
  void noteNotAnswered(const std::string &part);

  bool answering_;
  bool left_ = false;
  std::vector<std::string> notAnswered_;
};

}  // namespace ostrel::tool

#endif
