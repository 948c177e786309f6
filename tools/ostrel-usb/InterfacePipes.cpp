#include "InterfacePipes.h"

namespace ostrel::tool {
namespace {

// The class keeps its client and pipe references to itself. Pointers to the protected members,
// formed where the class allows it, read them from the object as it is.
struct PipeAccess : OstrelUsbInterface {
  static InterfacePipes of(OstrelUsbInterface &interface) {
    return {interface.*(&PipeAccess::mInterface), interface.*(&PipeAccess::mInPipeRef),
            interface.*(&PipeAccess::mOutPipeRef), interface.*(&PipeAccess::mInMaxPacketSize),
            interface.*(&PipeAccess::mOutMaxPacketSize)};
  }
};

}  // namespace

InterfacePipes pipesOf(OstrelUsbInterface &interface) { return PipeAccess::of(interface); }

}  // namespace ostrel::tool
