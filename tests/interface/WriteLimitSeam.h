// The length seam of the write-limit tests (WriteLimitSeam.cpp).
#ifndef OSTREL_TESTS_INTERFACE_WRITELIMITSEAM_H
#define OSTREL_TESTS_INTERFACE_WRITELIMITSEAM_H

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {

// CFDataGetLength answers claimedLength for this object (nullptr: for none).
extern CFDataRef claimedObject;
extern CFIndex claimedLength;

}  // namespace ostrel::test

#endif
