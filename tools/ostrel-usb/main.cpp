// ostrel-usb: list USB devices, exchange bytes with a printer, read from it, watch for it and
// reset it, on real devices or on a simulated bus.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "BusChoice.h"
#include "Commands.h"
#include "ExitCode.h"
#include "Failure.h"
#include "Options.h"
#include "TraceLog.h"

namespace {

std::string commandLineOf(int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i == 0 ? "" : " ") + std::string(argv[i]);
  return line;
}

std::string exitCodeFooter() {
  return "Exit codes: 0 success, 1 other error, 2 usage error or bad bytes, 3 nothing found,\n"
         "4 device busy, 5 permission denied, 6 transfer failed, 7 bad --sim file.\n"
         "Run `ostrel-usb COMMAND --help` for a command's options.";
}

int run(int argc, char **argv) {
  using namespace ostrel::tool;
  CLI::App app{
      "Talk to USB printers through OstrelUsbXface: list devices, read serial numbers, exchange "
      "bytes, read, watch for arrivals and departures, reset, ask the printer class's requests, and "
      "record a printer into a simulator description.",
      "ostrel-usb"};
  app.set_version_flag("--version", std::string(OSTREL_USB_TOOL_VERSION));
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command
  app.footer(exitCodeFooter());

  GlobalOptions global;
  addGlobalOptions(app, global);
  CommandAction action;
  addListCommand(app, action);
  addSerialCommand(app, action);
  addExchangeCommand(app, action);
  addReadCommand(app, action);
  addWatchCommand(app, action);
  addResetCommand(app, action);
  addDeviceIdCommand(app, action);
  addPortStatusCommand(app, action);
  addSoftResetCommand(app, action);
  addRecordCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int code = app.exit(error);
    // Help and version are no error; everything else is a usage error with one exit code.
    return code == 0 ? toInt(ExitCode::success) : toInt(ExitCode::usage);
  }

  setTraceCommand(app.get_subcommands().front()->get_name());
  std::optional<TraceSession> trace;
  try {
    trace.emplace(global.traceFile, commandLineOf(argc, argv));
    const BusChoice bus(global);
    TOOL_TRACE("using %s", bus.description().c_str());
    const ExitCode code = action();
    TOOL_TRACE("exit code %d", toInt(code));
    return toInt(code);
  } catch (const Failure &failure) {
    TOOL_TRACE("failed with exit code %d: %s", toInt(failure.code()), failure.what());
    std::fprintf(stderr, "ostrel-usb: %s\n", failure.what());
    return toInt(failure.code());
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ostrel-usb: unexpected error: %s\n", error.what());
    return ostrel::tool::toInt(ostrel::tool::ExitCode::otherError);
  }
}
