// Which alternate setting of an interface a bus presents (and selects when the interface is
// claimed). Both buses follow the same rule, the one the kernel's printer driver uses, so that a
// printer looks the same to a caller whichever bus it is on, and the same as to the print system:
//  - an interface with a printer alternate (class 7, subclass 1, protocol 2, 1 or 3) is presented
//    in the best of them: bidirectional (2) before unidirectional (1) before IEEE 1284.4 (3). A
//    unidirectional alternate needs a bulk OUT endpoint, the other two a bulk OUT and a bulk IN;
//    an alternate without them is no printer alternate;
//  - IPP-over-USB alternates (protocol 4) are never chosen: they belong to IPP-over-USB software;
//  - any other interface is presented in alternate 0, or in the first alternate it lists when it
//    has no alternate 0.
#ifndef OSTREL_PLATFORM_BUS_ALTERNATESETTING_H
#define OSTREL_PLATFORM_BUS_ALTERNATESETTING_H

#include <cstddef>
#include <optional>
#include <span>

#include "bus/Bus.h"

namespace ostrel::platform {

// The index in `alternates` (every alternate setting one interface lists, in the order listed)
// of the alternate to present; 0 for an empty list.
std::size_t presentedAlternate(std::span<const InterfaceInfo> alternates);
// That alternate, with its alternateCount set to the number listed; nullopt for an empty list.
std::optional<InterfaceInfo> presentedInterface(std::span<const InterfaceInfo> alternates);

}  // namespace ostrel::platform

#endif
