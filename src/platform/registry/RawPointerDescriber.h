#ifndef OSTREL_PLATFORM_REGISTRY_RAWPOINTERDESCRIBER_H
#define OSTREL_PLATFORM_REGISTRY_RAWPOINTERDESCRIBER_H

namespace ostrel::platform::registry {

// Teaches CFCopyDescription to show a plug-in or user client held as a plain pointer (the device
// list keeps its user clients in an array without callbacks). Done once, at the first user client.
void registerRawPointerDescriber();

}  // namespace ostrel::platform::registry

#endif
