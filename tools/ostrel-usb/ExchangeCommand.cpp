// `exchange`: send a request to an interface and show the answer, in one request-and-response
// call of the library.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CfObjects.h"
#include "Commands.h"
#include "Failure.h"
#include "Hex.h"
#include "InterfaceFinder.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Status.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

struct ExchangeOptions {
  Selection selection;
  std::vector<std::string> hexWords;  // the request in hex, possibly split over several arguments
  std::string text;                   // or as text
  // Set by the option's own callback, since an empty text alone would not tell whether --text was
  // given.
  bool textGiven = false;
  unsigned timeoutMs = 2000;
  int retries = 2;
  ByteFormat format = ByteFormat::automatic;
};

Bytes requestBytes(const ExchangeOptions &options) {
  Bytes bytes;
  if (options.textGiven) {
    bytes.assign(options.text.begin(), options.text.end());
  } else {
    std::string joined;
    // The space keeps the digits of neighbouring arguments apart: "1b" and "40" become "1b 40 ".
    for (const std::string &word : options.hexWords) joined += word + " ";
    bytes = parseHexBytes(joined);
  }
  // Catches both a command line without any bytes and --text with an empty string.
  if (bytes.empty()) {
    throw Failure(ExitCode::usage, "give the bytes to send, in hex (e.g. \"1b 40\") or with --text");
  }
  return bytes;
}

ExitCode runExchange(const ExchangeOptions &options) {
  // The request is built before the interface is looked for, so a mistake in the bytes is reported
  // without a device being involved.
  const Bytes request = requestBytes(options);
  const FoundInterface found(options.selection);

  const CfOwned<CFDataRef> requestData = makeData(request);
  const CfOwned<CFMutableDataRef> answerData = makeMutableData();
  TOOL_TRACE("sending %zu bytes, reading the answer for up to %u ms, %d retries", request.size(), options.timeoutMs,
             options.retries);
  // The library takes the retries as a signed 16-bit number, so the option has to stay within
  // 32,767: 40,000 would arrive as -25,536.
  const IOReturn status = UsbInterfaceSendDataAndReturnResponse(
      found.handle(), requestData.get(), answerData.get(), static_cast<SInt16>(options.retries), options.timeoutMs);
  // Copied out before the status is judged, so the trace also tells how much of an answer came
  // with a failed call.
  const Bytes answer = bytesOf(answerData.get());
  TOOL_TRACE("status 0x%08x, %zu bytes of answer", static_cast<unsigned>(status), answer.size());

  // The call's status is that of opening (when that failed), of a write that did not go out, of
  // an answer cut off at the library's bound, or else of closing; a silent device shows only in
  // the answer.
  if (status != kIOReturnSuccess)
    throw statusFailure("the exchange with the " + found.description() + " failed", status);
  // Reached only with a good status, which by itself does not prove that the device answered.
  // Silence is turned into a failure here, so that a script sees it in the exit code.
  if (answer.empty()) {
    throw Failure(ExitCode::transferFailed, "no answer from the " + found.description() + " within " +
                                                std::to_string(options.timeoutMs) +
                                                " ms (the request may not have been taken either).\n"
                                                "Hint: give the device longer with --timeout");
  }
  const std::string shown = formatBytes(answer, options.format);
  // Written by length, not as a C string, so a zero byte in the answer does not end the output
  // early.
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  return ExitCode::success;
}

}  // namespace

// Declares the command and leaves the work for later: parsing fills the shared options, the
// callback then stores an action that holds them, and runExchange runs when that action is called.
// The reference to the action must stay valid until parsing is over.
void addExchangeCommand(CLI::App &app, CommandAction &action) {
  auto options = std::make_shared<ExchangeOptions>();
  CLI::App *command = app.add_subcommand("exchange", "Send bytes to an interface and show its answer");
  command->footer(
      "Bytes in hex may be written \"1b 40\", 1b40, 0x1b,0x40 or 1b:40.\n"
      "Examples:\n"
      "  ostrel-usb --sample exchange --vendor 3a5c --product 0101 --text 'STATUS?'\n"
      "  ostrel-usb --sample exchange --serial OST0001 49 44 3f");
  addSelectionOptions(*command, options->selection, "Interface class to use (default 7, printer)");
  auto *hex = command->add_option("bytes", options->hexWords, "The bytes to send, in hex")->type_name("HEX");
  // Excluding the hex bytes leaves one source for the request, so requestBytes never has to choose
  // between two.
  command->add_option("--text", options->text, "Send this text (its bytes as they are) instead of hex bytes")
      ->excludes(hex)
      ->each([options](const std::string &) { options->textGiven = true; });
  // Accepts 1 ms to 600,000 ms (ten minutes) and refuses 0. The empty description keeps the range
  // out of the help, and the default shown is the 2000 the field holds at this point.
  command->add_option("--timeout", options->timeoutMs, "How long to wait for the answer, in milliseconds")
      ->check(CLI::Range(1u, 600000u).description(""))
      ->type_name("MS")
      ->capture_default_str();
  addRetriesOption(*command, options->retries);
  addFormatOption(*command, options->format);
  // These lookups throw when the option does not exist, so they have to come after
  // addSelectionOptions.
  command->get_option("--serial")->excludes(command->get_option("--location"));
  command->get_option("--product")->needs(command->get_option("--vendor"));
  command->callback([options, &action] { action = [options] { return runExchange(*options); }; });
}

}  // namespace ostrel::tool
