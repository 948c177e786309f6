#ifndef OSTREL_PLATFORM_REGISTRY_INTERFACEUSERCLIENT_H
#define OSTREL_PLATFORM_REGISTRY_INTERFACEUSERCLIENT_H

#include <memory>

#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

// A new IOUSBInterfaceInterface190 user client of an interface service, with one reference;
// returns its face (IOUSBInterfaceInterface190**).
void *makeInterfaceUserClient(std::shared_ptr<Service> service);

}  // namespace ostrel::platform::registry

#endif
