/*
 * Sends results to standard output and notes and failures to standard error, as the shared
 * settings say. Both printResult forms go through writeResult, which keeps the first error in
 * gOutputError; from then on results are dropped, notes fall silent, and endOfOutput derives the
 * exit code from that error. The settings are read at each call, so they must be in place before
 * the first output.
 */
#include "Output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "StatusWords.h"

namespace ostrel::tool {
namespace {

void write(std::FILE *stream, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int gOutputError = 0;

// Standard output, checked: a write or flush that fails keeps its error, and after that nothing
// more is tried (what came after a lost result would mislead).
void writeResult(const std::string &text) {
  if (gOutputError != 0) return;
  // Clearing errno keeps a leftover value from being taken for this write's error. If the failing
  // call sets none, EIO stands in below, so that the kept error is never 0.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Buffered text may be accepted by fwrite and fail only at the flush, so both outcomes count.
  if (std::fflush(stdout) == 0 && written) return;
  gOutputError = errno != 0 ? errno : EIO;
}

bool endsWithPunctuation(const std::string &text) {
  return !text.empty() && std::strchr(".?!", text.back()) != nullptr;
}

}  // namespace

OutputSettings &outputSettings() {
  static OutputSettings settings;
  return settings;
}

bool jsonOutput() { return outputSettings().json.has_value(); }
bool verbose() { return outputSettings().verbosity == Verbosity::verbose; }
bool quiet() { return outputSettings().verbosity == Verbosity::quiet; }
bool runningCommandHas(const std::string &option) { return outputSettings().commandOptions.count(option) > 0; }

std::optional<JsonStyle> jsonStyleAmong(int argc, char **argv) {
  std::optional<JsonStyle> style;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // What follows "--" is not an option, so a "--json" there does not count.
    if (argument == "--") break;
    if (argument == "--json") style = JsonStyle::indented;
    // The last one given wins, and a style other than "compact" reads as indented here.
    if (argument.rfind("--json=", 0) == 0)
      style = argument == "--json=compact" ? JsonStyle::compact : JsonStyle::indented;
  }
  return style;
}

void printResult(const std::string &text) { writeResult(text); }

void printResult(const Json &document) {
  writeResult(jsonText(document, outputSettings().json.value_or(JsonStyle::indented)));
}

int outputError() { return gOutputError; }
bool outputLost() { return gOutputError != 0; }

ExitCode endOfOutput(ExitCode code) {
  if (gOutputError == 0) return code;
  // A closed pipe ends without a message: SIGPIPE is 13, so the code is 128 + 13 = 141.
  if (gOutputError == EPIPE) return stoppedBySignal(SIGPIPE);
  reportFailure(
      Failure(ExitCode::otherError, std::string("cannot write to standard output: ") + std::strerror(gOutputError)));
  return ExitCode::otherError;
}

void note(const std::string &text) {
  // Once the results are lost, a note about them is noise (and a pipe's reader has gone).
  if (quiet() || jsonOutput() || outputLost()) return;
  write(stderr, "ostrel-usb: " + text + "\n");
}

void verboseNote(const std::string &text) {
  if (verbose()) note(text);
}

Json failureJson(const Failure &failure) {
  Json error = Json::object();
  error.set("message", failure.what());
  if (failure.status()) {
    // The status is signed, so it is cast before it is written: -1 appears as 4294967295 and
    // "0xffffffff".
    const IOReturn status = *failure.status();
    error.set("status", wordsFor(status).name);
    error.set("statusCode", static_cast<std::uint32_t>(status));
    error.set("statusCodeHex", hex32(static_cast<std::uint32_t>(status)));
  } else {
    // The three keys stay present as null, so a script finds the same members with or without a
    // status.
    error.set("status", nullptr).set("statusCode", nullptr).set("statusCodeHex", nullptr);
  }
  error.set("exitCode", toInt(failure.code()));
  error.set("hint", failure.hint().empty() ? Json() : Json(failure.hint()));
  error.extend(failure.details());
  return Json::object().set("error", error);
}

void reportFailure(const Failure &failure) {
  if (jsonOutput()) {
    // jsonOutput() has just confirmed that the style is set, which the dereference relies on.
    write(stderr, jsonText(failureJson(failure), *outputSettings().json));
    return;
  }
  std::string text = std::string("ostrel-usb: ") + failure.what();
  // The full stop is added only when a hint follows and the message lacks closing punctuation;
  // without a hint the message stays as it was given.
  if (!failure.hint().empty()) text += std::string(endsWithPunctuation(text) ? "" : ".") + "\nHint: " + failure.hint();
  write(stderr, text + "\n");
}

}  // namespace ostrel::tool
