// Run-loop mode names. Modes are told apart by their text; each text is interned once, so a mode
// is represented inside the run loop by its interned string and compared by pointer.
#ifndef OSTREL_PLATFORM_CF_RUNLOOPMODES_H
#define OSTREL_PLATFORM_CF_RUNLOOPMODES_H

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::cf {

// The interned name for the mode a caller gave (NULL for NULL). The common modes are served as
// the default mode: there is no other common mode here.
CFStringRef canonicalMode(CFStringRef mode);

}  // namespace ostrel::cf

#endif
