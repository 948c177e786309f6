// Where the tool's words go, the same way for every command: results on standard output, as
// text or (with --json) as JSON documents; notes for the person on standard error, left out
// with -q and with --json; failures on standard error, as a sentence with its hint or (with
// --json) as one JSON object.
#ifndef OSTREL_USB_TOOL_OUTPUT_H
#define OSTREL_USB_TOOL_OUTPUT_H

#include <optional>
#include <set>
#include <string>

#include "Failure.h"
#include "Json.h"

namespace ostrel::tool {

enum class Verbosity { quiet, normal, verbose };

struct OutputSettings {
  std::optional<JsonStyle> json;  // set by --json
  Verbosity verbosity = Verbosity::normal;
  // The options of the command being run, so that a hint suggests only what the person can give.
  std::set<std::string> commandOptions;
};

// The run's settings, set once the command line is read.
OutputSettings &outputSettings();
bool jsonOutput();
bool verbose();
bool quiet();
// The command being run has this option ("--retries").
bool runningCommandHas(const std::string &option);

// --json and --json=compact among the arguments, before the command line is parsed, so that even
// a usage error is written as the person asked.
std::optional<JsonStyle> jsonStyleAmong(int argc, char **argv);

// A result: text as it is, a JSON document in the chosen style. Both are flushed, so that a
// command that runs on shows each result as it comes. A result that cannot be written (a full
// disk, a pipe whose reader has gone) is never lost in silence: the first error is kept, nothing
// more goes to standard output, and the run ends as endOfOutput() says. Commands that run on stop
// once outputLost().
void printResult(const std::string &text);
void printResult(const Json &document);
// The error of the first write to standard output that failed (errno: ENOSPC, EPIPE, ...); 0
// while every result went out.
int outputError();
bool outputLost();
// The exit code of the run once the command is done, given the command's own: unchanged while
// the output went out; for a pipe whose reader left (`| head -c1`), quietly 141, as a shell reports
// a command that SIGPIPE ended; for any other write error, the error said on standard error and 1,
// as the shell's own commands do.
ExitCode endOfOutput(ExitCode code);

// "ostrel-usb: read 5 bytes in 1 packets" on standard error: not with -q or --json.
void note(const std::string &text);
// Only with -v (and not with --json).
void verboseNote(const std::string &text);

// The failure on standard error:
//   ostrel-usb: MESSAGE.
//   Hint: HINT
// or, with --json,
//   {"error": {"message": ..., "status": ..., "statusCode": ..., "statusCodeHex": ..., "exitCode": ...,
//              "hint": ..., <details>}}
void reportFailure(const Failure &failure);
// The JSON object of a failure (for tests of its form).
Json failureJson(const Failure &failure);

}  // namespace ostrel::tool

#endif
