#include "registry/RawPointerDescriber.h"

#include <mutex>

#include "cf/RawPointerDescription.h"
#include "registry/ComObject.h"

namespace ostrel::platform::registry {

void registerRawPointerDescriber() {
  // Registered on first use rather than at load time: the describer's home may not be
  // constructed yet while shared libraries initialise.
  static std::once_flag once;
  std::call_once(once, [] { ostrel::cf::setRawPointerDescriber(&ComObject::describeLive); });
}

}  // namespace ostrel::platform::registry
