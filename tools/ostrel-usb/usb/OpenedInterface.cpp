#include "OpenedInterface.h"

#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {

OpenedInterface::OpenedInterface(const FoundInterface &found, int retries) : handle_(found.handle()) {
  const IOReturn status = UsbInterfaceWaitForDeviceToOpen(handle_, static_cast<SInt16>(retries));
  TOOL_TRACE("opening the interface: status 0x%08x", static_cast<unsigned>(status));
  if (status != kIOReturnSuccess) throw statusFailure("cannot open the " + found.description(), status);
}

OpenedInterface::~OpenedInterface() { UsbInterfaceClose(handle_); }

InterfacePipes OpenedInterface::pipes() const {
  // Between the object's steps its user client is what GetDeviceInterface gives back.
  return {handle_->GetDeviceInterface(), handle_->GetInPipeRef(), handle_->GetOutPipeRef(),
          handle_->GetMaxPacketSizeForInPipe(), handle_->GetMaxPacketSizeForOutPipe()};
}

}  // namespace ostrel::tool
