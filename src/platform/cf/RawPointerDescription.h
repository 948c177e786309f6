// How CFCopyDescription shows a plain pointer held by an array made without callbacks. The
// registry registers a describer so that arrays of user clients print what device each one is.
#ifndef OSTREL_PLATFORM_CF_RAWPOINTERDESCRIPTION_H
#define OSTREL_PLATFORM_CF_RAWPOINTERDESCRIPTION_H

#include <functional>
#include <string>

namespace ostrel::cf {

// describer returns the text for a pointer it knows, or an empty string for one it does not.
void setRawPointerDescriber(std::function<std::string(const void *)> describer);
std::string describeRawPointer(const void *pointer);

}  // namespace ostrel::cf

#endif
