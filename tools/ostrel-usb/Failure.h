// A failure the tool reports to the person who ran it and then exits with. Thrown by the
// commands, caught once in main: the message is already in a person's words.
#ifndef OSTREL_USB_TOOL_FAILURE_H
#define OSTREL_USB_TOOL_FAILURE_H

#include <stdexcept>
#include <string>

#include "ExitCode.h"

namespace ostrel::tool {

class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string &message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

}  // namespace ostrel::tool

#endif
