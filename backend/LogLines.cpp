/*
 * Builds each line in full, prefix and line end included, before handing it to standard error.
 */
#include "LogLines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostrel::backend {
namespace {

// A short write goes on from the byte it reached and an interrupted one is tried again; after
// another failure the rest of the line is dropped without a report.
void writeWhole(const std::string &line) {
  const char *bytes = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

const char *prefixOf(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR: ";
    case LogLevel::warning:
      return "WARNING: ";
    case LogLevel::info:
      return "INFO: ";
    case LogLevel::debug:
      break;
  }
  return "DEBUG: ";
}

}  // namespace

std::string oneLine(const std::string &message) {
  std::string line = message;
  // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is signed, and
  // would be blanked as below 0x20.
  for (char &c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

void logLine(LogLevel level, const std::string &message) { writeWhole(prefixOf(level) + oneLine(message) + "\n"); }

void stateLine(bool add, const std::string &reason) {
  writeWhole(std::string("STATE: ") + (add ? "+" : "-") + reason + "\n");
}

std::string statusText(IOReturn status) {
  // The prefix 0x, eight digits and the closing null take 11 of the 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(status));
  const char *name = UsbStatusGetName(status);
  return name != nullptr ? std::string(name) + ", " + code : std::string(code);
}

}  // namespace ostrel::backend
