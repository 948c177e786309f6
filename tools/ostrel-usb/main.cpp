// ostrel-usb: list USB devices, exchange bytes with a printer, print to it, read from it, watch
// for it, reset it, ask it the printer class's requests and record it into a simulator
// description, on real devices or on a simulated bus.
#include <csignal>
#include <exception>
#include <optional>
#include <string>

#include "BusChoice.h"
#include "CommandTable.h"
#include "ExitCode.h"
#include "Failure.h"
#include "Options.h"
#include "Output.h"
#include "ToolTrace.h"

namespace {

std::string commandLineOf(int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i == 0 ? "" : " ") + std::string(argv[i]);
  return line;
}

int run(int argc, char **argv) {
  using namespace ostrel::tool;
  // Known before parsing, so that even a usage error comes as JSON when JSON was asked for.
  outputSettings().json = jsonStyleAmong(argc, argv);

  GlobalOptions global;
  CommandLine line = toolCommandLine(global, argc, argv);

  CommandLine::Outcome outcome;
  try {
    outcome = line.parse(argc, argv);
  } catch (const Failure &failure) {
    reportFailure(failure);
    return toInt(failure.code());
  }
  if (outcome.finished) return toInt(*outcome.finished);
  outputSettings().json = global.json;
  outputSettings().verbosity = global.quiet     ? Verbosity::quiet
                               : global.verbose ? Verbosity::verbose
                                                : Verbosity::normal;

  for (const OptionDeclaration &option : outcome.declaration->options())
    for (const std::string &name : option.allNames()) outputSettings().commandOptions.insert(name);
  setTraceCommand(outcome.command);
  std::optional<TraceSession> trace;
  try {
    trace.emplace(global.traceFile, commandLineOf(argc, argv));
    const BusChoice bus(global, outcome.declaration->reportsUnreachableUsbItself() ? UnreachableUsb::leftToTheCommand
                                                                                   : UnreachableUsb::fails);
    TOOL_TRACE("using %s", bus.description().c_str());
    const ExitCode code = outcome.run();
    TOOL_TRACE("exit code %d", toInt(code));
    return toInt(code);
  } catch (const Failure &failure) {
    TOOL_TRACE("failed with exit code %d: %s", toInt(failure.code()), failure.what());
    reportFailure(failure);
    return toInt(failure.code());
  }
}

}  // namespace

int main(int argc, char **argv) {
  using namespace ostrel::tool;
  // A pipe whose reader has gone fails the write (EPIPE) instead of ending the process on the
  // spot: the command then stops as it would at its own end, closing the interface it holds and
  // giving the kernel's driver back, and the run ends quietly (endOfOutput).
  std::signal(SIGPIPE, SIG_IGN);
  int code = 0;
  try {
    code = run(argc, argv);
  } catch (const std::exception &error) {
    const Failure failure(ExitCode::otherError, std::string("unexpected error: ") + error.what());
    reportFailure(failure);
    code = toInt(failure.code());
  }
  return toInt(endOfOutput(static_cast<ExitCode>(code)));
}
