// A failure the tool reports to the person who ran it and then exits with. Thrown by the
// commands (and by the command line), caught once in main: the message is already in a person's
// words. It may carry the USB status it stems from, a hint at what to do about it, and facts a
// script may want beside the words (how many bytes went out); Output.h writes it as text or JSON.
#ifndef OSTREL_USB_TOOL_FAILURE_H
#define OSTREL_USB_TOOL_FAILURE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ExitCode.h"
#include "Json.h"

namespace ostrel::tool {

class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string &message, std::optional<std::int32_t> status = std::nullopt,
          std::string hint = {})
      : std::runtime_error(message), code_(code), status_(status), hint_(std::move(hint)) {}

  ExitCode code() const { return code_; }
  const std::optional<std::int32_t> &status() const { return status_; }
  const std::string &hint() const { return hint_; }
  // Facts beside the message, in the order added: failure.with("bytesSent", 4096).
  Failure &with(const std::string &key, Json value) {
    details_.set(key, std::move(value));
    return *this;
  }
  const Json &details() const { return details_; }

 private:
  ExitCode code_;
  std::optional<std::int32_t> status_;
  std::string hint_;
  Json details_ = Json::object();
};

}  // namespace ostrel::tool

#endif
