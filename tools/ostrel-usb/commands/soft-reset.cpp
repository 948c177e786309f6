// `soft-reset`: the printer class's request that flushes a printer's buffers and resets its state.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "InterfaceFinder.h"
#include "Output.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

ExitCode runSoftReset(const Selection &selection) {
  const FoundInterface found(selection);
  UInt8 form = 0;
  const IOReturn status = UsbPrinterSoftReset(found.handle(), &form);
  TOOL_TRACE("soft reset: status 0x%08x, request type 0x%02x", static_cast<unsigned>(status), form);
  if (status != kIOReturnSuccess)
    throw statusFailure("the soft reset of the " + found.description() + " failed", status);
  const bool toOther = form == kUsbPrinterSoftResetToOther;
  if (jsonOutput()) {
    printResult(Json::object()
                    .set("softReset", true)
                    .set("requestType", form)
                    .set("requestTypeHex", hex8(form))
                    .set("recipient", toOther ? "other" : "interface"));
  } else {
    printResult(
        "Soft-reset the printer at the " + found.description() + " (" +
        (toOther ? "it took only the request addressed to \"other\"" : "the printer class's request to the interface") +
        ").\n");
  }
  return ExitCode::success;
}

}  // namespace

void declareSoftResetCommand(Command &command) {
  auto selection = std::make_shared<Selection>();
  command.footer(
      "Sends the printer class's SOFT_RESET request to the interface, and to \"other\" when the printer\n"
      "refuses that form (as some need). Unlike `reset`, the device stays attached.\n"
      "Example:\n"
      "  ostrel-usb --sample soft-reset -d 3a5c:0101");
  addInterfaceSelection(command, *selection);
  command.action([selection] { return runSoftReset(*selection); });
}

}  // namespace ostrel::tool
