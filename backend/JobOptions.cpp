/*
 * Settles each setting from the job's option text first and its fallback second, which is the
 * printer's quirk or, for the reset on cancel, true.
 */
#include "JobOptions.h"

#include <cups/cups.h>

#include <optional>

#include "LogLines.h"

namespace ostrel::backend {
namespace {

std::optional<bool> boolean(const char *name, int count, cups_option_t *options) {
  const char *value = cupsGetOption(name, count, options);
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  // An option given with an empty value counts as switched on.
  if (text == "true" || text == "yes" || text == "on" || text.empty()) return true;
  if (text == "false" || text == "no" || text == "off") return false;
  logWarning(std::string("the option ") + name + "=" + text + " is neither true nor false; it is left out");
  return std::nullopt;
}

}  // namespace

JobOptions jobOptions(const std::string &text, const Quirks &quirks) {
  cups_option_t *options = nullptr;
  const int count = cupsParseOptions(text.c_str(), 0, &options);
  JobOptions job;
  // The quirk decides only when the option is missing or unreadable: usb-unidir=false leaves
  // unidirectional false even for a printer with the unidir quirk.
  job.unidirectional = boolean("usb-unidir", count, options).value_or(quirks.unidirectional);
  job.noReattach = boolean("usb-no-reattach", count, options).value_or(quirks.noReattach);
  job.softResetOnCancel = boolean("usb-soft-reset-on-cancel", count, options).value_or(true);
  cupsFreeOptions(count, options);
  return job;
}

}  // namespace ostrel::backend
