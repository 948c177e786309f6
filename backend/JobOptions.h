// The options of a job (argv[5]) and the quirks of its printer that change how the backend
// talks to it. A queue's defaults come in the options too: `lpadmin -p QUEUE -o
// usb-unidir-default=true` reaches the backend as `usb-unidir`.
#ifndef OSTREL_BACKEND_JOBOPTIONS_H
#define OSTREL_BACKEND_JOBOPTIONS_H

#include <string>

#include "Quirks.h"

namespace ostrel::backend {

struct JobOptions {
  bool unidirectional = false;    // usb-unidir, or the unidir quirk: no back channel
  bool noReattach = false;        // usb-no-reattach, or the no-reattach quirk
  bool softResetOnCancel = true;  // usb-soft-reset-on-cancel: the printer drops what it holds of a cancelled job
};

// Reads the options the backend knows; a value it cannot read is named in a warning.
JobOptions jobOptions(const std::string &options, const Quirks &quirks);

}  // namespace ostrel::backend

#endif
